#pragma once

#include "bus/busarguments.h"

#include <QMetaType>
#include <QString>
#include <QVariantList>

struct DBusMessage;

// Where a call goes, or where a signal comes from.
struct BusObject
{
    // The bus name of the program that owns the object: a well-known name
    // ("org.freedesktop.Notifications") or a unique one (":1.42"). For a signal, empty
    // for any sender.
    QString service;
    QString path;
    QString interface;
};

struct BusError
{
    // A D-Bus error name ("org.freedesktop.DBus.Error.NoReply"); empty for none.
    QString name;
    // Says what happened, in the words of whoever failed.
    QString message;

    bool isSet() const { return !name.isEmpty(); }
};

Q_DECLARE_METATYPE(BusError)

struct BusReply
{
    QVariantList arguments;
    BusError error;

    bool isError() const { return error.isSet(); }
};

struct BusSignal
{
    QString sender; // the unique name of the connection that sent it
    QString path;
    QString interface;
    QString member;
    QVariantList arguments;
};

namespace busmessage {

BusError error(const char* name, const QString& message);

// A method call to the object, or null with `why` set: libdbus would end the program
// on a name or a path that is not valid, so each is checked first.
DBusMessage* methodCall(const BusObject& object, const QString& method, const QVariantList& arguments,
                        BusError& why);

// A reply or an error reply as it came.
BusReply reply(DBusMessage* message);

} // namespace busmessage
