/*
 * Drives DnssdLan on its own worker thread against FakeDnssd, one shared object that plays the
 * system's DNS-SD calls, records the requests made to it and answers them when a test says so. A
 * test usually makes a wish on the lan, waits with QTRY until the matching request turns up in the
 * fake, plays an answer by that request's index, and then checks signals or further requests.
 * Indexes and counts run per kind of request and start anew with the reset in init(). What has to
 * hold after any test, such as nothing left unfreed, is checked in cleanup(). The last two tests
 * leave the lan aside: they check how the table of calls is loaded and what stands in when it
 * cannot be.
 */
#include "discovery/dnssdlan_win.h"
#include "discovery/lanservices.h"
#include "discovery/nolan.h"
#include "support/fakednssd_win.h"
#include "support/stderrcapture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>

using Kind = FakeDnssd::Kind;

namespace {

// Quick enough for a test, with the program's own bounds.
DnssdTuning quickTuning()
{
    DnssdTuning tuning;
    // The rows named "never answered" sit this wait out in full, so it has to stay well below the
    // five seconds that QTRY waits by default.
    tuning.answerMs = 300;
    tuning.retryFirstMs = 50;
    tuning.retryMostMs = 100;
    tuning.goodbyeMs = 300;
    tuning.catalog.typingPauseMs = 20;
    // A minute is longer than these tests wait for anything, so a routine refresh does not add to
    // the counts of resolutions they compare.
    tuning.catalog.refreshMs = 60000;
    tuning.catalog.retryMs = 100;
    tuning.catalog.maxRetryMs = 100;
    tuning.catalog.refusedMs = 30;
    tuning.catalog.maxRefusedMs = 60;
    return tuning;
}

QString fullName(const QString& label)
{
    // The label goes in as it is: a dot inside it must already be escaped by the caller, as in
    // "Dotted\\.name", or it would read as the end of the label.
    return label + QStringLiteral("._vexlo-chat._tcp.local");
}

FakeDnssd::Ptr announced(const QString& label, DWORD ttl = 4500)
{
    // The TTL is in seconds. The default of 4500 outlasts any test, 1 lets a record run out while
    // a test waits, and 0 is a goodbye.
    return FakeDnssd::Ptr{fullName(label), ttl};
}

QStringList names(const QSignalSpy& spy, int column)
{
    // The order is that of the signals, so an index into this list is also an index into the spy.
    // The browsing test relies on this to get from a name to its id.
    QStringList found;
    for (const QList<QVariant>& signal : spy)
        found << signal.at(column).toString();
    return found;
}

// Holds the worker's thread inside the system's call of a resolution until released.
class HeldResolution
{
public:
    explicit HeldResolution(FakeDnssd& fake) : m_fake(fake)
    {
        // The hook runs on the thread that makes the resolution, so waiting in it blocks the
        // worker and not the test. It captures this, so it must not be called any more once the
        // object is gone.
        m_fake.setWhileResolving([this] {
            std::unique_lock lock(m_mutex);
            // Set under the mutex before the wait gives the mutex up, so entered() sees it whether
            // it starts waiting before or after the worker arrives.
            m_inside = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        });
    }
    // A failed check returns from the test early. Releasing here keeps the worker from staying
    // blocked then; after an explicit release() the second one changes nothing.
    ~HeldResolution() { release(); }

    bool entered()
    {
        std::unique_lock lock(m_mutex);
        // Returns false if no resolution got here within ten seconds, so a worker that never
        // arrives fails the test and does not hang it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_inside; });
    }
    void release()
    {
        // Both steps are needed: removing the hook lets later resolutions pass without stopping,
        // and clearing m_held wakes the one that is already waiting.
        m_fake.setWhileResolving({});
        const std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

private:
    FakeDnssd& m_fake;
    // Guards m_inside and m_held, which the worker's thread and the test's thread both use.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    // Goes from true to false once and never back, so a release that comes before the wait is not
    // lost: the wait's condition is then already met.
    bool m_held = true;
};

} // namespace

// LAN discovery through Windows 10's DNS-SD calls, driven through a dnsapi.dll that the
// test plays (support/fakednssd_win.h): what is announced and when, what browsing and
// resolving report, the lookup of .local names, what is cancelled when, and the bounds
// that a flood of announcements meets. Without those calls (wine, Windows 8) nothing is
// announced or found, and one line says so.
class TestDnssdLan : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theAnnouncementFollowsTheServersState();
    void aRefusedRegistrationIsTriedAgainAndSaidOnce_data();
    void aRefusedRegistrationIsTriedAgainAndSaidOnce();
    void theProgramsEndWithdrawsTheAnnouncement_data();
    void theProgramsEndWithdrawsTheAnnouncement();

    void browsingReportsInstancesThatComeAndGo();
    void aResolutionSaysWhereTheServerListens_data();
    void aResolutionSaysWhereTheServerListens();
    void localNamesAreAskedOfTheLocalNetwork_data();
    void localNamesAreAskedOfTheLocalNetwork();
    void stoppingCancelsWhatIsInFlight_data();
    void stoppingCancelsWhatIsInFlight();
    void aFloodCostsBoundedMemory_data();
    void aFloodCostsBoundedMemory();

    void withoutTheCallsNothingIsLoaded_data();
    void withoutTheCallsNothingIsLoaded();
    void withoutTheCallsTheProgramGoesOnAndSaysSoOnce();
};

void TestDnssdLan::init()
{
    // The fake is shared by the whole program. Qt Test calls init() before each data row too, so
    // each row finds its first request of a kind at index 0.
    FakeDnssd::instance().reset();
}

void TestDnssdLan::cleanup()
{
    FakeDnssd& fake = FakeDnssd::instance();
    // The lan of the test has gone, and its thread, which ends on its own, has cancelled
    // what it had in flight (the end of a registration that is never confirmed is left).
    for (const Kind kind : {Kind::Register, Kind::Browse, Kind::Resolve, Kind::Lookup})
        QTRY_COMPARE(fake.open(kind), 0);
    // Everything handed over is freed, also when the lan has gone before the answers
    // came; and nothing ever waited for the system on the UI thread.
    QTRY_COMPARE(fake.unfreed(), 0);
    // Read last, after the waits above, so that these two counts also cover what the worker did
    // while it was shutting down.
    QCOMPARE(fake.callsOnUiThread(), 0);
    QCOMPARE(fake.strayCancels(), 0);
}

void TestDnssdLan::theAnnouncementFollowsTheServersState()
{
    // One lan goes through four registrations. Each is ended once: two because the record changed,
    // one by a withdrawal at rest and one by a withdrawal in flight.
    FakeDnssd& fake = FakeDnssd::instance();
    DnssdLan lan(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, quickTuning());

    lan.announce(4242, false);
    QTRY_COMPARE(fake.count(Kind::Register), 1);
    const FakeDnssd::Request first = fake.request(Kind::Register, 0);
    // The variable lan does not hide the namespace lan here, because a name in front of :: is
    // looked up among namespaces and types only.
    QCOMPARE(first.name, fullName(lan::instanceName(QSysInfo::machineHostName())));
    QCOMPARE(first.hostName, QSysInfo::machineHostName() + QStringLiteral(".local"));
    QCOMPARE(first.port, quint16(4242));
    QCOMPARE(first.txt, QStringList({QStringLiteral("txtvers=1"), QStringLiteral("busy=0")}));

    // A client is admitted while the registration is in flight: once it is answered,
    // the service is registered anew with the new record (Windows cannot change one).
    lan.setBusy(true);
    // The answer is held back until after setBusy(true), so a change made during the registration
    // has to be remembered and applied later.
    fake.answerRegistration(0, ERROR_SUCCESS);
    QTRY_COMPARE(fake.count(Kind::Register), 2);
    // No waiting is needed: the old registration is ended before the new one is asked for, so by
    // the time the second Register is seen its Deregister has been counted.
    QCOMPARE(fake.count(Kind::Deregister), 1);
    QCOMPARE(fake.request(Kind::Deregister, 0).name, first.name);
    const FakeDnssd::Request busy = fake.request(Kind::Register, 1);
    QCOMPARE(busy.name, first.name);
    QCOMPARE(busy.port, quint16(4242));
    QCOMPARE(busy.txt, QStringList({QStringLiteral("txtvers=1"), QStringLiteral("busy=1")}));
    fake.answerRegistration(1, ERROR_SUCCESS);

    // The client leaves.
    lan.setBusy(false);
    QTRY_COMPARE(fake.count(Kind::Register), 3);
    QCOMPARE(fake.request(Kind::Register, 2).txt, QStringList({QStringLiteral("txtvers=1"), QStringLiteral("busy=0")}));
    fake.answerRegistration(2, ERROR_SUCCESS);

    // Withdrawn: ended, and nothing registered any more (its instance is freed).
    lan.withdraw();
    // Three in all: one for each of the two changes of the busy state, and this withdrawal.
    QTRY_COMPARE(fake.count(Kind::Deregister), 3);
    QTRY_COMPARE(fake.unfreed(), 0);

    // Withdrawn while the registration is in flight: ended once it is answered.
    lan.announce(4243, false);
    QTRY_COMPARE(fake.count(Kind::Register), 4);
    lan.withdraw();
    fake.answerRegistration(3, ERROR_SUCCESS);
    QTRY_COMPARE(fake.count(Kind::Deregister), 4);
    QTRY_COMPARE(fake.unfreed(), 0);
    // The late answer to a withdrawn registration leads to its end only and not to a fifth
    // registration.
    QCOMPARE(fake.count(Kind::Register), 4);
}

void TestDnssdLan::aRefusedRegistrationIsTriedAgainAndSaidOnce_data()
{
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("refused by the call") << true;
    QTest::newRow("answered with an error") << false;
}

void TestDnssdLan::aRefusedRegistrationIsTriedAgainAndSaidOnce()
{
    // There are two ways to be refused: DnsServiceRegister itself returns the error, or it accepts
    // the request and the error comes with the answer. Both must lead to new attempts and to a
    // single line on stderr.
    QFETCH(bool, atOnce);

    FakeDnssd& fake = FakeDnssd::instance();
    constexpr DWORD refusal = ERROR_ACCESS_DENIED;
    if (atOnce)
        fake.setStartStatus(Kind::Register, refusal);
    // Set up before the lan exists and read after it has gone, so a line printed at either end
    // would be caught as well.
    StderrCapture stderrLines;
    {
        DnssdLan lan(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, quickTuning());
        lan.announce(4242, false);
        for (int attempt = 0; attempt < 3; ++attempt) {
            QTRY_COMPARE(fake.count(Kind::Register), attempt + 1);
            // A call that was refused at once left no request open, so there is nothing to answer
            // in that case.
            if (!atOnce)
                fake.answerRegistration(attempt, refusal);
        }
        // Tried again after a while, also once the system takes it.
        fake.setStartStatus(Kind::Register, dnsRequestPending);
        // Refused attempts are not open, so this waits for the first attempt that the system
        // accepts.
        QTRY_COMPARE(fake.open(Kind::Register), 1);
        // The index is taken from the count because it is not always 3: when calls are refused at
        // once, another refused attempt may slip in between the loop and the change of the status.
        fake.answerRegistration(fake.count(Kind::Register) - 1, ERROR_SUCCESS);
    }
    // Only the registration that succeeded is ended when the lan goes; the refused ones leave
    // nothing to withdraw.
    QTRY_COMPARE(fake.count(Kind::Deregister), 1);
    // Three or more refusals, one line. ERROR_ACCESS_DENIED is 5, so the line ends in "error 5" in
    // both rows.
    QCOMPARE(stderrLines.lines(),
             QStringList(QStringLiteral("vexlo-chat: cannot announce this server on the local network: "
                                        "DnsServiceRegister failed with error %1")
                             .arg(refusal)));
}

void TestDnssdLan::theProgramsEndWithdrawsTheAnnouncement_data()
{
    QTest::addColumn<bool>("registeredFirst");
    QTest::addColumn<bool>("registrationAnswered");
    QTest::addColumn<bool>("endConfirmed");
    // The value tells what the row proves. With 10000 the wait outlasts QTRY's five seconds, so
    // the row passes only if the answer itself ends it; with 300 no answer comes and the wait has
    // to run out.
    QTest::addColumn<int>("goodbyeMs");

    QTest::newRow("registered; the end is confirmed") << true << true << true << 10000;
    QTest::newRow("registered; the end is never confirmed") << true << true << false << 300;
    QTest::newRow("the registration in flight is awaited, then ended") << false << true << true << 10000;
    QTest::newRow("the registration in flight is never answered: cancelled") << false << false << true << 300;
}

void TestDnssdLan::theProgramsEndWithdrawsTheAnnouncement()
{
    QFETCH(bool, registeredFirst);
    QFETCH(bool, registrationAnswered);
    QFETCH(bool, endConfirmed);
    QFETCH(int, goodbyeMs);

    FakeDnssd& fake = FakeDnssd::instance();
    fake.setDeregistrationsAnswered(endConfirmed);
    DnssdTuning tuning = quickTuning();
    tuning.goodbyeMs = goodbyeMs;
    // Far beyond the test's length, so that a registration left unanswered is given up because of
    // goodbyeMs and not because of the ordinary wait for an answer.
    tuning.answerMs = 60000;
    auto lan = std::make_unique<DnssdLan>(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, tuning);
    lan->announce(4242, true);
    // The request must have reached the system before the lan goes; otherwise there might be
    // nothing in flight to await or cancel.
    QTRY_COMPARE(fake.count(Kind::Register), 1);
    if (registeredFirst)
        fake.answerRegistration(0, ERROR_SUCCESS);
    // The program's end: the lan goes, its thread stops.
    lan.reset();
    // The lan object is already destroyed here. The answer goes to its worker, which lives on
    // until the announcement is withdrawn or goodbyeMs has passed.
    if (!registeredFirst && registrationAnswered)
        fake.answerRegistration(0, ERROR_SUCCESS);

    if (registrationAnswered) {
        QTRY_COMPARE(fake.count(Kind::Deregister), 1);
        QCOMPARE(fake.request(Kind::Deregister, 0).name, fake.request(Kind::Register, 0).name);
    } else {
        QTRY_VERIFY(fake.request(Kind::Register, 0).cancelled);
        // A registration that was never confirmed is cancelled, not ended, so no Deregister may
        // follow. The row's endConfirmed therefore plays no part.
        QCOMPARE(fake.count(Kind::Deregister), 0);
    }
    // The instance is freed once the end is confirmed, or once the wait for it is over.
    QTRY_COMPARE(fake.unfreed(), 0);
}

void TestDnssdLan::browsingReportsInstancesThatComeAndGo()
{
    FakeDnssd& fake = FakeDnssd::instance();
    DnssdLan lan(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, quickTuning());
    QSignalSpy serving(&lan, &ServiceBrowser::servingChanged);
    QSignalSpy appeared(&lan, &ServiceBrowser::serviceAppeared);
    QSignalSpy left(&lan, &ServiceBrowser::serviceLeft);

    lan.startBrowsing();
    QTRY_COMPARE(fake.count(Kind::Browse), 1);
    QCOMPARE(fake.request(Kind::Browse, 0).name, QStringLiteral("_vexlo-chat._tcp.local"));
    // Serving is reported once browsing has begun, together with this machine's own .local name.
    QTRY_COMPARE(serving.size(), 1);
    QCOMPARE(serving.at(0).at(0).toBool(), true);
    QCOMPARE(serving.at(0).at(1).toString(), QSysInfo::machineHostName() + QStringLiteral(".local"));

    // Two instances, one with a dot in its name (escaped as DNS-SD writes it); records
    // of another type or of another service are no instances.
    const QString alpha = QStringLiteral("Vexlo在线聊天 @ pc-a");
    fake.browse(0, {announced(alpha), announced(QStringLiteral("Dotted\\.name")),
                    FakeDnssd::Ptr{QStringLiteral("Printer._ipp._tcp.local")},
                    FakeDnssd::Ptr{fullName(QStringLiteral("Address")), 120, DNS_TYPE_A}});
    QTRY_COMPARE(appeared.size(), 2);
    // Sorted because the order in which instances of one callback appear is not part of what is
    // tested. The expected list is in sorted order too: "Dotted.name" comes before alpha, as D
    // comes before V.
    QStringList instances = names(appeared, 1);
    instances.sort();
    QCOMPARE(instances, QStringList({QStringLiteral("Dotted.name"), alpha}));
    // Four records came in, but only the two instances are resolved. They are asked for under the
    // escaped full name, while the signal carries the plain one: "Dotted\\.name" against
    // "Dotted.name".
    QTRY_COMPARE(fake.count(Kind::Resolve), 2);
    QStringList resolving{fake.request(Kind::Resolve, 0).name, fake.request(Kind::Resolve, 1).name};
    resolving.sort();
    QCOMPARE(resolving, QStringList({fullName(QStringLiteral("Dotted\\.name")), fullName(alpha)}));
    // Argument 0 of serviceAppeared is the id by which later signals refer to the instance;
    // argument 1 is its name.
    const QString alphaId = appeared.at(names(appeared, 1).indexOf(alpha)).at(0).toString();

    // Heard again: still one instance. Its goodbye (a TTL of 0): gone.
    fake.browse(0, {announced(alpha)});
    fake.browse(0, {announced(alpha, 0)});
    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(0).toString(), alphaId);
    // Worth checking only now: the goodbye was played after the repeated record, so once it has
    // taken effect the repeat has been dealt with and has added no instance.
    QCOMPARE(appeared.size(), 2);

    // Not heard of again within its record's TTL: gone without a goodbye.
    fake.browse(0, {announced(QStringLiteral("Short-lived"), 1)});
    QTRY_COMPARE(appeared.size(), 3);
    // The record runs out after one second, within QTRY's five. "Dotted.name" with its 4500
    // seconds stays.
    QTRY_COMPARE(left.size(), 2);
    QCOMPARE(left.at(1).at(0).toString(), appeared.at(2).at(0).toString());

    // Browsing stops: the rest is gone at once, the browsing cancelled.
    lan.stopBrowsing();
    // Alpha and "Short-lived" left earlier, so the third is "Dotted.name". The comparison does not
    // wait because stopBrowsing() reports this before it returns; the cancelling is done by the
    // worker, hence the QTRY below.
    QCOMPARE(left.size(), 3);
    QTRY_VERIFY(fake.request(Kind::Browse, 0).cancelled);
}

void TestDnssdLan::aResolutionSaysWhereTheServerListens_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("ipv4"); // -1: none
    QTest::addColumn<QStringList>("txt");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<bool>("busy");

    const QStringList free{QStringLiteral("txtvers=1"), QStringLiteral("busy=0")};
    QTest::newRow("free") << true << 0 << qint64(0x7f000005) << free << true << false;
    QTest::newRow("busy") << true << 0 << qint64(0x7f000005)
                          << QStringList({QStringLiteral("txtvers=1"), QStringLiteral("busy=1")}) << true << true;
    QTest::newRow("a record without the busy key: free")
        << true << 0 << qint64(0x7f000005) << QStringList(QStringLiteral("txtvers=1")) << true << false;
    QTest::newRow("no IPv4 address: asked again later") << true << 0 << qint64(-1) << free << false << false;
    QTest::newRow("an error: asked again later") << true << int(ERROR_TIMEOUT) << qint64(-1) << QStringList() << false
                                                 << false;
    QTest::newRow("never answered: given up, asked again later")
        << false << 0 << qint64(-1) << QStringList() << false << false;
}

void TestDnssdLan::aResolutionSaysWhereTheServerListens()
{
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(qint64, ipv4);
    QFETCH(QStringList, txt);
    QFETCH(bool, resolved);
    QFETCH(bool, busy);

    FakeDnssd& fake = FakeDnssd::instance();
    DnssdLan lan(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, quickTuning());
    QSignalSpy appeared(&lan, &ServiceBrowser::serviceAppeared);
    QSignalSpy where(&lan, &ServiceBrowser::serviceResolved);
    lan.startBrowsing();
    QTRY_COMPARE(fake.count(Kind::Browse), 1);
    fake.browse(0, {announced(QStringLiteral("Alpha"))});
    QTRY_COMPARE(fake.count(Kind::Resolve), 1);
    QCOMPARE(fake.request(Kind::Resolve, 0).name, fullName(QStringLiteral("Alpha")));

    if (answered) {
        FakeDnssd::Instance instance{QStringLiteral("pc-a.local"), std::nullopt, 5000, txt};
        // With -1 the instance keeps std::nullopt, so an answer can succeed and still carry no
        // address.
        if (ipv4 >= 0)
            instance.ipv4 = quint32(ipv4);
        // An error comes without an instance, so the lan must look at the status before it reads
        // anything from the answer.
        fake.resolve(0, DWORD(status), status == 0 ? std::optional(instance) : std::nullopt);
    } else {
        // Nothing is played here: the request has to be cancelled by the lan itself when answerMs,
        // 300 ms, is over.
        QTRY_VERIFY(fake.request(Kind::Resolve, 0).cancelled);
    }
    if (resolved) {
        QTRY_COMPARE(where.size(), 1);
        // The id must be the one given when the instance appeared, since a listener has nothing
        // else to match the two signals by.
        QCOMPARE(where.at(0).at(0).toString(), appeared.at(0).at(0).toString());
        QCOMPARE(where.at(0).at(1).toString(), QStringLiteral("pc-a.local"));
        QCOMPARE(where.at(0).at(2).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.0.5")));
        QCOMPARE(where.at(0).at(3).value<quint16>(), quint16(5000));
        QCOMPARE(where.at(0).at(4).toBool(), busy);
    } else {
        // A failed resolution shows as a second request for the same instance, asked after the
        // catalog's retry wait of 100 ms, and nothing is reported in between.
        QTRY_COMPARE(fake.count(Kind::Resolve), 2);
        QCOMPARE(where.size(), 0);
    }
}

void TestDnssdLan::localNamesAreAskedOfTheLocalNetwork_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("address"); // empty: none

    QTest::newRow("answered") << "answer" << true << "127.0.0.7";
    QTest::newRow("nobody answered") << "no records" << true << "";
    QTest::newRow("answered from the cache at once") << "at once" << true << "127.0.0.8";
    QTest::newRow("never answered: given up") << "never" << true << "";
    QTest::newRow("without DnsQueryEx") << "no lookups" << false << "";
    QTest::newRow("while not browsing") << "not browsing" << false << "";
}

void TestDnssdLan::localNamesAreAskedOfTheLocalNetwork()
{
    QFETCH(QString, how);
    QFETCH(bool, asked);
    QFETCH(QString, address);

    FakeDnssd& fake = FakeDnssd::instance();
    // Set before the lookup is made, because in this row the answer comes from the call itself and
    // there is no later moment to play it.
    if (how == QLatin1String("at once"))
        fake.setLookupAnsweredAtOnce(0x7f000008);
    // The table built with false lacks DnsQueryEx. Browsing still works with it; only names cannot
    // be looked up.
    DnssdLan lan(FakeDnssd::calls(how != QLatin1String("no lookups")), BackgroundThread::AtEnd::Finish,
                 quickTuning());
    QSignalSpy answers(&lan, &ServiceBrowser::hostNameResolved);
    if (how != QLatin1String("not browsing")) {
        lan.startBrowsing();
        QTRY_COMPARE(fake.count(Kind::Browse), 1);
    }

    const QString name = QStringLiteral("pc-a.local");
    lan.resolveHostName(name);
    if (asked) {
        QTRY_COMPARE(fake.count(Kind::Lookup), 1);
        const FakeDnssd::Request lookup = fake.request(Kind::Lookup, 0);
        QCOMPARE(lookup.name, name);
        QCOMPARE(lookup.type, WORD(DNS_TYPE_A));
        // Multicast only, so the name of a machine on the local network is not put to the
        // configured DNS servers.
        QCOMPARE(lookup.options, ULONG64(DNS_QUERY_MULTICAST_ONLY));
        // In the rows "at once" and "never" nothing is played: the first has its answer already,
        // and the second must run into the lan's own time limit.
        if (how == QLatin1String("answer"))
            fake.lookUp(0, ERROR_SUCCESS, 0x7f000007);
        else if (how == QLatin1String("no records"))
            fake.lookUp(0, DWORD(DNS_ERROR_RCODE_NAME_ERROR));
    }
    // Each row ends in exactly one signal, also when no lookup is made, so a caller waiting for
    // the name is not left hanging. A null address stands for no result.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toString(), name);
    QCOMPARE(answers.at(0).at(1).value<QHostAddress>(), address.isEmpty() ? QHostAddress() : QHostAddress(address));
    if (how == QLatin1String("never")) {
        QVERIFY(fake.request(Kind::Lookup, 0).cancelled);
        // The system still answers the cancelled lookup; that answer is only freed.
        fake.lookUp(0, DWORD(ERROR_CANCELLED));
    }
    // A lookup that failed or was given up is not repeated, and without DnsQueryEx or browsing
    // none is made at all.
    QCOMPARE(fake.count(Kind::Lookup), asked ? 1 : 0);
}

void TestDnssdLan::stoppingCancelsWhatIsInFlight_data()
{
    QTest::addColumn<bool>("programEnds");

    QTest::newRow("browsing stops") << false;
    QTest::newRow("the program ends") << true;
}

void TestDnssdLan::stoppingCancelsWhatIsInFlight()
{
    QFETCH(bool, programEnds);

    FakeDnssd& fake = FakeDnssd::instance();
    auto lan = std::make_unique<DnssdLan>(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, quickTuning());
    // Both spies outlive the lan in the row where the program ends; they are compared only while
    // the lan still exists.
    QSignalSpy appeared(lan.get(), &ServiceBrowser::serviceAppeared);
    QSignalSpy where(lan.get(), &ServiceBrowser::serviceResolved);
    lan->startBrowsing();
    QTRY_COMPARE(fake.count(Kind::Browse), 1);
    fake.browse(0, {announced(QStringLiteral("Alpha")), announced(QStringLiteral("Beta")),
                    announced(QStringLiteral("Gamma"))});
    // All three resolutions and the lookup are left unanswered, so together with the browsing five
    // requests are in flight when it stops.
    QTRY_COMPARE(fake.open(Kind::Resolve), 3);
    lan->resolveHostName(QStringLiteral("pc-a.local"));
    QTRY_COMPARE(fake.open(Kind::Lookup), 1);

    if (programEnds)
        lan.reset();
    else
        lan->stopBrowsing();
    QTRY_COMPARE(fake.open(Kind::Browse), 0);
    QTRY_COMPARE(fake.open(Kind::Resolve), 0);
    QTRY_COMPARE(fake.open(Kind::Lookup), 0);

    // The answers that were on their way when it stopped still come; they are freed,
    // and nothing more is asked or reported.
    fake.browse(0, {announced(QStringLiteral("Delta"))});
    const FakeDnssd::Instance found{QStringLiteral("pc.local"), 0x7f000009u, 5000, {QStringLiteral("busy=0")}};
    for (int i = 0; i < 3; ++i)
        fake.resolve(i, ERROR_SUCCESS, found);
    fake.lookUp(0, ERROR_SUCCESS, 0x7f000009u);
    // Also holds when the lan is gone: its late answers still have to be freed, though nobody is
    // left to report them to.
    QTRY_COMPARE(fake.unfreed(), 0);
    if (lan) {
        // Once the worker has got as far as a new browsing, it has seen all of that.
        lan->startBrowsing();
        QTRY_COMPARE(fake.count(Kind::Browse), 2);
        // Alpha, Beta and Gamma from before the stop. Delta came through the cancelled browsing
        // and must not appear.
        QCOMPARE(appeared.size(), 3);
        QCOMPARE(where.size(), 0);
    }
    // Checked in both rows: Delta was not resolved either.
    QCOMPARE(fake.count(Kind::Resolve), 3);
}

void TestDnssdLan::aFloodCostsBoundedMemory_data()
{
    QTest::addColumn<bool>("workerHeld");
    // In the first row "first" is already with the worker, and 16 of the 1000 names fit the
    // waiting list, which makes 17, well below the catalog's 256. In the second row the list holds
    // 512, twice what the catalog keeps, so 256 is reached however slowly the worker takes the
    // names.
    QTest::addColumn<int>("heardMost");
    QTest::addColumn<int>("announcedCount");
    QTest::addColumn<int>("keptCount");

    // While the worker is busy elsewhere, what browsing hears waits within its bound.
    QTest::newRow("names heard while the worker is busy") << true << 16 << 1000 << 1 + 16;
    // What the worker takes, the catalog keeps within its own.
    QTest::newRow("more servers than are kept") << false << 512 << 2000 << 256;
}

void TestDnssdLan::aFloodCostsBoundedMemory()
{
    QFETCH(bool, workerHeld);
    QFETCH(int, heardMost);
    QFETCH(int, announcedCount);
    QFETCH(int, keptCount);

    FakeDnssd& fake = FakeDnssd::instance();
    DnssdTuning tuning = quickTuning();
    tuning.heardMost = heardMost;
    DnssdLan lan(FakeDnssd::calls(), BackgroundThread::AtEnd::Finish, tuning);
    QSignalSpy appeared(&lan, &ServiceBrowser::serviceAppeared);
    lan.startBrowsing();
    QTRY_COMPARE(fake.count(Kind::Browse), 1);

    // Declared after the lan and so destroyed before it: if a check fails early, the worker is let
    // go before the lan ends.
    std::unique_ptr<HeldResolution> held;
    if (workerHeld) {
        held = std::make_unique<HeldResolution>(fake);
        fake.browse(0, {announced(QStringLiteral("first"))});
        // Without this wait "first" could still be in the waiting list when the flood comes and
        // would take one of its 16 places, giving 16 instances and not 17.
        QVERIFY(held->entered());
    }
    // The flood: callbacks of 100 records each, faster than anything takes them.
    for (int from = 0; from < announcedCount; from += 100) {
        QList<FakeDnssd::Ptr> records;
        // The bound keeps the last callback from running past announcedCount when that is no
        // multiple of 100. The two rows make 10 and 20 full callbacks.
        for (int i = from; i < std::min(from + 100, announcedCount); ++i)
            records << announced(QStringLiteral("flood-%1").arg(i));
        fake.browse(0, records);
    }
    if (held)
        held->release();

    QTRY_COMPARE(appeared.size(), keptCount);
    // Once the worker has answered a later wish, it has taken all there was.
    lan.resolveHostName(QStringLiteral("pc.local"));
    QTRY_COMPARE(fake.count(Kind::Lookup), 1);
    // The QTRY above is content as soon as the count is reached; this second look shows that it
    // did not grow beyond it.
    QCOMPARE(appeared.size(), keptCount);
    // The peak is looked at, not the present number, so a brief excess during the flood would show
    // as well.
    QVERIFY(fake.peakOpen(Kind::Resolve) <= tuning.catalog.maxResolvers);
    lan.stopBrowsing();
}

void TestDnssdLan::withoutTheCallsNothingIsLoaded_data()
{
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("named");    // empty: the table loads
    QTest::addColumn<bool>("withLookups"); // of a table that loads

    const QStringList all{
        QStringLiteral("DnsServiceConstructInstance"), QStringLiteral("DnsServiceFreeInstance"),
        QStringLiteral("DnsServiceRegister"),          QStringLiteral("DnsServiceDeRegister"),
        QStringLiteral("DnsServiceRegisterCancel"),    QStringLiteral("DnsServiceBrowse"),
        QStringLiteral("DnsServiceBrowseCancel"),      QStringLiteral("DnsServiceResolve"),
        QStringLiteral("DnsServiceResolveCancel"),     QStringLiteral("DnsQueryEx"),
        QStringLiteral("DnsCancelQuery"),              QStringLiteral("DnsFree")};
    // With everything missing the name reported is the first one looked for, which keeps the
    // message to the user the same from run to run.
    QTest::newRow("none of them (wine, Windows 8)") << all << "DnsServiceConstructInstance" << false;
    QTest::newRow("one that browsing needs") << QStringList(QStringLiteral("DnsServiceResolveCancel"))
                                             << "DnsServiceResolveCancel" << false;
    // DnsQueryEx is of no use without the call that cancels it, so the two count as a pair: one
    // missing drops both, while the rest of the table still loads.
    QTest::newRow("half of the lookup of names: no lookups") << QStringList(QStringLiteral("DnsCancelQuery"))
                                                              << "" << false;
    QTest::newRow("all of them") << QStringList() << "" << true;
}

void TestDnssdLan::withoutTheCallsNothingIsLoaded()
{
    QFETCH(QStringList, missing);
    QFETCH(QString, named);
    QFETCH(bool, withLookups);

    QString first;
    // The table is filled through a lookup function. Here that function finds nothing for the
    // names in missing, so an old dnsapi.dll can be played on any Windows.
    const std::optional<DnssdCalls> calls = DnssdCalls::load(FakeDnssd::lookup(missing), &first);
    QCOMPARE(calls.has_value(), named.isEmpty());
    // Also compared when the table loads: a missing optional call must not be named as a reason
    // for failure.
    QCOMPARE(first, named);
    if (calls) {
        // Both pointers are compared with the same value, so a table with only one of the two
        // would fail.
        QCOMPARE(calls->queryEx != nullptr, withLookups);
        QCOMPARE(calls->cancelQuery != nullptr, withLookups);
    }
}

void TestDnssdLan::withoutTheCallsTheProgramGoesOnAndSaysSoOnce()
{
    QString why;
    // Runs only where the real dnsapi.dll lacks the calls; elsewhere the rest of the test would
    // make real announcements on the network.
    if (DnssdCalls::system(&why))
        QSKIP("This Windows has the DNS-SD calls");
    // Wine's dnsapi.dll has none of them.
    QCOMPARE(why, QStringLiteral("dnsapi.dll has no DnsServiceConstructInstance (Windows 10 and later have it)"));

    StderrCapture stderrLines;
    // Made after the capture has begun, so a line printed during construction is counted too.
    const std::unique_ptr<SystemLan> lan = makeSystemLan();
    QVERIFY(dynamic_cast<NoLan*>(lan.get()));
    QSignalSpy serving(lan.get(), &ServiceBrowser::servingChanged);
    QSignalSpy answers(lan.get(), &ServiceBrowser::hostNameResolved);
    // The full set of wishes is made as the program would make them. Browsing is answered with
    // "not serving" and the name with a null address, while announcing and withdrawing pass
    // without effect.
    lan->startBrowsing();
    lan->resolveHostName(QStringLiteral("pc-a.local"));
    lan->announce(4242, false);
    lan->setBusy(true);
    lan->withdraw();
    QTRY_COMPARE(serving.size(), 1);
    QCOMPARE(serving.at(0).at(0).toBool(), false);
    QTRY_COMPARE(answers.size(), 1);
    QVERIFY(answers.at(0).at(1).value<QHostAddress>().isNull());
    // The whole output is compared, so announce(), setBusy() and withdraw() must not add a line of
    // their own to the one about browsing.
    QCOMPARE(stderrLines.lines(), QStringList(QStringLiteral("vexlo-chat: cannot look for servers on the local "
                                                             "network: dnsapi.dll has no DnsServiceConstructInstance "
                                                             "(Windows 10 and later have it)")));
}

// Runs with a QCoreApplication, which gives the waits an event loop without needing a display. The
// include below is needed because a class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestDnssdLan)
#include "tst_dnssdlan_win.moc"
