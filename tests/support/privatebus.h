#pragma once

#include <QProcess>
#include <QString>

// A D-Bus daemon of the test's own (tests/support/private-session-bus.conf), never the
// machine's session bus. It can be stopped as a hung daemon is, and dies with the test.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // Empty when the daemon could not be started; `error` says why.
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Freezes the daemon (SIGSTOP): it takes connections and messages and answers
    // none, as a daemon that hangs does.
    void freeze();
    void thaw();

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    bool m_frozen = false;
};
