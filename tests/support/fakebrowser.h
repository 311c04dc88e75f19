#pragma once

#include "discovery/lanservices.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// A fake local network that the test makes up as it goes: the servers it announces, whether it can
// be watched at all, and the answers to .local names.
class FakeBrowser : public ServiceBrowser
{
public:
    void startBrowsing() override
    {
        ++starts;
        if (onStart)
            onStart();
    }
    void stopBrowsing() override
    {
        ++stops;
        const QSet<QString> gone = std::exchange(known, {});
        for (const QString& id : gone)
            emit serviceLeft(id);
    }
    // Answers at once from `hostAnswers`; a name it does not hold has no address.
    void resolveHostName(const QString& name) override
    {
        askedFor << name;
        emit hostNameResolved(name, hostAnswers.value(name));
    }

    void appear(const QString& id, const QString& name)
    {
        known << id;
        emit serviceAppeared(id, name);
    }
    void resolve(const QString& id, const QString& address, quint16 port, bool busy,
                 const QString& hostName = QStringLiteral("host.local"))
    {
        emit serviceResolved(id, hostName, QHostAddress(address), port, busy);
    }
    void leave(const QString& id)
    {
        known.remove(id);
        emit serviceLeft(id);
    }
    void found(const QString& id, const QString& name, const QString& address, quint16 port, bool busy,
               const QString& hostName = QStringLiteral("host.local"))
    {
        appear(id, name);
        resolve(id, address, port, busy, hostName);
    }

    int starts = 0;
    int stops = 0;
    QSet<QString> known;
    QHash<QString, QHostAddress> hostAnswers;
    QStringList askedFor;
    // Runs when browsing starts: what the network says at once.
    std::function<void()> onStart;
};
