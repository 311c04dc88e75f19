#include "shell/endsignals.h"

#include "shell/shutdownwatchdog.h"

#include <QPointer>
#include <atomic>
#include <windows.h>

// Ctrl+C and Ctrl+Break in the console the program was started from, and the console
// being closed, ask for the orderly end. Windows calls the handler on a thread of its
// own; it arms the watchdog and hands the event to the event loop. The same event a second
// time ends the program at once, as the system's own handler does. A closed console
// ends the process when the handler returns, so there the handler waits for the end.
// (A logoff or a shutdown reaches a program with windows as WM_QUERYENDSESSION, through
// Qt's session management.)
namespace {

std::atomic<bool> g_received{false};
std::atomic<DWORD> g_first{DWORD(-1)};
// The object that tells the event loop, while there is one.
std::atomic<EndSignals*> g_listener{nullptr};

void tell(DWORD event)
{
    if (EndSignals* listener = g_listener)
        QMetaObject::invokeMethod(listener, [listener, event] { emit listener->received(int(event)); },
                                  Qt::QueuedConnection);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        DWORD none = DWORD(-1);
        if (!g_first.compare_exchange_strong(none, event) && none == event && event != CTRL_CLOSE_EVENT)
            return FALSE; // asked again: the system's handler ends the process
        watchdog::arm();
        g_received = true;
        tell(event);
        if (event == CTRL_CLOSE_EVENT)
            Sleep(INFINITE); // the process ends from the end, or from the watchdog
        return TRUE;
    }
    default:
        return FALSE;
    }
}

} // namespace

void EndSignals::install()
{
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

bool EndSignals::anyReceived()
{
    return g_received;
}

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    g_listener = this;
    // One that came before there was anyone to tell.
    if (g_received)
        tell(g_first);
}

EndSignals::~EndSignals()
{
    EndSignals* self = this;
    g_listener.compare_exchange_strong(self, nullptr);
}
