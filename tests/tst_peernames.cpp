#include "chat/entries.h"
#include "chat/orderedlog.h"
#include "chat/peernames.h"
#include "support/chatside.h"
#include "support/fakenames.h"
#include "support/rawpeer.h"
#include "support/recorders.h"

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

// Peers' host names, which the window never waits for: looked up once for each
// connection off the UI thread, shown only when confirmed, shared and reused, bounded
// under a flood; and the log that keeps its entries in the order of their events while
// a name is on its way, and stops waiting for it after a while.
class TestPeerNames : public QObject
{
    Q_OBJECT

private slots:
    void nameIsShownOnlyWhenConfirmed_data();
    void nameIsShownOnlyWhenConfirmed();
    void lookupIsSharedAndItsResultReused();
    void floodCostsABoundedNumberOfLookups();

    void logKeepsTheOrderOfEventsWhileNamesAreOnTheirWay();
    void serverGoesOnWhileAnArrivalWaitsForItsName();
    void nameThatDoesNotComeLeavesTheHostEmptyOnceTheWaitIsOver();

    void systemNamesAreConfirmed_data();
    void systemNamesAreConfirmed();
};

namespace {

const QHostAddress kPeer(QStringLiteral("192.0.2.7"));
const QHostAddress kSecond(QStringLiteral("127.0.0.2"));
const QHostAddress kThird(QStringLiteral("127.0.0.3"));
using Reverse = FakeNameLookups::Reverse;
using Forward = FakeNameLookups::Forward;

NamedEntry said(const std::shared_ptr<const PeerName>& host, const QByteArray& what)
{
    return {host, [what](const QByteArray& name) { return name + ' ' + what; }};
}

} // namespace

void TestPeerNames::nameIsShownOnlyWhenConfirmed_data()
{
    QTest::addColumn<QHostAddress>("peer");
    QTest::addColumn<Reverse>("reverse");
    QTest::addColumn<Forward>("forward");
    QTest::addColumn<QByteArray>("host");

    const QString name = QStringLiteral("pc7.lan");
    const QHostAddress other(QStringLiteral("192.0.2.8"));
    QTest::newRow("name that resolves back to the peer")
        << kPeer << Reverse{{kPeer.toString(), name}} << Forward{{name, {kPeer}}} << QByteArray("pc7.lan");
    QTest::newRow("name that resolves to several addresses, the peer's among them")
        << kPeer << Reverse{{kPeer.toString(), name}}
        << Forward{{name, {QHostAddress(QStringLiteral("::1")), other, kPeer}}} << QByteArray("pc7.lan");
    QTest::newRow("name that resolves back as an IPv4-mapped address")
        << kPeer << Reverse{{kPeer.toString(), name}}
        << Forward{{name, {QHostAddress(QStringLiteral("::ffff:192.0.2.7"))}}} << QByteArray("pc7.lan");
    QTest::newRow("peer that comes as an IPv4-mapped address")
        << QHostAddress(QStringLiteral("::ffff:192.0.2.7")) << Reverse{{kPeer.toString(), name}}
        << Forward{{name, {kPeer}}} << QByteArray("pc7.lan");
    QTest::newRow("non-ASCII name is code page 936")
        << kPeer << Reverse{{kPeer.toString(), QStringLiteral("服务器")}}
        << Forward{{QStringLiteral("服务器"), {kPeer}}} << cp936::encode(u"服务器");
    QTest::newRow("no reverse name") << kPeer << Reverse{} << Forward{{name, {kPeer}}} << QByteArray();
    QTest::newRow("name that resolves elsewhere")
        << kPeer << Reverse{{kPeer.toString(), name}} << Forward{{name, {other}}} << QByteArray();
    QTest::newRow("name that does not resolve")
        << kPeer << Reverse{{kPeer.toString(), name}} << Forward{} << QByteArray();
    QTest::newRow("address posing as a name") << kPeer << Reverse{{kPeer.toString(), kPeer.toString()}}
                                              << Forward{{kPeer.toString(), {kPeer}}} << QByteArray();
}

void TestPeerNames::nameIsShownOnlyWhenConfirmed()
{
    QFETCH(QHostAddress, peer);
    QFETCH(Reverse, reverse);
    QFETCH(Forward, forward);
    QFETCH(QByteArray, host);

    FakeNameLookups lookups(reverse, forward);
    PeerNames names;
    names.setNameLookups(lookups);
    const std::shared_ptr<const PeerName> name = names.nameOf(peer);
    QVERIFY(!name->isKnown()); // the answer never comes inside the call
    QTRY_VERIFY(name->isKnown());
    QCOMPARE(name->name(), host);
}

void TestPeerNames::lookupIsSharedAndItsResultReused()
{
    FakeNameLookups lookups({{kPeer.toString(), QStringLiteral("pc7.lan")}},
                            {{QStringLiteral("pc7.lan"), {kPeer}}});
    lookups.hold(kPeer.toString());
    PeerNames::Limits limits;
    limits.reuseMs = 300;
    PeerNames names(limits);
    names.setNameLookups(lookups);

    // A second connection while the first one's lookup is under way shares it.
    const auto first = names.nameOf(kPeer);
    const auto second = names.nameOf(kPeer);
    QCOMPARE(lookups.asked, QStringList{QStringLiteral("reverse 192.0.2.7")});
    lookups.release(kPeer.toString());
    QTRY_VERIFY(first->isKnown() && second->isKnown());
    QCOMPARE(first->name(), QByteArray("pc7.lan"));
    QCOMPARE(second->name(), QByteArray("pc7.lan"));

    // The result serves the next connections at once, "no name" as well.
    QCOMPARE(names.nameOf(kPeer)->name(), QByteArray("pc7.lan"));
    const QHostAddress nameless(QStringLiteral("192.0.2.9"));
    const auto none = names.nameOf(nameless);
    QTRY_VERIFY(none->isKnown());
    QVERIFY(names.nameOf(nameless)->isKnown());
    QCOMPARE(lookups.asked,
             (QStringList{QStringLiteral("reverse 192.0.2.7"), QStringLiteral("forward pc7.lan"),
                          QStringLiteral("reverse 192.0.2.9")}));

    // Once the reuse time is over, the next connection looks the name up afresh.
    QTRY_VERIFY(!names.nameOf(kPeer)->isKnown());
    QCOMPARE(lookups.asked.count(QStringLiteral("reverse 192.0.2.7")), 2);
}

void TestPeerNames::floodCostsABoundedNumberOfLookups()
{
    FakeNameLookups lookups; // a name server that never answers
    lookups.delayMs = -1;
    PeerNames::Limits limits;
    limits.waitMs = 200;
    limits.mostRunning = 2;
    limits.mostQueued = 3;
    auto names = std::make_unique<PeerNames>(limits);
    names->setNameLookups(lookups);

    QList<std::shared_ptr<const PeerName>> connections;
    for (quint32 i = 1; i <= 10; ++i)
        connections << names->nameOf(QHostAddress(kPeer.toIPv4Address() + i));
    // Two run, three wait their turn; the rest are not looked up at all.
    QCOMPARE(names->running(), 2);
    QCOMPARE(names->queued(), 3);
    QCOMPARE(lookups.asked,
             (QStringList{QStringLiteral("reverse 192.0.2.8"), QStringLiteral("reverse 192.0.2.9")}));
    // Another connection from an address under way shares its lookup.
    connections << names->nameOf(QHostAddress(QStringLiteral("192.0.2.8")));
    QCOMPARE(lookups.asked.size(), 2);

    // Every connection stops waiting in time, named or not.
    QTRY_VERIFY(
        std::all_of(connections.cbegin(), connections.cend(), [](const auto& c) { return c->ready(); }));
    QVERIFY(
        std::none_of(connections.cbegin(), connections.cend(), [](const auto& c) { return c->isKnown(); }));

    // When a lookup ends, the queued addresses that nobody waits for any more are
    // dropped instead of started; a new address gets the free place.
    lookups.release(QStringLiteral("192.0.2.8"));
    QTRY_COMPARE(names->running(), 1);
    QCOMPARE(names->queued(), 0);
    QCOMPARE(lookups.asked.size(), 2);
    const auto late = names->nameOf(QHostAddress(QStringLiteral("192.0.2.99")));
    QVERIFY(!late->isKnown());
    QCOMPARE(names->running(), 2);
    QCOMPARE(lookups.asked.last(), QStringLiteral("reverse 192.0.2.99"));

    // What still runs is abandoned with the names.
    names.reset();
    QCOMPARE(lookups.unanswered(), 0);
}

void TestPeerNames::logKeepsTheOrderOfEventsWhileNamesAreOnTheirWay()
{
    const QHostAddress a(QStringLiteral("192.0.2.1"));
    const QHostAddress b(QStringLiteral("192.0.2.2"));
    FakeNameLookups lookups(
        {{a.toString(), QStringLiteral("a.lan")}, {b.toString(), QStringLiteral("b.lan")}},
        {{QStringLiteral("a.lan"), {a}}, {QStringLiteral("b.lan"), {b}}});
    lookups.hold(a.toString());
    lookups.hold(b.toString());
    PeerNames names;
    names.setNameLookups(lookups);
    RecordingDesktop desktop;
    RecordingLog log(&desktop);
    OrderedLog ordered(log, desktop);
    ordered.follow(names);

    // With nothing waiting, an entry goes in at once.
    ordered.AppendEntry("first", EntryOrigin::Program);
    QCOMPARE(desktop.events, QStringList{QStringLiteral("entry: first")});

    // Two connections whose names come in the opposite order, and an own message.
    const auto fromA = names.nameOf(a);
    const auto fromB = names.nameOf(b);
    ordered.AppendEntry(said(fromA, "came"), EntryOrigin::Program);
    ordered.beep();
    ordered.AppendEntry(said(fromB, "came"), EntryOrigin::Program);
    ordered.beep();
    ordered.AppendEntry("own", EntryOrigin::Message);
    lookups.release(b.toString());
    QTRY_VERIFY(fromB->isKnown());
    QCOMPARE(desktop.events.size(), 1); // B's entry waits behind A's
    QCOMPARE(ordered.waiting(), 5);

    lookups.release(a.toString());
    QTRY_COMPARE(desktop.events,
                 (QStringList{QStringLiteral("entry: first"), QStringLiteral("entry: a.lan came"),
                              QStringLiteral("beep"), QStringLiteral("entry: b.lan came"),
                              QStringLiteral("beep"), QStringLiteral("entry: own")}));
    QCOMPARE(log.origins, (QList<EntryOrigin>{EntryOrigin::Program, EntryOrigin::Program,
                                              EntryOrigin::Program, EntryOrigin::Message}));
    QCOMPARE(ordered.waiting(), 0);
}

// A client whose name is slow to come: it is admitted at once, a rival gets the whole
// refusal at once, what the server sends goes out at once, and the event loop runs on;
// only the entries wait, and they come in the order of their events.
void TestPeerNames::serverGoesOnWhileAnArrivalWaitsForItsName()
{
    ChatSide server(false, 0);
    server.names.reverseNames = {{kSecond.toString(), QStringLiteral("pc2.lan")},
                                 {kThird.toString(), QStringLiteral("pc3.lan")}};
    server.names.forwardNames = {{QStringLiteral("pc2.lan"), {kSecond}},
                                 {QStringLiteral("pc3.lan"), {kThird}}};
    server.names.hold(kSecond.toString());
    server.start();
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(5);

    auto client = connectedPeer(server.listeningPort(), kSecond);
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    client->send("hi");
    QTRY_COMPARE(server.session.log().waiting(), 6); // arrival, beep, message block, beep
    QVERIFY(server.session.Send("hello"));
    QTRY_COMPARE(client->received, QByteArray("hello"));
    auto rival = connectedPeer(server.listeningPort(), kThird);
    QVERIFY(rival);
    QTRY_VERIFY(rival->sawEnd());
    QCOMPARE(rival->received, entries::refusalText());
    const int ticksSoFar = ticks;
    QTRY_VERIFY(ticks > ticksSoFar + 2);
    QCOMPARE(server.log.entries,
             (QList<QByteArray>{entries::serverStarted(), entries::systemChosePort(server.listeningPort())}));

    server.names.release(kSecond.toString());
    QTRY_COMPARE(
        server.desktop.events,
        (QStringList{entryEvent(entries::serverStarted()),
                     entryEvent(entries::systemChosePort(server.listeningPort())),
                     entryEvent(entries::clientAdmitted("pc2.lan", "127.0.0.2")), QStringLiteral("beep"),
                     entryEvent(entries::receivedByServerHeader(kFixedT, "pc2.lan")),
                     QStringLiteral("entry: hi"), entryEvent(QByteArray()), QStringLiteral("beep"),
                     entryEvent(entries::ownMessageHeader(kFixedT)), QStringLiteral("entry: hello"),
                     entryEvent(QByteArray()), entryEvent(entries::clientRefused("pc3.lan", "127.0.0.3")),
                     entryEvent(entries::clientGone("pc3.lan", "127.0.0.3")), QStringLiteral("beep"),
                     QStringLiteral("beep")}));

    // The next rival from the same address is named at once, without a lookup.
    auto again = connectedPeer(server.listeningPort(), kThird);
    QVERIFY(again);
    QTRY_VERIFY(again->sawEnd());
    QTRY_COMPARE(server.log.entries.last(), entries::clientGone("pc3.lan", "127.0.0.3"));
    QCOMPARE(server.names.asked.count(QStringLiteral("reverse 127.0.0.3")), 1);
}

// The name never comes in time: the entries that name the client come once its
// connection's wait is over, and not before, with an empty host; later lines follow at
// once. A name that comes late still serves the connection's later lines.
void TestPeerNames::nameThatDoesNotComeLeavesTheHostEmptyOnceTheWaitIsOver()
{
    ChatSide server(false, 0);
    server.names.reverseNames = {{kSecond.toString(), QStringLiteral("pc2.lan")}};
    server.names.forwardNames = {{QStringLiteral("pc2.lan"), {kSecond}}};
    server.names.hold(kSecond.toString());
    server.start();
    std::shared_ptr<const PeerName> name;
    bool cameAfterTheWait = false;
    server.log.onAppend = [&](const QByteArray& entry) {
        if (entry == entries::clientAdmitted("", "127.0.0.2"))
            cameAfterTheWait = name && !name->isKnown() && name->waitUntil().hasExpired();
    };

    auto client = connectedPeer(server.listeningPort(), kSecond);
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    name = server.session.server.hostOf(*server.session.server.peer().peerSocket);
    QVERIFY(!name->isKnown());
    // Lines wait 1.5 s for a name, counted from the connection, as the README says.
    const qint64 left = name->waitUntil().remainingTime();
    QVERIFY2(left > 500 && left <= 1500, qPrintable(QStringLiteral("%1 ms left").arg(left)));
    QTRY_COMPARE(server.log.entries.value(2), entries::clientAdmitted("", "127.0.0.2"));
    QVERIFY(cameAfterTheWait);

    client->send("one");
    QTRY_COMPARE(server.log.entries.mid(3),
                 (QList<QByteArray>{entries::receivedByServerHeader(kFixedT, ""), "one", ""}));

    server.names.release(kSecond.toString());
    QTRY_VERIFY(name->isKnown());
    client->send("two");
    QTRY_COMPARE(joinedBodies(server.log.entries, entries::receivedByServerHeader(kFixedT, "pc2.lan")),
                 QByteArray("two"));
    client->closeGracefully();
    QTRY_COMPARE(server.log.entries.last(), entries::clientGone("pc2.lan", "127.0.0.2"));
    QCOMPARE(server.desktop.beeps(), 4);
}

void TestPeerNames::systemNamesAreConfirmed_data()
{
    QTest::addColumn<QHostAddress>("peer");
    QTest::addColumn<QByteArray>("host");

    // Debian's hosts file names 127.0.0.1 "localhost" both ways.
    QTest::newRow("address named in the hosts file")
        << QHostAddress(QHostAddress::LocalHost) << QByteArray("localhost");
    // Qt answers with the address itself when the name server has no name for it.
    QTest::newRow("address without a name") << kSecond << QByteArray();
}

void TestPeerNames::systemNamesAreConfirmed()
{
    QFETCH(QHostAddress, peer);
    QFETCH(QByteArray, host);
    if (qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_RESOLVER"))
        QSKIP("the system's lookups would reach this machine's name server; run through ctest");

    PeerNames names;
    const std::shared_ptr<const PeerName> name = names.nameOf(peer);
    QTRY_VERIFY(name->isKnown());
    QCOMPARE(name->name(), host);
}

QTEST_GUILESS_MAIN(TestPeerNames)
#include "tst_peernames.moc"
