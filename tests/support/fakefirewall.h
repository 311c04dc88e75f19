#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A mock D-Bus service on a test's own bus: its own connection there, under
// `connectionName`, its object at `path` and the well-known name `name`; `error()` tells
// when any of that failed.
class FakeBusService : public QDBusVirtualObject
{
public:
    FakeBusService(const QString& address, const QString& connectionName, const QString& name,
                   const QString& path);
    ~FakeBusService() override;

    QString error() const { return m_error; }
    QString introspect(const QString& path) const override;

private:
    QDBusConnection m_bus;
    QString m_error;
};

// firewalld as its D-Bus interface shows it (org.fedoraproject.FirewallD1), a mock
// service on a test's own bus under its well-known name: the zones of interfaces, the
// default zone and what each zone lets in, as the test sets them. It records every call, and answers
// the question of what a zone lets in with an error where the test says so, as firewalld
// does to those whom polkit does not grant it.
class FakeFirewalld : public FakeBusService
{
public:
    struct Zone
    {
        QString target = QStringLiteral("default");
        QStringList services;
        QList<QPair<QString, QString>> ports; // ("10000" or "9000-11000", "tcp")
    };

    FakeFirewalld(const QString& address, const QString& connectionName);

    QHash<QString, QString> zoneOfInterface; // an interface not named here is in no zone
    QString defaultZone = QStringLiteral("public");
    QHash<QString, Zone> zones;
    // The D-Bus error that getZoneSettings2 answers with, where set.
    QString settingsError;
    // Takes every call and answers none, as a firewalld that hangs.
    bool silent = false;

    // Every call by name and argument, in order: "getZoneOfInterface eth0",
    // "getDefaultZone", "getZoneSettings2 home".
    QStringList calls;
    // The unique names that called.
    QStringList callers;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};

// polkit's authority (org.freedesktop.PolicyKit1), a mock service: answers CheckAuthorization as
// `authorised` says, and records each question as "ACTION flags=N subject=KIND NAME".
class FakePolkit : public FakeBusService
{
public:
    FakePolkit(const QString& address, const QString& connectionName);

    bool authorised = false;
    QStringList questions;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};
