#pragma once

#include "discovery/systemlan.h"

// The local network where this computer can neither announce nor look for servers: a
// Windows older than 10, or wine, has no DNS-SD calls. The first wish says so, once, on
// stderr; browsing reports that nothing is watched, and nothing is ever found. A server
// is still reached by its name or address.
class NoLan : public SystemLan
{
public:
    // `why`: what is missing, for the one line on stderr.
    explicit NoLan(QString why);

    void startBrowsing() override;
    void stopBrowsing() override {}
    void announce(quint16 port, bool busy) override;
    void setBusy(bool) override {}
    void withdraw() override {}

private:
    void sayWhyOnce(const char* what);

    const QString m_why;
    bool m_said = false;
};
