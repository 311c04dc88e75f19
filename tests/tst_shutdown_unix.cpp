/*
 * Tests how a process ends when it is stuck or gets an end signal, by running this executable
 * again as a child and judging it from outside. main() sends a child to runChild(), which plays
 * one part; otherwise it runs the Qt Test cases. Each case starts its child through runPart() and
 * then compares exit status, exit code or output, so the part strings must match on both sides.
 */
#include "shell/endsignals.h"
#include "shell/shutdownwatchdog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <unistd.h>

// Each case runs this program again as a child with the case's part as its only argument:
// the signals and the watchdog end the process they are in.
namespace {

[[noreturn]] void stayStuck()
{
    // pause() returns after a handled signal, so only the loop keeps the process stuck.
    for (;;)
        ::pause();
}

int runChild(int argc, char** argv)
{
    const QByteArray part = argv[1];
    if (part == "--stuck-after-the-end-began") {
        watchdog::arm();
        stayStuck();
    }
    if (part == "--stuck-when-a-signal-came") {
        // The event loop that would read the signal never runs.
        EndSignals::install();
        std::raise(SIGTERM);
        stayStuck();
    }
    if (part == "--the-same-signal-twice") {
        EndSignals::install();
        std::raise(SIGINT);
        std::raise(SIGINT);
        // Reached only if the second SIGINT did not end the process; the normal exit then fails
        // the case.
        return 0;
    }
    if (part == "--a-signal-for-the-loop") {
        QCoreApplication app(argc, argv);
        EndSignals::install();
        const EndSignals endSignals;
        QObject::connect(&endSignals, &EndSignals::received, &app, [](int signal) {
            std::printf("received %d\n", signal);
            QCoreApplication::exit(0);
        });
        // Raised before exec() runs, so the signal has to be kept until the loop can deliver it
        // through received().
        std::raise(SIGTERM);
        return QCoreApplication::exec();
    }
    return 2;
}

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void theWatchdogEndsWhatIsStuck_data();
    void theWatchdogEndsWhatIsStuck();
    void theSameSignalTwiceEndsAtOnce();
    void aSignalReachesTheEventLoop();

private:
    static void runPart(QProcess& child, const char* part)
    {
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(part)});
        // The limit of 60000 ms keeps a child that never ends from hanging the test run.
        QVERIFY(child.waitForFinished(60000));
    }
};

void TestShutdown::theWatchdogEndsWhatIsStuck_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::newRow("armed when the end began") << QByteArray("--stuck-after-the-end-began");
    QTest::newRow("armed by an end signal that the event loop never read")
        << QByteArray("--stuck-when-a-signal-came");
}

void TestShutdown::theWatchdogEndsWhatIsStuck()
{
    QFETCH(QByteArray, part);
    QProcess child;
    runPart(child, part.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), watchdog::kExitStatus);
    QCOMPARE(child.readAllStandardError(),
             QByteArray("vexlo-chat: the end did not finish within 3 s: ended by its watchdog\n"));
}

void TestShutdown::theSameSignalTwiceEndsAtOnce()
{
    QProcess child;
    runPart(child, "--the-same-signal-twice");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // For a child killed by a signal, QProcess gives the signal's number as exit code.
    QCOMPARE(child.exitCode(), SIGINT);
}

void TestShutdown::aSignalReachesTheEventLoop()
{
    QProcess child;
    runPart(child, "--a-signal-for-the-loop");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // SIGTERM is 15, printed by the child's slot before it exits with 0.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("received 15\n"));
}

int main(int argc, char** argv)
{
    // Checked before any application object exists, so each part decides for itself whether it has
    // one.
    if (argc == 2 && QByteArray(argv[1]).startsWith("--"))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown_unix.moc"
