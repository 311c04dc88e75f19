#include "shell/orderlyend.h"

#include "background/backgroundthread.h"
#include "shell/shutdownwatchdog.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

OrderlyEnd* g_end = nullptr;

// What the process's own exit keeps of the watchdog's time once the threads have had theirs.
constexpr std::chrono::milliseconds kExitReserve{1000};
// How long what the exit waits for may take to answer. An X server answers at once.
constexpr std::chrono::milliseconds kExitAnswer{500};

// Ends the process at once: a normal exit would wait for what does not answer.
[[noreturn]] void endNow(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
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
    // Armed already if an end signal asked for the end: the deadline counts from then.
    watchdog::arm();
    m_threadsDeadline = QDeadlineTimer(std::max(watchdog::remaining() - kExitReserve, std::chrono::milliseconds(0)));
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
    if (BackgroundThread::anyLeftBehind())
        endNow(m_exitCode);
    if (m_exitWaitsFor && !m_exitWaitsFor(QDeadlineTimer(std::min(kExitAnswer, watchdog::remaining()))))
        endNow(m_exitCode);
    return m_exitCode;
}

void OrderlyEnd::setExitWaitsFor(std::function<bool(QDeadlineTimer)> answers)
{
    m_exitWaitsFor = std::move(answers);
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
    endNow(end->finish(1));
}
