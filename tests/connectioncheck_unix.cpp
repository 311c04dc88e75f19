/*
 * Runs the firewall query and the whole connection check against fakes the tests control, then
 * compares the findings they report. A test starts a private bus, puts fake services on it and
 * points DBUS_SYSTEM_BUS_ADDRESS at it before the query or check starts; findings come back
 * through signals, and the fakes' own records show what was asked of them. Environment, locale and
 * process name belong to the whole process, so each test that changes one holds a scope guard that
 * puts it back, also when a failed QVERIFY returns early.
 */
#include "tst_connectioncheck.h"

#include "diagnosis/firewalldquery.h"
#include "diagnosis/localnetwork.h"
#include "support/fakefirewall.h"
#include "support/privatebus.h"
#include "support/rawpeer.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <memory>
#include <sys/prctl.h>

using diagnosis::Finding;
using diagnosis::FindingId;
using diagnosis::Language;

// The connection check's cases of Linux's own facts: firewalld and polkit as they answer
// on a system bus of the test's own, the C library's words in the locale's character
// set, and a program's name as it gives it itself.
class TestConnectionCheck : public ConnectionCheckCases
{
    Q_OBJECT

private slots:
    void initTestCase();

    // QTest pairs a slot with the one named like it plus _data, and runs it once for each row that
    // one adds.
    void firewalldIsAsked_data();
    void firewalldIsAsked();
    void serverCheckAsksFirewalld_data();
    void serverCheckAsksFirewalld();
    void reasonsAreReadInTheLocalesCharacterSet();
    void aProgramsOwnNameIsWrittenOut();

private:
    // The system bus of every check here unless a test gives it one of its own: nobody
    // on it, so no check asks this machine's own.
    std::unique_ptr<PrivateBus> m_systemBus;
};

namespace platformfacts {

int forbiddenByRoute()
{
    return EACCES;
}

bool namesPortHolders()
{
    // /proc names a process of the test's own user.
    return true;
}

} // namespace platformfacts

void TestConnectionCheck::initTestCase()
{
    // Held in a member because the guards in later tests read its address again to restore the
    // variable.
    m_systemBus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_systemBus->address().isEmpty(), qPrintable(m_systemBus->error()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().toUtf8());
}

void TestConnectionCheck::firewalldIsAsked_data()
{
    QTest::addColumn<QString>("bus");       // "fake", "frozen" (SIGSTOP) or "none" (nothing listens)
    // What the fake firewalld's zone "home" lets in ("nothing", "service", "port", "range",
    // "accept"), the error it answers that question with, "silent", or "absent".
    QTest::addColumn<QString>("firewalld");
    QTest::addColumn<QString>("polkit");    // "yes", "no", or "absent"
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("askPort");
    QTest::addColumn<QList<Finding>>("expected");
    QTest::addColumn<bool>("settingsAsked"); // whether firewalld was asked what the zone lets in

    using enum FindingId;
    const QString inHome = QStringLiteral("eth0");
    const Finding zone{FirewalldZone, {"eth0", "home"}};
    // Spells out port 10001, the port firewalldIsAsked() asks about in each row but the service
    // one; the two must change together.
    const QString open = "sudo firewall-cmd --permanent --zone=home --add-port=10001/tcp && sudo firewall-cmd --reload";
    // What is left to say when the zone is known but its settings may not be read: how an
    // administrator can look, and how to open the port. Three refusals below end in this same
    // list, and only settingsAsked tells whether firewalld itself was the one to refuse.
    const QList<Finding> adminOnly{zone, {FirewalldAdminOnly, {"10001", "sudo firewall-cmd --zone=home --list-all"}},
                                   {OpenPortCommand, {"10001", open}}};

    QTest::newRow("firewalld absent") << "fake" << "absent" << "yes" << inHome << true
                                      << QList<Finding>{{FirewalldNotRunning, {}}} << false;
    QTest::newRow("a client learns the zone only") << "fake" << "nothing" << "yes" << inHome << false
                                                   << QList<Finding>{zone} << false;
    // The fake maps only eth0 to a zone, so eth9 stands for an interface firewalld has not been
    // told about.
    QTest::newRow("an interface in no zone is in the default zone")
        << "fake" << "nothing" << "absent" << "eth9" << false
        << QList<Finding>{{FirewalldDefaultZone, {"public"}}} << false;
    QTest::newRow("no interface: the default zone") << "fake" << "nothing" << "absent" << "" << false
                                                    << QList<Finding>{{FirewalldDefaultZone, {"public"}}} << false;
    QTest::newRow("open through the service")
        << "fake" << "service" << "yes" << inHome << true
        << QList<Finding>{zone, {FirewalldServiceOpen, {"10000", "home"}}} << true;
    QTest::newRow("open through the port") << "fake" << "port" << "yes" << inHome << true
                                           << QList<Finding>{zone, {FirewalldPortOpen, {"10001", "home", "10001"}}}
                                           << true;
    // 10001 lies between 9000 and 11000; the finding must quote the range as the zone has it, not
    // the single port.
    QTest::newRow("open through a range of ports")
        << "fake" << "range" << "yes" << inHome << true
        << QList<Finding>{zone, {FirewalldPortOpen, {"10001", "home", "9000-11000"}}} << true;
    QTest::newRow("open in a zone that accepts everything")
        << "fake" << "accept" << "yes" << inHome << true
        << QList<Finding>{zone, {FirewalldZoneAccepts, {"10001", "home"}}} << true;
    QTest::newRow("closed, with the command that opens it")
        << "fake" << "nothing" << "yes" << inHome << true
        << QList<Finding>{zone, {FirewalldPortClosed, {"10001", "home", open}}} << true;
    // The zone does let the port in here, so reporting it open would show that firewalld had been
    // asked in spite of polkit's no.
    QTest::newRow("polkit would ask for a password: firewalld is not asked") << "fake" << "port" << "no" << inHome
                                                                            << true << adminOnly << false;
    // Without polkit on the bus nobody can answer beforehand, so the query goes on to firewalld
    // and learns of the refusal from its error.
    QTest::newRow("no polkit: firewalld says not authorised")
        << "fake" << "org.fedoraproject.FirewallD1.NotAuthorizedException" << "absent" << inHome << true
        << adminOnly << true;
    QTest::newRow("the bus denies the question") << "fake" << "org.freedesktop.DBus.Error.AccessDenied" << "yes"
                                                 << inHome << true << adminOnly << true;
    QTest::newRow("a bus that hangs") << "frozen" << "port" << "yes" << inHome << true
                                      << QList<Finding>{{FirewalldSilent, {"org.freedesktop.DBus", "2"}}} << false;
    // The bus itself answers in this row, so the silence must be put down to firewalld's name,
    // where the row above blames the bus.
    QTest::newRow("a firewalld that hangs")
        << "fake" << "silent" << "yes" << inHome << true
        << QList<Finding>{{FirewalldSilent, {"org.fedoraproject.FirewallD1", "2"}}} << false;
    QTest::newRow("no system bus") << "none" << "absent" << "absent" << inHome << true
                                   << QList<Finding>{{FirewalldNoSystemBus, {"/nonexistent/vexlo-system-bus"}}}
                                   << false;
}

// Asked on a bus of the test's own, found through DBUS_SYSTEM_BUS_ADDRESS as the check
// finds the system bus.
void TestConnectionCheck::firewalldIsAsked()
{
    QFETCH(QString, bus);
    QFETCH(QString, firewalld);
    QFETCH(QString, polkit);
    QFETCH(QString, interface);
    QFETCH(bool, askPort);
    QFETCH(QList<Finding>, expected);
    QFETCH(bool, settingsAsked);

    // Started for the "none" row too: only the address in the environment differs there, and the
    // fakes connect to this bus directly.
    PrivateBus systemBus;
    QVERIFY2(!systemBus.address().isEmpty(), qPrintable(systemBus.error()));
    const QByteArray address = bus == QLatin1String("none") ? QByteArray("unix:path=/nonexistent/vexlo-system-bus")
                                                            : systemBus.address().toUtf8();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    // Declared after systemBus and so destroyed before it: the variable points back at the shared
    // bus before this one goes away.
    const auto restore = qScopeGuard([this] { qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().toUtf8()); });

    std::unique_ptr<FakeFirewalld> fake;
    if (firewalld != QLatin1String("absent")) {
        fake = std::make_unique<FakeFirewalld>(systemBus.address(), QStringLiteral("firewalld"));
        QVERIFY2(fake->error().isEmpty(), qPrintable(fake->error()));
        fake->zoneOfInterface.insert(QStringLiteral("eth0"), QStringLiteral("home"));
        FakeFirewalld::Zone home;
        // A service that does not cover the port, so that "nothing" still means a zone with an
        // entry the query has to pass over.
        home.services = QStringList{QStringLiteral("ssh")};
        // At most one branch applies to a row. A word that matches none of them is taken as a
        // D-Bus error name, such as org.freedesktop.DBus.Error.AccessDenied, so a misspelt word in
        // the data would turn into an error answer.
        if (firewalld == QLatin1String("service"))
            home.services << QStringLiteral("vexlo-chat");
        else if (firewalld == QLatin1String("port"))
            home.ports = {{QStringLiteral("10001"), QStringLiteral("tcp")}};
        else if (firewalld == QLatin1String("range"))
            home.ports = {{QStringLiteral("9000-11000"), QStringLiteral("tcp")}};
        else if (firewalld == QLatin1String("accept"))
            home.target = QStringLiteral("ACCEPT");
        else if (firewalld == QLatin1String("silent"))
            fake->silent = true;
        else if (firewalld != QLatin1String("nothing"))
            fake->settingsError = firewalld;
        fake->zones.insert(QStringLiteral("home"), home);
    }
    std::unique_ptr<FakePolkit> authority;
    if (polkit != QLatin1String("absent")) {
        authority = std::make_unique<FakePolkit>(systemBus.address(), QStringLiteral("polkit"));
        QVERIFY2(authority->error().isEmpty(), qPrintable(authority->error()));
        authority->authorised = polkit == QLatin1String("yes");
    }
    // Only after both fakes are up: they need a bus that answers in order to connect and take
    // their names.
    if (bus == QLatin1String("frozen"))
        systemBus.freeze();

    FirewalldQuery query;
    QList<Finding> found;
    // Connected before start(), so that a finding reported from within it is not lost. finished is
    // different: wait() counts only what is emitted while it waits, so the query has to end from
    // the event loop.
    connect(&query, &FirewalldQuery::found, this, [&](const Finding& finding) { found << finding; });
    QSignalSpy finished(&query, &FirewalldQuery::finished);
    // The service row expects 10000 in its finding, the others 10001.
    const quint16 port = firewalld == QLatin1String("service") ? 10000 : 10001;
    query.start(interface, port, askPort);
    // Within its limit, and a margin for a busy machine.
    QVERIFY(finished.wait(FirewalldQuery::kLimitMs + 5000));
    QVERIFY(!query.running());
    // Called for each row, frozen or not, and before the bus and the fakes are torn down, since a
    // stopped process does nothing until it is continued.
    systemBus.thaw();

    if (bus == QLatin1String("none")) {
        // In the bus library's words, which name the socket.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].id, FindingId::FirewalldNoSystemBus);
        QVERIFY2(found[0].values.value(0).contains(expected[0].values[0]), qPrintable(found[0].values.value(0)));
    } else {
        QCOMPARE(lines(found), lines(expected));
    }
    if (fake) {
        // Compared in both directions: a question that should not have been put fails the row as
        // much as one that is missing.
        const bool asked = fake->calls.contains(QStringLiteral("getZoneSettings2 home"));
        QVERIFY2(asked == settingsAsked, qPrintable(fake->calls.join(u'\n')));
    }
    // On a frozen bus no question can arrive, and in the "none" row the query never reaches the
    // bus this authority sits on.
    if (authority && bus == QLatin1String("fake")) {
        // Only a server asks, once the zone is known, without interaction, about itself,
        // and before firewalld.
        const bool zoneKnown = fake && !fake->silent;
        // The subject must be the very connection that called firewalld, hence the first caller
        // the fake noted; the question about the zone has already put it there when polkit is
        // asked. Comparing the whole list also rules out asking twice. With firewalld absent or
        // silent no zone is known, and the list must be empty.
        const QStringList wanted =
            askPort && zoneKnown
                ? QStringList{QStringLiteral("org.fedoraproject.FirewallD1.config.info flags=0 subject=system-bus-name ") +
                              fake->callers.value(0)}
                : QStringList{};
        QCOMPARE(authority->questions, wanted);
    }
}

void TestConnectionCheck::serverCheckAsksFirewalld_data()
{
    QTest::addColumn<bool>("frozen");
    QTest::addColumn<FindingId>("expected");

    QTest::newRow("the port is closed") << false << FindingId::FirewalldPortClosed;
    QTest::newRow("the system bus hangs") << true << FindingId::FirewalldSilent;
}

// From the check's own thread, in the check's time.
void TestConnectionCheck::serverCheckAsksFirewalld()
{
    QFETCH(bool, frozen);
    QFETCH(FindingId, expected);

    PrivateBus systemBus;
    QVERIFY2(!systemBus.address().isEmpty(), qPrintable(systemBus.error()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    const auto restore = qScopeGuard([this] { qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().toUtf8()); });
    FakeFirewalld fake(systemBus.address(), QStringLiteral("firewalld"));
    QVERIFY2(fake.error().isEmpty(), qPrintable(fake.error()));
    // Both zones are left empty, so nothing in either lets the port in.
    fake.zones.insert(QStringLiteral("public"), {});
    fake.zones.insert(QStringLiteral("home"), {});
    // The check picks the interface from this machine's real network, which the test cannot
    // foresee, so each one found is put in "home".
    for (const localnetwork::Subnet& subnet : localnetwork::readSubnets())
        fake.zoneOfInterface.insert(subnet.interface, QStringLiteral("home"));
    if (frozen)
        systemBus.freeze();

    Checking checking(200);
    qint64 took = 0;
    connect(&checking.check, &ConnectionCheck::finished, this, [&](bool, int, qint64 ms) { took = ms; });
    const quint16 port = unusedPort();
    checking.check.start({CheckRequest::Role::Server, QString(), port, false, true});
    const Run& run = checking.run;
    QVERIFY(ends(run));
    systemBus.thaw();

    QVERIFY2(run.ids().contains(expected), qPrintable(run.lines()));
    // Holds for the hanging bus too: waiting for firewalld must not push the whole check past its
    // budget.
    QVERIFY2(took < ConnectionCheck::kBudgetMs, qPrintable(QString::number(took)));
    if (!frozen) {
        // The optional can be dereferenced because ids() was just seen to contain this finding,
        // which is what the row that does not freeze expects.
        const Finding closed = *run.first(FindingId::FirewalldPortClosed);
        // The values are port, zone and command, as in the "closed" row above. The zone is not
        // compared, as it depends on the interface the check chose.
        QCOMPARE(closed.values.value(0), QString::number(port));
        QVERIFY2(closed.values.value(2).contains(QStringLiteral("--add-port=%1/tcp").arg(port)),
                 qPrintable(closed.values.value(2)));
        // The one problem of the firewall, counted with the others at the end.
        const auto firewallProblems = std::count_if(run.found.cbegin(), run.found.cend(), [](const Finding& f) {
            return f.section() == diagnosis::Section::Firewall && f.weight() == diagnosis::Weight::Problem;
        });
        // Exactly one for the firewall, while the total below is only bounded from under: the
        // machine's own network may add other problems.
        QCOMPARE(firewallProblems, 1);
        QVERIFY(run.problems >= 1);
    }
}

// In a zh_CN.GBK locale the C library writes its reasons in GBK, the bus library's among them:
// they are read as GBK, not as UTF-8.
void TestConnectionCheck::reasonsAreReadInTheLocalesCharacterSet()
{
    QTemporaryDir locales;
    // Compiles the locale into the temporary folder, so the system need not have it installed.
    // Success is judged by the result being there, not by the exit code.
    QProcess::execute(QStringLiteral("localedef"),
                      {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                       QStringLiteral("GBK"), locales.filePath(QStringLiteral("zh_CN.GBK"))});
    QVERIFY2(QFileInfo::exists(locales.filePath(QStringLiteral("zh_CN.GBK"))),
             "localedef (Debian package locales) made no zh_CN.GBK");
    // Has to be set before setlocale(), which looks for the compiled locale there.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // Copied into a QByteArray, because a later setlocale() may overwrite the string it returned.
    const QByteArray before = std::setlocale(LC_ALL, nullptr);
    // LC_ALL switches the language of the messages and their character set together; a null result
    // means the locale could not be loaded.
    QVERIFY(std::setlocale(LC_ALL, "zh_CN.GBK"));
    const auto restore = qScopeGuard([&] {
        std::setlocale(LC_ALL, before.constData());
        qunsetenv("LOCPATH");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().toUtf8());
    });

    // Our bus connection: "Failed to connect to socket …: " and strerror(ENOENT).
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vexlo-system-bus");
    FirewalldQuery query;
    QList<Finding> found;
    connect(&query, &FirewalldQuery::found, this, [&](const Finding& finding) { found << finding; });
    QSignalSpy finished(&query, &FirewalldQuery::finished);
    // The connection fails before interface or port matter, so the single finding about the bus is
    // all that may come.
    query.start(QString(), 10000, true);
    QVERIFY(finished.wait(FirewalldQuery::kLimitMs + 5000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].id, FindingId::FirewalldNoSystemBus);
    // Only the end is compared: that is the C library's part, and read as UTF-8 its GBK bytes
    // would not give these characters.
    QVERIFY2(found[0].values.value(0).endsWith(QStringLiteral(": 没有那个文件或目录")),
             qPrintable(found[0].values.value(0)));

    // The resolver: gai_strerror(EAI_AGAIN), for a name server that does not answer.
    if (qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_RESOLVER"))
        QSKIP("looking the name up would ask this machine's name server; run through ctest");
    // Names under .invalid are reserved and never exist, so no real host can be found by accident.
    Checking checking(200);
    checking.check.start(
        {CheckRequest::Role::Client, QStringLiteral("no-such-host.invalid"), unusedPort(), false, false});
    QVERIFY(ends(checking.run));
    const std::optional<Finding> silent = checking.run.first(FindingId::NameServerSilent);
    QVERIFY2(silent, qPrintable(checking.run.lines()));
    QCOMPARE(silent->values.value(1), QStringLiteral("域名解析暂时失败"));
}

// A process names itself (/proc/PID/comm), in 15 bytes at most: the holder of the port
// is shown as text to read.
void TestConnectionCheck::aProgramsOwnNameIsWrittenOut()
{
    // This very process is the foreign holder: it listens on a free port that the system picks,
    // and the check then finds that port taken.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any));
    // Made before the renaming, so the name comes back even if the next line fails. The name is
    // cut to the 15 bytes the kernel keeps.
    const auto restoreName = qScopeGuard([] { ::prctl(PR_SET_NAME, "tst_connectionc"); });
    // A terminal's title sequence, then a right-to-left override, then digits: 6 + 3 + 4 = 13
    // bytes in UTF-8, so nothing is cut off. PR_SET_NAME names the calling thread, and
    // /proc/PID/comm shows the main thread's name.
    QCOMPARE(::prctl(PR_SET_NAME, "\x1b]0;x\x07\u202e1568"), 0);

    Checking checking(200);
    checking.check.start({CheckRequest::Role::Server, QString(), holder.serverPort(), false, false});
    const Run& run = checking.run;
    QVERIFY(ends(run));

    const std::optional<Finding> finding = run.first(FindingId::PortHeldByOther);
    QVERIFY2(finding, qPrintable(run.lines()));
    // In the raw string the backslashes are real characters: the control characters and the
    // override must appear spelled out, with the printable ones between them unchanged.
    QCOMPARE(finding->values.value(1), QStringLiteral(R"(\x1b]0;x\x07\u202e1568)"));
    QVERIFY(run.showsOnlyText());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestConnectionCheck)
#include "connectioncheck_unix.moc"
