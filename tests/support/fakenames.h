#pragma once

#include "chat/namelookups.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// Name services that answer from tables, as a name server would: after a delay, only
// when the test says so, or never. Every answer comes from the event loop.
class FakeNameLookups : public NameLookups
{
public:
    using Reverse = QMap<QString, QString>;             // address -> name
    using Forward = QMap<QString, QList<QHostAddress>>; // name -> addresses

    explicit FakeNameLookups(Reverse reverse = {}, Forward forward = {})
        : reverseNames(std::move(reverse)), forwardNames(std::move(forward))
    {
    }

    // Names for 127.0.0.1 as Debian's hosts file gives them: "localhost" both ways.
    struct Loopback
    {
    };
    explicit FakeNameLookups(Loopback)
        : FakeNameLookups({{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}},
                          {{QStringLiteral("localhost"), {QHostAddress(QHostAddress::LocalHost)}}})
    {
    }

    int reverse(const QHostAddress& address, std::function<void(const QString& name)> done) override;
    int forward(const QString& name, std::function<void(const QList<QHostAddress>& addresses)> done) override;
    void abort(int id) override;

    // Lookups of this address or name wait until release() (or for ever).
    void hold(const QString& key) { m_held.insert(key); }
    // Answers the lookups of the address or name that wait, and any later ones at once.
    void release(const QString& key);

    Reverse reverseNames;
    Forward forwardNames;
    // How long an answer that is not held takes, in milliseconds; never when negative.
    int delayMs = 0;
    // Every lookup asked for, in order: "reverse 127.0.0.2", "forward pc2.lan".
    QStringList asked;
    // The lookups asked for that have neither answered nor been aborted.
    int unanswered() const { return int(m_pending.size()); }

private:
    struct Pending
    {
        QString key;
        std::function<void()> answer;
    };
    int add(const QString& key, std::function<void()> answer);
    void answer(int id);

    QObject m_context; // answers due after this object has gone are dropped
    QHash<int, Pending> m_pending;
    QSet<QString> m_held;
    int m_nextId = 1;
};
