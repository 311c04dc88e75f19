#include "discovery/lanservices.h"
#include "discovery/servicecatalog.h"
#include "support/fakeresolvers.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

namespace {

ServiceKey announced(int i)
{
    return ServiceKey{2, 0, "Vexlo在线聊天 @ flood-" + QByteArray::number(i), "local"};
}

// Answers every running resolution, as a free server on 10.0.0.<n>.
void answerAll(ServiceCatalog& catalog, FakeResolvers& resolvers, bool busy = false)
{
    const auto running = resolvers.running;
    for (auto it = running.cbegin(); it != running.cend(); ++it)
        catalog.resolved(it.key(), it.value(), QStringLiteral("host.local"), QHostAddress(0x0a000001u), 10000,
                         busy);
}

ServiceCatalog::Limits quickLimits()
{
    ServiceCatalog::Limits limits;
    limits.typingPauseMs = 20;
    limits.refreshMs = 60000;
    limits.retryMs = 60000;
    limits.refusedMs = 30;
    limits.maxRefusedMs = 60;
    return limits;
}

} // namespace

// How the servers a browser sees are kept within bounds: which are kept, how many are
// resolved at a time, when they are resolved again, and how a typed name finds a server
// the bound has left out. Driven through a daemon the test plays.
class TestServiceCatalog : public QObject
{
    Q_OBJECT

private slots:
    void everyKeptServiceIsResolvedAFewAtATime_data();
    void everyKeptServiceIsResolvedAFewAtATime();
    void resolvedAgainLaterAfterAnAnswerOrAFailure_data();
    void resolvedAgainLaterAfterAnAnswerOrAFailure();
    void aRefusingDaemonIsAskedAgainAfterAWhile();
    void aServiceThatLeavesEndsItsResolution();
    void aTypedNameFindsAServerBeyondTheBound_data();
    void aTypedNameFindsAServerBeyondTheBound();
    void typingOnEndsTheLookupOfTheEarlierText();
};

void TestServiceCatalog::everyKeptServiceIsResolvedAFewAtATime_data()
{
    QTest::addColumn<int>("announcedCount");
    QTest::addColumn<int>("maxServices");
    QTest::addColumn<int>("maxResolvers");

    QTest::newRow("fewer than the bound") << 10 << 256 << 4;
    QTest::newRow("a flood") << 1100 << 256 << 4;
    QTest::newRow("one resolution at a time") << 5 << 256 << 1;
    QTest::newRow("exactly the bound") << 8 << 8 << 4;
}

void TestServiceCatalog::everyKeptServiceIsResolvedAFewAtATime()
{
    QFETCH(int, announcedCount);
    QFETCH(int, maxServices);
    QFETCH(int, maxResolvers);

    FakeResolvers resolvers;
    ServiceCatalog::Limits limits = quickLimits();
    limits.maxServices = maxServices;
    limits.maxResolvers = maxResolvers;
    ServiceCatalog catalog(resolvers, limits);
    QSignalSpy appeared(&catalog, &ServiceCatalog::serviceAppeared);
    QSignalSpy resolved(&catalog, &ServiceCatalog::serviceResolved);

    for (int i = 0; i < announcedCount; ++i)
        catalog.found(announced(i));
    const int kept = std::min(announcedCount, maxServices);
    QCOMPARE(catalog.size(), kept);
    QCOMPARE(appeared.size(), kept);
    QCOMPARE(int(resolvers.running.size()), std::min(kept, maxResolvers));

    // Each answer lets the next one start, oldest first, until all kept are resolved.
    while (!resolvers.running.isEmpty())
        answerAll(catalog, resolvers);
    QCOMPARE(resolved.size(), kept);
    QCOMPARE(resolvers.peak, std::min(kept, maxResolvers));
    QCOMPARE(resolvers.started.size(), kept);
    QCOMPARE(resolvers.started.first().name, announced(0).name);
    QCOMPARE(resolvers.started.last().name, announced(kept - 1).name);
    // None is held open once answered.
    QCOMPARE(resolvers.stops, kept);
    // The same one announced again is not a second one.
    catalog.found(announced(0));
    QCOMPARE(catalog.size(), kept);
    QCOMPARE(appeared.size(), kept);
}

void TestServiceCatalog::resolvedAgainLaterAfterAnAnswerOrAFailure_data()
{
    QTest::addColumn<bool>("answered");

    QTest::newRow("answered: refreshed, so a change of its busy state shows") << true;
    QTest::newRow("failed: tried again") << false;
}

void TestServiceCatalog::resolvedAgainLaterAfterAnAnswerOrAFailure()
{
    QFETCH(bool, answered);

    FakeResolvers resolvers;
    ServiceCatalog::Limits limits = quickLimits();
    limits.refreshMs = 50;
    limits.retryMs = 50;
    ServiceCatalog catalog(resolvers, limits);
    QSignalSpy resolved(&catalog, &ServiceCatalog::serviceResolved);

    catalog.found(announced(1));
    const quint64 first = resolvers.ticketOf(announced(1).name);
    QVERIFY(first);
    if (answered)
        answerAll(catalog, resolvers, false);
    else
        catalog.resolveFailed(first);
    QVERIFY(resolvers.running.isEmpty());
    QCOMPARE(resolved.size(), answered ? 1 : 0);

    QTRY_VERIFY(resolvers.ticketOf(announced(1).name));
    answerAll(catalog, resolvers, true);
    QCOMPARE(resolved.size(), answered ? 2 : 1);
    QCOMPARE(resolved.last().at(4).toBool(), true);
    QCOMPARE(resolvers.started.size(), 2);
}

void TestServiceCatalog::aRefusingDaemonIsAskedAgainAfterAWhile()
{
    FakeResolvers resolvers;
    resolvers.refuse = true;
    ServiceCatalog catalog(resolvers, quickLimits());
    QSignalSpy resolved(&catalog, &ServiceCatalog::serviceResolved);

    for (int i = 0; i < 20; ++i)
        catalog.found(announced(i));
    // One refusal, and no more asking until a while has passed.
    QCOMPARE(resolvers.attempts, 1);
    QTRY_VERIFY(resolvers.attempts >= 3);

    resolvers.refuse = false;
    QTRY_COMPARE(int(resolvers.running.size()), 4);
    while (!resolvers.running.isEmpty())
        answerAll(catalog, resolvers);
    QCOMPARE(resolved.size(), 20);
}

void TestServiceCatalog::aServiceThatLeavesEndsItsResolution()
{
    FakeResolvers resolvers;
    ServiceCatalog::Limits limits = quickLimits();
    limits.maxResolvers = 1;
    ServiceCatalog catalog(resolvers, limits);
    QSignalSpy left(&catalog, &ServiceCatalog::serviceLeft);

    catalog.found(announced(1));
    catalog.found(announced(2));
    catalog.lost(announced(1));
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().first().toString(), announced(1).id());
    // Its resolution is stopped, and the next one takes its place.
    QCOMPARE(resolvers.stops, 1);
    QVERIFY(resolvers.ticketOf(announced(2).name));
    // An answer that was on its way counts for nothing.
    catalog.resolved(1, announced(1), QString(), QHostAddress(0x0a000001u), 10000, false);
    QCOMPARE(catalog.size(), 1);

    // Stopping reports every one gone and ends every resolution.
    catalog.clear();
    QCOMPARE(left.size(), 2);
    QVERIFY(resolvers.running.isEmpty());
    QCOMPARE(catalog.size(), 0);
}

void TestServiceCatalog::aTypedNameFindsAServerBeyondTheBound_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("instance");

    QTest::newRow("its computer's name") << QStringLiteral("pc3") << QByteArray("Vexlo在线聊天 @ pc3");
    QTest::newRow("with spaces around") << QStringLiteral(" pc3 ") << QByteArray("Vexlo在线聊天 @ pc3");
    QTest::newRow("its whole instance name")
        << QStringLiteral("Vexlo在线聊天 @ pc3") << QByteArray("Vexlo在线聊天 @ pc3");
    QTest::newRow("a name of its own") << QStringLiteral("Lab chat") << QByteArray("Lab chat");
}

void TestServiceCatalog::aTypedNameFindsAServerBeyondTheBound()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, instance);

    FakeResolvers resolvers;
    ServiceCatalog::Limits limits = quickLimits();
    limits.maxServices = 16;
    ServiceCatalog catalog(resolvers, limits);
    QSignalSpy appeared(&catalog, &ServiceCatalog::serviceAppeared);
    QSignalSpy resolved(&catalog, &ServiceCatalog::serviceResolved);

    // The flood fills the bound, and all its resolutions hang.
    for (int i = 0; i < 100; ++i)
        catalog.found(announced(i));
    const ServiceKey real{2, 0, instance, "local"};
    catalog.found(real);
    QCOMPARE(catalog.size(), 16);

    // Typing goes on: only the pause after it starts a lookup, which goes before the
    // flood's.
    for (int length = 1; length <= typed.size(); ++length)
        catalog.lookFor(typed.left(length));
    QVERIFY(!resolvers.ticketOf(instance));
    QTRY_VERIFY(resolvers.ticketOf(instance));
    const quint64 ticket = resolvers.ticketOf(instance);
    // On any interface, in the default domain.
    QCOMPARE(resolvers.running.value(ticket).interface, -1);
    QVERIFY(resolvers.running.value(ticket).domain.isEmpty());

    catalog.resolved(ticket, real, QStringLiteral("pc3.local"), QHostAddress(0x0a000003u), 20000, false);
    QCOMPARE(appeared.size(), 17);
    QCOMPARE(appeared.last().at(0).toString(), real.id());
    QCOMPARE(appeared.last().at(1).toString(), QString::fromUtf8(instance));
    QCOMPARE(resolved.size(), 1);
    QCOMPARE(resolved.last().at(0).toString(), real.id());
    QCOMPARE(resolved.last().at(2).value<QHostAddress>(), QHostAddress(0x0a000003u));
    QCOMPARE(resolved.last().at(3).toUInt(), 20000u);

    // It is kept, and followed like the others: it leaves when the browser says so.
    QSignalSpy left(&catalog, &ServiceCatalog::serviceLeft);
    catalog.lost(real);
    QCOMPARE(left.size(), 1);
    QCOMPARE(catalog.size(), 16);
}

void TestServiceCatalog::typingOnEndsTheLookupOfTheEarlierText()
{
    FakeResolvers resolvers;
    ServiceCatalog catalog(resolvers, quickLimits());

    catalog.lookFor(QStringLiteral("pc"));
    QTRY_VERIFY(resolvers.ticketOf("Vexlo在线聊天 @ pc"));
    const quint64 earlier = resolvers.ticketOf("Vexlo在线聊天 @ pc");
    catalog.lookFor(QStringLiteral("pc3"));
    QTRY_VERIFY(resolvers.ticketOf("Vexlo在线聊天 @ pc3"));
    QVERIFY(!resolvers.running.contains(earlier));

    // A name nobody announces fails, and is not asked for again on its own.
    const int attempts = resolvers.attempts;
    for (const quint64 ticket : resolvers.running.keys())
        catalog.resolveFailed(ticket);
    QTest::qWait(100);
    QCOMPARE(resolvers.attempts, attempts);
    QCOMPARE(catalog.size(), 0);
}

QTEST_GUILESS_MAIN(TestServiceCatalog)
#include "tst_servicecatalog.moc"
