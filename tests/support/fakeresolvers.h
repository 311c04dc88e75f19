#pragma once

#include "discovery/servicecatalog.h"

#include <QHash>
#include <QList>
#include <algorithm>

// A fake of the daemon as the catalog sees it: resolutions start, run until the test answers
// them, and may be refused.
class FakeResolvers : public ServiceResolvers
{
public:
    bool startResolving(quint64 ticket, const ServiceKey& key) override
    {
        ++attempts;
        if (refuse)
            return false;
        running.insert(ticket, key);
        started << key;
        peak = std::max(peak, int(running.size()));
        return true;
    }
    void stopResolving(quint64 ticket) override
    {
        running.remove(ticket);
        ++stops;
    }

    // The ticket of a running resolution of name, or 0.
    quint64 ticketOf(const QByteArray& name) const
    {
        for (auto it = running.cbegin(); it != running.cend(); ++it) {
            if (it->name == name)
                return it.key();
        }
        return 0;
    }

    QHash<quint64, ServiceKey> running;
    QList<ServiceKey> started;
    int attempts = 0;
    int stops = 0;
    int peak = 0;
    bool refuse = false;
};
