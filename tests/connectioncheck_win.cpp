#include "tst_connectioncheck.h"

#include "diagnosis/findings.h"
#include "diagnosis/localnetwork.h"
#include "diagnosis/systemfirewall.h"
#include "diagnosis/windowsfirewall.h"
#include "support/wine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <winsock2.h>
#include <windows.h>

using diagnosis::Finding;
using diagnosis::FindingId;
using diagnosis::Section;

namespace {

QString thisProgram()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

// A copy of support/portholder_win.cpp's program, under a name of the test's choosing,
// that holds a TCP port while it runs.
class PortHolder
{
public:
    explicit PortHolder(const QString& name)
    {
        const QString copy = m_folder.filePath(name);
        if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/port_holder.exe"), copy))
            return;
        m_process.start(copy, {});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead())
            return;
        port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~PortHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished())
            m_process.kill();
    }

    qint64 pid() const { return m_process.processId(); }

    quint16 port = 0;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace

// The connection check's cases of Windows' own facts: Windows Firewall as the check asks
// it (under wine, whose firewall object answers E_NOTIMPL to nearly every question), a
// program named by its image's file name, and the commands for a server computer.
class TestConnectionCheck : public ConnectionCheckCases
{
    Q_OBJECT

private slots:
    void windowsFirewallIsAskedWithinItsLimit();
    void aServerCheckAsksWindowsFirewall();
    void aProgramsImageNameIsWrittenOut();
    void theServerComputersCommandsAreForEitherSystem();
};

namespace platformfacts {

int forbiddenByRoute()
{
    return WSAEACCES;
}

bool namesPortHolders()
{
    // Wine's table of listeners gives no process: its sockets are its server's.
    return !underWine();
}

} // namespace platformfacts

void TestConnectionCheck::windowsFirewallIsAskedWithinItsLimit()
{
    QList<Finding> found;
    int finished = 0;
    systemfirewall::askOnce(
        QString(), 10000, true, systemfirewall::kLimitMs, [&](const Finding& finding) { found << finding; },
        [&] { ++finished; });
    QCOMPARE(finished, 1);
    QVERIFY(!found.isEmpty());
    for (const Finding& finding : found)
        QCOMPARE(finding.section(), Section::Firewall);
    if (underWine()) {
        const QList<Finding> expected{
            {FindingId::WindowsFirewallNotAsked, {found.value(0).values.value(0)}},
            {FindingId::LetProgramInCommand, {"10000", windowsfirewall::letProgramInCommand(thisProgram())}}};
        QCOMPARE(lines(found), lines(expected));
        QVERIFY2(found[0].values[0].startsWith(QLatin1String("INetFwPolicy2::get_CurrentProfileTypes: ")) &&
                     found[0].values[0].endsWith(QLatin1String("(0x80004001)")),
                 qPrintable(found[0].values[0]));
    }
}

// From the check's own thread, in the check's time: a server copy is told how to let
// itself in where the firewall does not say that it may.
void TestConnectionCheck::aServerCheckAsksWindowsFirewall()
{
    Checking checking(200);
    qint64 took = 0;
    connect(&checking.check, &ConnectionCheck::finished, this, [&](bool, int, qint64 ms) { took = ms; });
    checking.check.start({CheckRequest::Role::Server, QString(), 10000, false, true});
    const Run& run = checking.run;
    QVERIFY(ends(run));
    QVERIFY2(took < ConnectionCheck::kBudgetMs, qPrintable(QString::number(took)));

    QList<Finding> firewall;
    for (const Finding& finding : run.found) {
        if (finding.section() == Section::Firewall)
            firewall << finding;
    }
    QVERIFY2(!firewall.isEmpty(), qPrintable(run.lines()));
    if (underWine()) {
        QCOMPARE(firewall.size(), 2);
        QCOMPARE(firewall[0].id, FindingId::WindowsFirewallNotAsked);
        QCOMPARE(lines({firewall[1]}),
                 lines({{FindingId::LetProgramInCommand,
                         {"10000", windowsfirewall::letProgramInCommand(thisProgram())}}}));
    }
}

// Windows names a process by its image's file name, which whoever put the file there
// chose: no control characters, but a right-to-left override would turn "1568" around.
void TestConnectionCheck::aProgramsImageNameIsWrittenOut()
{
    const QString name = QStringLiteral("pc\u202e1568.exe");
    PortHolder holder(name);
    QVERIFY(holder.port != 0);

    const QList<localnetwork::Holder> named = localnetwork::readHolders(quint64(holder.pid()));
    QCOMPARE(named.size(), 1);
    QCOMPARE(named[0].pid, holder.pid());
    QCOMPARE(named[0].program, name);
    QVERIFY(localnetwork::readHolders(0).isEmpty());
    QVERIFY(localnetwork::isOurProgram(QStringLiteral("Vexlo-Chat.EXE")) &&
            !localnetwork::isOurProgram(QStringLiteral("vexlo-chat")));

    Checking checking(200);
    checking.check.start({CheckRequest::Role::Server, QString(), holder.port, false, false});
    const Run& run = checking.run;
    QVERIFY(ends(run));
    if (platformfacts::namesPortHolders()) {
        const std::optional<Finding> finding = run.first(FindingId::PortHeldByOther);
        QVERIFY2(finding, qPrintable(run.lines()));
        QCOMPARE(finding->values.value(1), QStringLiteral(R"(pc\u202e1568.exe)"));
    } else {
        QVERIFY2(run.first(FindingId::PortHeldUntold), qPrintable(run.lines()));
    }
    QVERIFY(run.showsOnlyText());
}

void TestConnectionCheck::theServerComputersCommandsAreForEitherSystem()
{
    const Finding finding = systemfirewall::openOnServer(10001);
    QCOMPARE(finding.id, FindingId::OpenPortOnWindowsServer);
    QCOMPARE(finding.values,
             (QStringList{"10001",
                          R"(netsh advfirewall firewall add rule name="Vexlo在线聊天" dir=in action=allow protocol=TCP )"
                          R"(localport=10001 enable=yes)",
                          "sudo firewall-cmd --permanent --add-port=10001/tcp && sudo firewall-cmd --reload",
                          "sudo ufw allow 10001/tcp"}));
}

QTEST_MAIN(TestConnectionCheck)
#include "connectioncheck_win.moc"
