#include "shell/desktopsession.h"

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

} // namespace desktopsession
