#include "shell/startup.h"

#include "background/backgroundthread.h"
#include "chat/cp936.h"
#include "chat/errors.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "discovery/systemlan.h"
#include "platform/application.h"
#include "platform/lineeditaccessible.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "platform/windowplacement.h"
#include "shell/commandline.h"
#include "shell/connectiondiagnosis.h"
#include "shell/desktopsession.h"
#include "shell/endsignals.h"
#include "shell/frmlogin.h"
#include "shell/messagenotifications.h"
#include "shell/orderlyend.h"
#include "shell/qttranslation.h"
#include "shell/serverannouncement.h"
#include "shell/serversuggestions.h"
#include "shell/terminalcheck.h"
#include "shell/terminaltext.h"
#include "ui/frmabout.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

namespace {

class StartupError : public ChatError
{
public:
    using ChatError::ChatError;
    const char* className() const noexcept override { return "StartupError"; }
};

// Ends the process before the application object exists: nothing has been started that
// would need an orderly end, but a probe's thread may still be waiting, and a normal
// exit would wait for it.
int endBeforeTheStart(int exitCode = 0)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (BackgroundThread::anyLeftBehind())
        std::_Exit(exitCode);
    return exitCode;
}

// The last resort when start-up itself fails: name the error, the program and the
// message, on the terminal and in a box, and end with exit code 1.
int reportStartupFailure(const char* className, const QString& message, const TerminalText& terminal)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString text = QStringLiteral("Exception %1 in module %2.\n%3")
                             .arg(QLatin1String(className), program, errorDisplayText(message));
    terminal.write(stderr, text + u'\n');
    MessageBoxes::show({MessageBoxes::Icon::Error, QStringLiteral("Application Error"), text});
    return 1;
}

} // namespace

int runApplication(int argc, char** argv)
{
    // Read before the application object exists: --help and --version need no display.
    const TerminalText terminal = TerminalText::fromEnvironment();
    const TypedArguments typed = typedArguments(argc, argv, terminal);
    const HelpLanguage language = helpLanguageFromEnvironment();
    const CommandLine commandLine = parseCommandLine(typed.text, language, typed.bytes);
    if (commandLine.action == CommandLine::Action::Check)
        return runTerminalCheck(argc, argv, commandLine.check, language, terminal);
    if (commandLine.action != CommandLine::Action::Run)
        return reportCommandLine(commandLine, language, terminal, stdout, stderr);

    // From now on a signal asks for the orderly end, even one that comes before there is
    // anything to end: it waits in a pipe until the event loop reads it.
    EndSignals::install();

    const desktopsession::Readiness readiness =
        desktopsession::prepare(commandLine, language, terminal, &EndSignals::anyReceived);
    if (EndSignals::anyReceived())
        return endBeforeTheStart();
    if (!readiness.whyNot.isEmpty()) {
        reportError(readiness.whyNot, terminal, stderr);
        return endBeforeTheStart(1);
    }

    Application app(argc, argv);
    installLineEditAccessibility(); // after the application object, which brings Qt's own
    QApplication::setApplicationName(QStringLiteral("vexlo-chat"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("vexlo-chat"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vexlo-chat.png")));
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    installQtTranslation(language, terminal, stderr); // before the first window

    // Every way the program ends goes through here: the windows' close, the signals
    // above, the session manager's Quit (which ends the event loop), a display that
    // goes away, and a failed start.
    OrderlyEnd end;
    end.setExitWaitsFor(&desktopsession::stillAnswers);
    const EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::received, &end, [&end] { end.request(0); });

    try {
        if (!cp936::available())
            throw StartupError(QStringLiteral("This Qt build cannot convert code page 936 (GBK) text"));

        DesktopServices desktop;
        Timestamps timestamps;
        LoginSettings settings;
        // Servers on the local network: the dialog offers those it finds, and a server
        // copy announces itself.
        const std::unique_ptr<SystemLan> lan = makeSystemLan();

        // Created in this order, all hidden: the chat window is the main window.
        TfrmMain frmMain(settings, desktop, timestamps);
        TfrmLogin frmLogin(settings, desktop);
        ServerSuggestions suggestions(frmLogin, *lan);
        TfrmAbout frmAbout(&frmMain);
        frmMain.setAboutBox(&frmAbout);
        // The log's menu entry "连接诊断…" and its window.
        ConnectionDiagnosis diagnosis(frmMain, *lan, settings);
        desktop.setAttentionWindow(&frmMain);
        frmLogin.prefill(commandLine.login);

        // Closing the chat window closes the conversation in order, hands the
        // transcript's last lines to its thread, takes the bubble down and withdraws the
        // announcement (see TfrmMain::closed).
        end.addStep([&] {
            if (frmLogin.isVisible())
                frmLogin.reject();
            if (frmMain.isVisible())
                frmMain.close();
        });
        end.catchExit();
        desktopsession::finishWhenTheSessionEnds(end);

        frmLogin.exec();
        if (end.requested() || !settings.bConfirmed)
            return end.finish(0);

        QObject::connect(&frmMain, &TfrmMain::closed, &end, [&end] { end.request(0); }, Qt::QueuedConnection);
        // The session may end: what was shown goes to the disk now, as the session
        // manager may end the program without a word after this.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &frmMain,
                         [&frmMain] { frmMain.transcript().file().sync(); });
        const std::unique_ptr<MessageNotifications> notifications =
            notifyWhileUnseen(frmMain, commandLine.notify);
        if (commandLine.transcript) {
            if (!commandLine.transcript->isEmpty())
                frmMain.transcript().setFolder(*commandLine.transcript);
            frmMain.transcript().start(); // before the first entry
        }
        centerOnScreen(frmMain);
        frmMain.show(); // starts the chosen role
        std::unique_ptr<ServerAnnouncement> announcement;
        if (commandLine.announce)
            announcement = announceWhileOpen(frmMain, *lan);
        // Again, for what Qt has made since (the first showing of a window makes more).
        end.catchExit();
        return end.finish(QApplication::exec());
    } catch (const ChatError& error) {
        return end.finish(reportStartupFailure(error.className(), error.message(), terminal));
    } catch (const std::exception& error) {
        return end.finish(reportStartupFailure(typeid(error).name(), QString::fromLocal8Bit(error.what()), terminal));
    }
}
