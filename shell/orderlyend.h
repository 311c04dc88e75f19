#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <functional>
#include <vector>

// The program's orderly shutdown, called "the end" in this code: its one shutdown path,
// whatever asks for it: Exit or closing the chat window, SIGTERM, SIGHUP or SIGINT, the
// desktop session ending, or the display going away.
//
// The end takes its steps first (closing the windows: the conversation is closed in
// order, the transcript's last lines go to its thread, the bubble is taken down, the
// announcement withdrawn); none of them waits. Then every background thread gets until
// a second before the shutdown watchdog's deadline (shell/shutdownwatchdog.h) to finish
// its last work, and the process ends: normally, or at once, without running the
// destructors that would wait for it, when a thread was left behind (abandoned,
// background/backgroundthread.h). Should anything else hang, the watchdog ends the
// process with a status of its own.
class OrderlyEnd : public QObject
{
    Q_OBJECT

public:
    OrderlyEnd();
    ~OrderlyEnd() override;
    OrderlyEnd(const OrderlyEnd&) = delete;
    OrderlyEnd& operator=(const OrderlyEnd&) = delete;

    // What the end does first, in the order added. A step only asks; it never waits.
    void addStep(std::function<void()> step);

    // Asks for the end from the event loop: takes the steps and ends every event loop.
    // The code that runs the loops then calls finish(). Only the first request counts.
    void request(int exitCode);
    bool requested() const { return m_begun; }

    // Asked once the background threads have ended, before the process exits normally:
    // whether something that the exit's destructors would wait for (the windows, on a
    // display that has stopped answering) answers within the deadline it is given.
    void setExitWaitsFor(std::function<bool(QDeadlineTimer deadline)> answers);

    // Takes the steps if they have not been taken, gives the background threads until
    // the deadline, and ends the process there and then if one was left behind, or if
    // what the exit waits for does not answer. Returns the exit code to end with: the
    // requested one, if the end was requested.
    int finish(int exitCode);

    // From now on, when the process is ended by exit() from inside the program (Qt's
    // X11 plugin does that when the connection to the X server breaks), the end is taken
    // first, and the process ends with status 1 without running destructors: those of
    // statics made before this call would run after ours, and may wait for ever. Called
    // once the application object and the windows exist; again later for what was made
    // after the first call.
    void catchExit();

private:
    void begin(int exitCode);
    void takeSteps();
    static void onExit();

    std::vector<std::function<void()>> m_steps;
    std::function<bool(QDeadlineTimer)> m_exitWaitsFor;
    bool m_begun = false;
    bool m_stepsTaken = false;
    bool m_finished = false;
    int m_exitCode = 0;
    QDeadlineTimer m_threadsDeadline;
};
