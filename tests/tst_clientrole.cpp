#include "chat/cp936.h"
#include "chat/entries.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "support/systemfailures.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <memory>

// The client role over real loopback sockets, with a bare TCP server or a second copy
// as its server: the boxes of every failure to connect, what the server sends, and the
// silence around connecting and the server's departure.
class TestClientRole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failureShowsTheRoleBoxThenTheError_data();
    void failureShowsTheRoleBoxThenTheError();
    void showsWhatTheServerSendsAsABlock_data();
    void showsWhatTheServerSendsAsABlock();
    void serverLeavingInOrderShowsNothing();
    void busyServerRefusalArrivesAsABlock();
    void errorOnTheOpenConnectionShowsBothBoxesAndKeepsIt();
    void connectingEndsWhenTheSystemGivesUp_data();
    void connectingEndsWhenTheSystemGivesUp();
};

namespace {

const QString kRoleBox = QStringLiteral("连接服务端失败，可能是与服务端通讯端口不一致或是服务端不在线");

QStringList blockEvents(const QByteArray& header, const QByteArray& body)
{
    return {entryEvent(header), entryEvent(body), entryEvent(QByteArray()), QStringLiteral("beep")};
}

// A client connected to a bare server, with the server's end of the connection.
struct ConnectedClient
{
    explicit ConnectedClient(const QString& name = QStringLiteral("127.0.0.1"), qint32 portOffset = 0)
        : client(true, qint32(server.port()) + portOffset, name)
    {
        client.start();
    }

    // Waits for the connection; false when it did not come.
    bool waitForConnection()
    {
        if (!QTest::qWaitFor([this] { return server.hasConnection(); }))
            return false;
        peer = server.takeConnection();
        return QTest::qWaitFor([this] { return client.connected(); });
    }

    RawServer server;
    ChatSide client;
    std::unique_ptr<RawPeer> peer;
};

} // namespace

void TestClientRole::failureShowsTheRoleBoxThenTheError_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("error");
    // The program's line once both boxes are closed ("" for none); PORT stands for the port.
    QTest::addColumn<QString>("line");

    const QString pointer = QStringLiteral("右键单击聊天记录，选择“连接诊断…”查看详情。");
    const QString refused =
        QStringLiteral("^Asynchronous socket error %1$").arg(systemfailures::connectionRefused().code);
    QTest::newRow("nothing listening at the address")
        << QStringLiteral("127.0.0.1") << refused
        << QStringLiteral("无法连接 127.0.0.1 的端口 PORT：对方拒绝了连接，可能是服务端没有启动，或者双方的端口不一致。") +
               pointer;
    QTest::newRow("nothing listening at the name")
        << QStringLiteral("localhost") << refused
        << QStringLiteral("无法连接 localhost (127.0.0.1) 的端口 PORT：对方拒绝了连接，可能是服务端没有启动，"
                          "或者双方的端口不一致。") +
               pointer;
    // Nothing to find out about: the box says it all.
    QTest::newRow("empty server name") << QString() << QStringLiteral("^No address specified$") << QString();
    QTest::newRow("unknown host name")
        << QStringLiteral("no-such-host.invalid")
        << QStringLiteral("^Windows socket error: \\S.* \\(-?\\d+\\), on API 'ASync Lookup'$")
        << QStringLiteral("无法连接 no-such-host.invalid 的端口 PORT：") + QStringLiteral("(.*)") + pointer;
}

void TestClientRole::failureShowsTheRoleBoxThenTheError()
{
    QFETCH(QString, server);
    QFETCH(QString, error);
    QFETCH(QString, line);
    if (server.endsWith(QLatin1String(".invalid")) && qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_RESOLVER"))
        QSKIP("looking the name up would ask this machine's name server; run through ctest");

    const quint16 port = unusedPort();
    ChatSide client(true, port, server);
    // The line waits until both boxes are closed.
    client.desktop.onBox = [&client] { QCOMPARE(client.log.entries.size(), 0); };
    client.start();
    const int events = line.isEmpty() ? 2 : 3;
    QTRY_COMPARE(client.desktop.events.size(), events);
    QCOMPARE(client.desktop.events.at(0), QStringLiteral("notice: ") + kRoleBox);
    QVERIFY2(QRegularExpression(error).match(client.desktop.errors.value(0)).hasMatch(),
             qPrintable(client.desktop.errors.value(0)));
    if (!line.isEmpty()) {
        QCOMPARE(client.log.entries.size(), 1);
        QCOMPARE(client.log.origins.value(0), EntryOrigin::Program);
        const QString expected = line.replace(QStringLiteral("PORT"), QString::number(port));
        const QString shown = entryText(client.log.entries.value(0));
        if (server.endsWith(QLatin1String(".invalid")))
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(shown).hasMatch(),
                     qPrintable(shown));
        else
            QCOMPARE(shown, expected);
    }

    // Nothing retries, and nothing can be sent.
    QVERIFY(!client.connected());
    QVERIFY(!client.session.Send("anyone?"));
    QCOMPARE(client.log.entries.last(), entries::notConnectedToServer());
    QCOMPARE(client.desktop.events.size(), events + 1);
}

void TestClientRole::showsWhatTheServerSendsAsABlock_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint32>("portOffset");

    QTest::newRow("server by address") << QStringLiteral("127.0.0.1") << 0;
    QTest::newRow("server by name") << QStringLiteral("localhost") << 0;
    QTest::newRow("port plus 65536") << QStringLiteral("127.0.0.1") << 65536;
    QTest::newRow("port minus 65536") << QStringLiteral("127.0.0.1") << -65536;
}

void TestClientRole::showsWhatTheServerSendsAsABlock()
{
    QFETCH(QString, name);
    QFETCH(qint32, portOffset);

    ConnectedClient fixture(name, portOffset);
    QVERIFY(fixture.waitForConnection());
    // Connecting shows nothing.
    QCOMPARE(fixture.client.desktop.events, QStringList());

    const QByteArray text = cp936::encode(u"你好\r\n第二行");
    fixture.peer->send(text);
    QTRY_COMPARE(fixture.client.desktop.events.size(), 4);
    QCOMPARE(fixture.client.desktop.events, blockEvents(entries::receivedByClientHeader(kFixedT), text));
    QCOMPARE(fixture.client.log.text, entries::receivedByClientHeader(kFixedT) + "\r\n" + text + "\r\n\r\n");
}

void TestClientRole::serverLeavingInOrderShowsNothing()
{
    ConnectedClient fixture;
    QVERIFY(fixture.waitForConnection());

    fixture.peer->closeGracefully();
    QTRY_VERIFY(!fixture.client.connected());
    QCOMPARE(fixture.client.desktop.events, QStringList());

    // The next send is not taken for sent: the log says why and the caller keeps the text.
    QVERIFY(!fixture.client.session.Send("hello?"));
    QCOMPARE(fixture.client.desktop.events, QStringList{entryEvent(entries::notConnectedToServer())});
}

void TestClientRole::busyServerRefusalArrivesAsABlock()
{
    ChatSide server(false, 0);
    server.start();
    RawPeer admitted;
    QVERIFY(admitted.connectTo(server.listeningPort()));
    QTRY_VERIFY(server.peerOnline());

    ChatSide client(true, server.listeningPort(), QStringLiteral("127.0.0.1"));
    client.start();
    QTRY_COMPARE(client.desktop.events.size(), 4);
    QCOMPARE(client.desktop.events,
             blockEvents(entries::receivedByClientHeader(kFixedT), entries::refusalText()));
    // Then the connection ends without a word.
    QTRY_COMPARE(server.log.entries.last(), entries::clientGone("localhost", "127.0.0.1"));
    QTRY_VERIFY(!client.connected());
    QCOMPARE(client.desktop.events.size(), 4);
    QVERIFY(!client.session.Send("let me in"));
    QVERIFY(server.peerOnline());
}

void TestClientRole::errorOnTheOpenConnectionShowsBothBoxesAndKeepsIt()
{
    ConnectedClient fixture;
    QVERIFY(fixture.waitForConnection());
    auto* socket = fixture.client.session.client.tcpClient.connection()->findChild<QTcpSocket*>();
    QVERIFY(socket);

    // Qt reports a reset as the server's close, so an error that reaches an open
    // connection (the network went down) is raised by hand, as the socket raises it.
    emit socket->errorOccurred(QAbstractSocket::NetworkError);
    QTRY_COMPARE(fixture.client.desktop.events,
                 (QStringList{QStringLiteral("notice: ") + kRoleBox,
                              QStringLiteral("error: Asynchronous socket error %1")
                                  .arg(systemfailures::networkDown().code)}));

    // The socket is still connected, and so is the client.
    QVERIFY(fixture.client.connected());
    QVERIFY(fixture.client.session.Send("still there?"));
    QTRY_COMPARE(fixture.peer->received, QByteArray("still there?"));
    fixture.peer->send("yes");
    QTRY_COMPARE(joinedBodies(fixture.client.log.entries, entries::receivedByClientHeader(kFixedT)),
                 QByteArray("yes"));
}

void TestClientRole::initTestCase()
{
    QVERIFY2(loopbackIsNamedLocalhost(), kLoopbackNameProblem);
}

void TestClientRole::connectingEndsWhenTheSystemGivesUp_data()
{
    QTest::addColumn<int>("synRetries");
    QTest::addColumn<int>("ms");

    QTest::newRow("Linux's default: about two minutes") << 6 << 127000;
    QTest::newRow("two retries") << 2 << 7000;
    QTest::newRow("none") << 0 << 1000;
    QTest::newRow("the wait stops growing at two minutes") << 8 << 367000;
    QTest::newRow("a setting below zero counts as none") << -1 << 1000;
}

// Where the server's computer drops the connection, the system gives up after its SYN
// retries; Qt would start over, so the connector ends the attempt at that time (the end
// to end scenario connection_check.py drops one for real).
void TestClientRole::connectingEndsWhenTheSystemGivesUp()
{
    QFETCH(int, synRetries);
    QFETCH(int, ms);
    QCOMPARE(systemConnectTimeoutMs(synRetries), ms);
}

QTEST_GUILESS_MAIN(TestClientRole)
#include "tst_clientrole.moc"
