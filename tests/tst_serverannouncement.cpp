/*
 * Checks when a running server is announced to the local network, how its busy state follows the
 * admitted client, and when the announcement is taken back. Most of the server cases attach a
 * ServerAnnouncement to the server role of a ChatSide and read the outcome from a
 * RecordingAnnouncer, so no discovery daemon is involved. Loopback clients drive the state, and
 * since admission happens in the event loop, the tests wait for peerOnline() before they look at
 * the recorder. One case goes through the real chat window instead, and the last two are
 * table-driven checks of the lan helpers for the TXT record and the instance name.
 */
#include "discovery/lanservices.h"
#include "platform/desktopservices.h"
#include "shell/serverannouncement.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "ui/frmmain.h"

#include <QTcpServer>
#include <QTest>
#include <memory>

// What a server copy tells the local network about itself, seen through a recording
// announcer while real loopback clients come and go and the chat window closes.
class TestServerAnnouncement : public QObject
{
    Q_OBJECT

private slots:
    void followsTheListeningPortAndTheAdmission();
    void aServerThatDidNotStartIsNotAnnounced();
    void goingAwayWithdraws();
    void closingTheChatWindowWithdrawsAtOnce();
    void txtRecord_data();
    void txtRecord();
    void instanceNameFitsOneLabel_data();
    void instanceNameFitsOneLabel();
};

namespace {

class RecordingAnnouncer : public ServiceAnnouncer
{
public:
    void announce(quint16 port, bool nowBusy) override
    {
        calls << QStringLiteral("announce %1 %2").arg(port).arg(nowBusy ? "busy" : "free");
        announced = true;
        busy = nowBusy;
    }
    // Changes the flag without adding to calls, so a test can expect exactly two entries, one
    // announce and one withdraw, however many clients came and went in between.
    void setBusy(bool nowBusy) override { busy = nowBusy; }
    void withdraw() override
    {
        calls << QStringLiteral("withdraw");
        announced = false;
    }

    QStringList calls;
    bool announced = false;
    bool busy = false;
};

// Returns null when the connection fails, so callers check the pointer first. A connected peer is
// not yet an admitted one: the server decides that in its event loop, and callers wait for
// peerOnline() or sawEnd().
std::unique_ptr<RawPeer> clientOf(ChatSide& server)
{
    auto peer = std::make_unique<RawPeer>();
    if (!peer->connectTo(server.listeningPort(), QHostAddress(QStringLiteral("127.0.0.1"))))
        return nullptr;
    return peer;
}

} // namespace

void TestServerAnnouncement::followsTheListeningPortAndTheAdmission()
{
    // Port 0: the system picks one, and the announcement names that one.
    ChatSide server(false, 0);
    server.start();
    QVERIFY(server.listeningPort() != 0);
    RecordingAnnouncer announcer;
    ServerAnnouncement announcement(server.session.server, announcer);
    announcement.start();
    QCOMPARE(announcer.calls, QStringList{QStringLiteral("announce %1 free").arg(server.listeningPort())});

    auto first = clientOf(server);
    QVERIFY(first);
    QTRY_VERIFY(server.peerOnline());
    // A plain QVERIFY on purpose: the flag has to be set already when peerOnline() is first seen
    // true.
    QVERIFY(announcer.busy);

    // A rival is turned away: the admission flips off and on inside that, and the
    // server stays busy.
    auto rival = clientOf(server);
    QVERIFY(rival);
    QTRY_VERIFY(rival->sawEnd());
    QVERIFY(announcer.busy);

    first->closeGracefully();
    QTRY_VERIFY(!server.peerOnline());
    QVERIFY(!announcer.busy);

    announcement.withdraw();
    QCOMPARE(announcer.calls.last(), QStringLiteral("withdraw"));
    // Withdrawn, the admission is no longer told.
    auto late = clientOf(server);
    QVERIFY(late);
    QTRY_VERIFY(server.peerOnline());
    // The flag was false at the withdrawal and a client is admitted now, so a setBusy(true) that
    // still got through would show here.
    QVERIFY(!announcer.busy);
    QCOMPARE(announcer.calls.size(), 2);
}

void TestServerAnnouncement::aServerThatDidNotStartIsNotAnnounced()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4));
    ChatSide server(false, occupant.serverPort());
    server.start();
    QCOMPARE(server.desktop.errors.size(), 1);

    RecordingAnnouncer announcer;
    ServerAnnouncement announcement(server.session.server, announcer);
    announcement.start();
    // Without an announce before it, the withdrawal must not reach the announcer either.
    announcement.withdraw();
    QVERIFY(announcer.calls.isEmpty());
}

void TestServerAnnouncement::goingAwayWithdraws()
{
    ChatSide server(false, 0);
    server.start();
    RecordingAnnouncer announcer;
    {
        ServerAnnouncement announcement(server.session.server, announcer);
        announcement.start();
        QVERIFY(announcer.announced);
    }
    QVERIFY(!announcer.announced);
    // The role no longer calls into the announcement that is gone.
    auto client = clientOf(server);
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    QVERIFY(!announcer.busy);
}

void TestServerAnnouncement::closingTheChatWindowWithdrawsAtOnce()
{
    DesktopServices desktop;
    desktop.setBeepHook([] {});
    Timestamps timestamps = fixedTimestamps();
    LoginSettings settings;
    settings.bConfirmed = true; // the server role, on a port the system picks
    FakeNameLookups names{FakeNameLookups::Loopback()};
    TfrmMain window(settings, desktop, timestamps);
    window.session().server.setNameLookups(names);
    window.show();
    RecordingAnnouncer announcer;
    // The announcement stays alive past close(), so the withdrawal checked below cannot come from
    // its destructor.
    const std::unique_ptr<ServerAnnouncement> announcement = announceWhileOpen(window, announcer);
    QCOMPARE(announcer.calls,
             QStringList{
                 QStringLiteral("announce %1 free").arg(window.session().server.tcpServer.listeningPort())});

    // Nothing waits between close() and the checks, so the withdrawal has to happen inside close()
    // itself.
    window.close();
    // Withdrawn as the window closes, while the program still runs: not only when the
    // program ends, and the daemon drops everything it announced anyway.
    QVERIFY(!announcer.announced);
    QCOMPARE(announcer.calls.last(), QStringLiteral("withdraw"));
}

void TestServerAnnouncement::txtRecord_data()
{
    QTest::addColumn<QList<QByteArray>>("items");
    QTest::addColumn<bool>("busy");

    // The first two rows feed the record this program writes to its own reader, which holds both
    // to one format.
    QTest::newRow("our record, free") << lan::txtRecord(false) << false;
    QTest::newRow("our record, busy") << lan::txtRecord(true) << true;
    QTest::newRow("no busy key") << QList<QByteArray>{"txtvers=1"} << false;
    QTest::newRow("empty record") << QList<QByteArray>{} << false;
    QTest::newRow("key in capitals") << QList<QByteArray>{"BUSY=1"} << true;
    QTest::newRow("key without a value") << QList<QByteArray>{"busy"} << false;
    QTest::newRow("the first of two counts") << QList<QByteArray>{"busy=0", "busy=1"} << false;
    QTest::newRow("a longer key is another key") << QList<QByteArray>{"busyness=1"} << false;
    QTest::newRow("a value other than 1") << QList<QByteArray>{"busy=yes"} << false;
}

void TestServerAnnouncement::txtRecord()
{
    QFETCH(QList<QByteArray>, items);
    QFETCH(bool, busy);
    QCOMPARE(lan::txtSaysBusy(items), busy);
}

void TestServerAnnouncement::instanceNameFitsOneLabel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");

    // The prefix takes 20 bytes in UTF-8: 5 for the Latin letters, 12 for the four Chinese
    // characters and 3 for the at sign with its spaces.
    QTest::newRow("a short host name") << QStringLiteral("pc-1") << QStringLiteral("Vexlo在线聊天 @ pc-1");
    // 20 bytes of prefix leave 43 for the host.
    QTest::newRow("a long host name is cut")
        << QString(63, QLatin1Char('h'))
        << QStringLiteral("Vexlo在线聊天 @ ") + QString(43, QLatin1Char('h'));
    // U+4E2D takes 3 bytes, so the 43 bytes left hold 14 of them. The label ends at 62 bytes
    // rather than splitting the fifteenth.
    QTest::newRow("never inside a character")
        << QString(20, QChar(0x4E2D)) << QStringLiteral("Vexlo在线聊天 @ ") + QString(14, QChar(0x4E2D));
    // Each emoji is 4 bytes in UTF-8 and two QChars. Ten of the eleven fill 40 of the 43 bytes,
    // and the last must go as a whole pair.
    QTest::newRow("never inside a surrogate pair")
        << QString::fromUtf8(
               "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
               "\U0001F600\U0001F600\U0001F600")
        << QStringLiteral("Vexlo在线聊天 @ ") +
               QString::fromUtf8("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
                                 "\U0001F600\U0001F600\U0001F600\U0001F600");
}

void TestServerAnnouncement::instanceNameFitsOneLabel()
{
    QFETCH(QString, host);
    QFETCH(QString, name);
    QCOMPARE(lan::instanceName(host), name);
    // A DNS label holds at most 63 bytes, so the encoded size is measured and not the number of
    // QChars.
    QVERIFY(lan::instanceName(host).toUtf8().size() <= 63);
}

QTEST_MAIN(TestServerAnnouncement)
#include "tst_serverannouncement.moc"
