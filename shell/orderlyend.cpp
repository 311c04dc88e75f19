#include "shell/orderlyend.h"

#include "background/backgroundthread.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

OrderlyEnd* g_end = nullptr;
volatile std::sig_atomic_t g_exitCodeWhenLate = 0;

extern "C" void onEndTooLate(int)
{
    ::_exit(g_exitCodeWhenLate); // async-signal-safe, unlike anything that would tidy up
}

// Ends the process at the end's deadline, from whichever thread the timer's signal
// reaches, whatever holds the others up: a destructor that waits for a stuck thread,
// a call that does not return.
void armDeadline(int exitCode)
{
    g_exitCodeWhenLate = exitCode;
    struct sigaction action
    {
    };
    action.sa_handler = &onEndTooLate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = OrderlyEnd::kDeadlineMs / 1000;
    timer.it_value.tv_usec = (OrderlyEnd::kDeadlineMs % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

OrderlyEnd::OrderlyEnd()
{
    g_end = this;
}

OrderlyEnd::~OrderlyEnd()
{
    if (g_end == this)
        g_end = nullptr;
}

void OrderlyEnd::addStep(std::function<void()> step)
{
    m_steps.push_back(std::move(step));
}

void OrderlyEnd::begin(int exitCode)
{
    if (m_begun)
        return;
    m_begun = true;
    m_exitCode = exitCode;
    armDeadline(exitCode);
    m_threadsDeadline = QDeadlineTimer(kThreadsMs);
    BackgroundThread::setEndDeadline(m_threadsDeadline);
}

void OrderlyEnd::takeSteps()
{
    if (std::exchange(m_stepsTaken, true))
        return;
    for (const std::function<void()>& step : m_steps)
        step();
}

void OrderlyEnd::request(int exitCode)
{
    if (m_begun)
        return;
    begin(exitCode);
    takeSteps();
    // Every loop: a modal box's, the dialog's and the program's.
    QCoreApplication::exit(exitCode);
}

int OrderlyEnd::finish(int exitCode)
{
    begin(exitCode);
    if (std::exchange(m_finished, true))
        return m_exitCode;
    takeSteps();
    BackgroundThread::stopAll(m_threadsDeadline);
    if (BackgroundThread::anyLeftBehind()) {
        // A normal exit would wait for the thread that was left behind.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(m_exitCode);
    }
    return m_exitCode;
}

void OrderlyEnd::catchExit()
{
    std::atexit(&OrderlyEnd::onExit);
}

void OrderlyEnd::onExit()
{
    OrderlyEnd* const end = g_end;
    // The program's own return from main() has taken the end already.
    if (!end || end->m_finished)
        return;
    // Qt ends the process with status 1 when its display has gone.
    end->begin(1);
    end->finish(1);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(end->m_exitCode);
}
