#include "shell/terminalcheck.h"

#include "diagnosis/connectioncheck.h"
#include "discovery/systemlan.h"
#include "platform/processclock.h"
#include "shell/endsignals.h"
#include "shell/orderlyend.h"
#include "shell/terminaltext.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void print(const QString& line, const TerminalText& terminal)
{
    terminal.write(stdout, line + u'\n');
    std::fflush(stdout);
}

} // namespace

int runTerminalCheck(int argc, char** argv, const CheckRequest& request, HelpLanguage language,
                     const TerminalText& terminal)
{
    const diagnosis::Language saying =
        language == HelpLanguage::Chinese ? diagnosis::Language::Chinese : diagnosis::Language::English;
    // Ctrl+C ends the check in order: the daemon's connection is let go, and a lookup
    // that still waits for a name server is left behind.
    EndSignals::install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexlo-chat"));

    OrderlyEnd end;
    const EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::received, &end, [&end] { end.request(1); });

    // The check only browses the local network: at its end, a thread that still waits
    // for the bus or the daemon is left behind at once.
    const std::unique_ptr<SystemLan> lan = makeSystemLan(BackgroundThread::AtEnd::Abandon);
    ConnectionCheck check(*lan);
    int status = 1;
    QObject::connect(&check, &ConnectionCheck::found, &app, [&](const diagnosis::Finding& finding) {
        print(diagnosis::findingLine(finding, saying), terminal);
    });
    QObject::connect(
        &check, &ConnectionCheck::finished, &app, [&](bool serverAnswered, int problems, qint64 ms) {
            // The time that whoever started the check waited: the process's, which ends now.
            print(diagnosis::summaryText(problems, processAgeMs().value_or(ms), saying), terminal);
            status = serverAnswered ? 0 : 1;
            end.request(status);
        });
    check.start(request);
    end.catchExit();
    QCoreApplication::exec();
    check.cancel();
    return end.finish(status);
}
