/*
 * Runs dbus-daemon as a child process and learns its address from the line it prints. The
 * constructor blocks until that is settled, so address() and error() can be read right after it.
 * freeze() and thaw() signal the process, with m_frozen keeping them paired.
 */
#include "support/privatebus.h"

#include <csignal>
#include <sys/prctl.h>

PrivateBus::PrivateBus()
{
    const QString config = QStringLiteral(VEXLO_TEST_SUPPORT_DIR "/private-session-bus.conf");
    // Runs in the child before exec: the kernel then kills the daemon when its parent dies, even
    // in a crash.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.setStandardErrorFile(QProcess::nullDevice()); // its complaints about limits it cannot raise
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config,
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error =
            QStringLiteral("dbus-daemon (Debian package dbus) did not start: ") + m_daemon.errorString();
        return;
    }
    // One read may bring only part of the line, so this waits until a whole one is there or a wait
    // fails.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus()
{
    thaw();
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
}

void PrivateBus::freeze()
{
    if (m_daemon.processId() > 0 && !m_frozen) {
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
        m_frozen = true;
    }
}

void PrivateBus::thaw()
{
    if (m_frozen) {
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
        m_frozen = false;
    }
}
