#pragma once

#include "diagnosis/findings.h"

#include <QList>
#include <QString>
#include <functional>

// The local firewall as the connection check learns of it without an administrator's
// rights, and the commands that open a port in it: on Linux, firewalld (asked over the
// system bus, diagnosis/firewalldquery.h) and ufw (its configuration file); on Windows,
// Windows Firewall (its policy, through COM; diagnosis/windowsfirewall.h says what it
// means), and netsh's commands that let the program or a port in.
namespace systemfirewall {

// How long asking may take at most.
inline constexpr int kLimitMs = 2000;

// What is known without asking anyone, at once: whether a firewall is on, and for a
// server, the command that lets `port` in.
QList<diagnosis::Finding> atOnce(quint16 port, bool server);

// What the server's side may have to do when a connection to it times out: the commands
// that let `port` in there.
diagnosis::Finding openOnServer(quint16 port);

// Asks the firewall's own service about `interface` (empty: the default; Windows
// Firewall goes by the profiles in use instead) and, where `askPort`, whether it lets TCP
// `port` in, within `limitMs`. Runs on the thread that calls it, which is one of its own:
// the service may never answer, and a thread that waits for it is then left behind (on
// Windows the questions' own, while this one says so at the limit). `found` and
// `finished` are called there; a thread told to stop ends the wait without `finished`.
void askOnce(const QString& interface, quint16 port, bool askPort, int limitMs,
             const std::function<void(const diagnosis::Finding&)>& found, const std::function<void()>& finished);

// What is said of a question that kept the thread past the check's deadline, `ms` after
// it was asked.
diagnosis::Finding silent(qint64 ms);

} // namespace systemfirewall
