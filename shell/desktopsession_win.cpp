#include "shell/desktopsession.h"

#include "shell/orderlyend.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace desktopsession {

// A Windows program always has its desktop, and nothing of it waits for a daemon.
Readiness prepare(const CommandLine&, HelpLanguage, const TerminalText&, bool (*)())
{
    return {};
}

bool stillAnswers(QDeadlineTimer)
{
    return true;
}

void finishWhenTheSessionEnds(OrderlyEnd& end)
{
    // Qt emits aboutToQuit inside WM_ENDSESSION (a logoff, a shutdown), and the process is
    // killed right after it returns. At the event loop's own end the end has been asked for
    // already, and the code after the loop finishes it.
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, &end,
        [&end] {
            if (end.requested())
                return;
            end.request(0);
            const int exitCode = end.finish(0);
            std::fflush(nullptr);
            std::_Exit(exitCode);
        },
        Qt::DirectConnection);
}

} // namespace desktopsession
