#pragma once

#include <QObject>

// SIGTERM (a logout, `kill`), SIGHUP (the terminal closed) and SIGINT (Ctrl+C) ask for
// the program's orderly end (a graceful shutdown, shell/orderlyend.h) instead of killing
// it (on Windows: Ctrl+C, Ctrl+Break and closing the console, shell/endsignals_win.cpp).
// The handler arms the shutdown watchdog (shell/shutdownwatchdog.h), so that the end has
// its deadline even while the event loop is stuck, and writes the signal's number into a
// pipe; a socket notifier on the event loop reads it and says so (the self-pipe trick).
// The same signal a second time ends the program at once, as its default action does.
class EndSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers, once for the process. Called as early as possible: a signal
    // that comes before an EndSignals object exists waits in the pipe until one does.
    static void install();
    // Whether an end signal has come, where no event loop runs yet to say so.
    static bool anyReceived();

    // Reads the pipe on the event loop of the thread that makes it; install() first.
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

signals:
    void received(int signal);

private:
    void readPipe(); // where the handler writes into a pipe
};
