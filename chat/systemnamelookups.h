#pragma once

#include "chat/namelookups.h"

#include <QSet>

class QHostInfo;

// The system's name services through Qt, whose lookups run in Qt's own threads.
class SystemNameLookups : public NameLookups
{
public:
    // Answers that come after this object has gone are dropped.
    ~SystemNameLookups() override;

    int reverse(const QHostAddress& address, std::function<void(const QString& name)> done) override;
    int forward(const QString& name, std::function<void(const QList<QHostAddress>& addresses)> done) override;
    void abort(int id) override;

private:
    int start(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done);

    QSet<int> m_waiting; // lookups whose answer is still wanted
};
