#include "shell/desktopsession.h"

#include "platform/x11.h"
#include "shell/hungsessionbus.h"
#include "shell/terminaltext.h"

#include <optional>

namespace desktopsession {

namespace {

bool displayAvailable(const CommandLine& commandLine)
{
    return !commandLine.qtPlatform.isEmpty() || !commandLine.qtDisplay.isEmpty() ||
           !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

#ifdef VEXLO_X11
// The X display Qt is going to connect to, as its platform plugins choose: the one
// -platform, else QT_QPA_PLATFORM names, else Wayland where the session is one and X11
// otherwise; null when that is not X11.
std::optional<QByteArray> x11Display(const CommandLine& commandLine, const TerminalText& terminal)
{
    const QString platform =
        commandLine.qtPlatform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : commandLine.qtPlatform;
    if (platform.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            return std::nullopt;
    } else if (platform.section(u';', 0, 0).section(u':', 0, 0) != QLatin1String("xcb")) {
        return std::nullopt;
    }
    return commandLine.qtDisplay.isEmpty() ? qgetenv("DISPLAY") : terminal.encode(commandLine.qtDisplay);
}
#endif

} // namespace

Readiness prepare(const CommandLine& commandLine, HelpLanguage language, const TerminalText& terminal,
                  bool (*giveUp)())
{
    if (!displayAvailable(commandLine))
        return {noDisplayMessage(language)};
    QByteArray accessibilityBus; // as the display has it
#ifdef VEXLO_X11
    if (const std::optional<QByteArray> display = x11Display(commandLine, terminal)) {
        const x11::DisplayProbe probe = x11::probeDisplay(*display, QDeadlineTimer(kDisplayAnswerMs), giveUp);
        if (giveUp())
            return {};
        switch (probe.result) {
        case x11::DisplayProbe::Result::Answered:
            break;
        case x11::DisplayProbe::Result::Silent:
            return {silentDisplayMessage(language, terminal.decode(*display), kDisplayAnswerMs / 1000)};
        case x11::DisplayProbe::Result::Unreachable:
            return {unreachableDisplayMessage(language, terminal.decode(*display))};
        }
        accessibilityBus = probe.accessibilityBus;
    }
#else
    Q_UNUSED(terminal);
    Q_UNUSED(giveUp);
#endif
    avoidHungSessionBus(accessibilityBus);
    return {};
}

bool stillAnswers(QDeadlineTimer deadline)
{
#ifdef VEXLO_X11
    // Qt takes the windows down when they are destroyed, and waits for the X server.
    xcb_connection_t* connection = x11::connection();
    return !connection || x11::answers(connection, deadline);
#else
    Q_UNUSED(deadline);
    return true;
#endif
}

void finishWhenTheSessionEnds(OrderlyEnd&)
{
    // The session manager's Quit ends the event loop (after commitDataRequest), and the
    // session waits for the program to go: the end runs as for any other request.
}

} // namespace desktopsession
