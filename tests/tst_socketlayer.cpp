#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/systemerror.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "support/recorders.h"

#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

// What the roles rely on from the socket layer beyond the plain paths: how system
// errors are written, and how an error on an open connection meets a modal error box
// while the connection ends or is closed behind it.
class TestSocketLayer : public QObject
{
    Q_OBJECT

private slots:
    void systemErrorsAreWrittenWithTheirCodes_data();
    void systemErrorsAreWrittenWithTheirCodes();
    void lookupErrorsAreWrittenWithTheResolversCodes_data();
    void lookupErrorsAreWrittenWithTheResolversCodes();

    void closedConnectionRaisesNoMoreNotifications();
    void errorOnAnOpenConnectionIsShownAndTheClientStays();
    void clientLeavingBehindTheErrorBoxIsReportedAfterIt();
    void closingBehindTheErrorBoxFreesTheConnectionSafely();
};

namespace {

// A server with one admitted bare client.
struct AdmittedClient
{
    AdmittedClient()
    {
        server.start();
        if (client.connectTo(server.listeningPort()))
            QTRY_VERIFY(server.peerOnline() && server.logSettled());
    }

    TcpConnection* connection() const { return server.session.server.peer().peerSocket; }
    QTcpSocket* socket() const { return connection() ? connection()->findChild<QTcpSocket*>() : nullptr; }

    ChatSide server{false, 0};
    RawPeer client;
};

} // namespace

void TestSocketLayer::systemErrorsAreWrittenWithTheirCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<QString>("message");

    using E = QAbstractSocket;
    QTest::newRow("refused") << E::ConnectionRefusedError << QStringLiteral("Connection refused")
                             << QStringLiteral(
                                    "Windows socket error: Connection refused (111), on API 'connect'");
    QTest::newRow("address in use")
        << E::AddressInUseError << QStringLiteral("The bound address is already in use")
        << QStringLiteral("Windows socket error: Address already in use (98), on API 'connect'");
    QTest::newRow("timed out, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Connection timed out")
        << QStringLiteral("Windows socket error: Connection timed out (110), on API 'connect'");
    QTest::newRow("host unreachable, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Host unreachable")
        << QStringLiteral("Windows socket error: No route to host (113), on API 'connect'");
    QTest::newRow("network unreachable, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Network unreachable")
        << QStringLiteral("Windows socket error: Network is unreachable (101), on API 'connect'");
}

void TestSocketLayer::systemErrorsAreWrittenWithTheirCodes()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, qtText);
    QFETCH(QString, message);

    QCOMPARE(socketCallError(systemErrorFor(error, qtText), "connect").message(), message);
}

void TestSocketLayer::lookupErrorsAreWrittenWithTheResolversCodes_data()
{
    QTest::addColumn<QHostInfo::HostInfoError>("error");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such name") << QHostInfo::HostNotFound << QStringLiteral("Host not found")
                                  << QStringLiteral(
                                         "Windows socket error: Name or service not known (-2), on API "
                                         "'ASync Lookup'");
    QTest::newRow("name server did not answer")
        << QHostInfo::UnknownError << QStringLiteral("Temporary failure in name resolution")
        << QStringLiteral(
               "Windows socket error: Temporary failure in name resolution (-3), on API 'ASync Lookup'");
    QTest::newRow("failure Qt has no words for")
        << QHostInfo::UnknownError << QStringLiteral("Unknown error")
        << QStringLiteral("Windows socket error: Non-recoverable failure in name resolution (-4), on API "
                          "'ASync Lookup'");
}

void TestSocketLayer::lookupErrorsAreWrittenWithTheResolversCodes()
{
    QFETCH(QHostInfo::HostInfoError, error);
    QFETCH(QString, qtText);
    QFETCH(QString, message);

    QCOMPARE(socketCallError(lookupErrorFor(error, qtText), "ASync Lookup").message(), message);
}

void TestSocketLayer::closedConnectionRaisesNoMoreNotifications()
{
    AdmittedClient fixture;
    QTcpSocket* socket = fixture.socket();
    QVERIFY(socket);
    const QStringList before = fixture.server.desktop.events;

    // The client's text and its end have arrived, and their notifications wait in the
    // queue, when the server closes: none of them may run.
    fixture.client.send("too late");
    fixture.client.closeGracefully();
    QVERIFY(socket->waitForDisconnected(5000));
    fixture.server.session.Close();
    QTRY_VERIFY(!fixture.connection());
    QCOMPARE(fixture.server.desktop.events, before);
}

// Qt reports a reset or a broken pipe as the peer's close, so the errors that do reach
// an open connection (a network that went down, a timeout) are raised here by hand,
// the way the socket itself raises them.

void TestSocketLayer::errorOnAnOpenConnectionIsShownAndTheClientStays()
{
    AdmittedClient fixture;
    QVERIFY(fixture.socket());
    const qsizetype seen = fixture.server.desktop.events.size();

    emit fixture.socket()->errorOccurred(QAbstractSocket::NetworkError);
    QTRY_COMPARE(fixture.server.desktop.errors, QStringList{QStringLiteral("Asynchronous socket error 100")});

    // The socket is still connected: the client stays admitted and keeps talking.
    QVERIFY(fixture.server.peerOnline());
    fixture.client.send("hello");
    QTRY_COMPARE(
        joinedBodies(fixture.server.log.entries, entries::receivedByServerHeader(kFixedT, "localhost")),
        QByteArray("hello"));
    QCOMPARE(fixture.server.desktop.events.at(seen), QStringLiteral("error: Asynchronous socket error 100"));
}

void TestSocketLayer::clientLeavingBehindTheErrorBoxIsReportedAfterIt()
{
    AdmittedClient fixture;
    QVERIFY(fixture.socket());
    const qsizetype seen = fixture.server.desktop.events.size();

    // While the error box is up the client leaves; its departure is logged once the box
    // has been closed, not inside it.
    fixture.server.desktop.onBox = [&] {
        fixture.server.desktop.onBox = nullptr;
        QPointer<QTcpSocket> socket = fixture.socket();
        fixture.client.closeGracefully();
        QVERIFY(runModalLoopUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(fixture.server.log.entries.last(), entries::clientAdmitted("localhost", "127.0.0.1"));
    };
    emit fixture.socket()->errorOccurred(QAbstractSocket::NetworkError);
    QTRY_VERIFY(!fixture.server.peerOnline());
    QCOMPARE(
        fixture.server.desktop.events.mid(seen),
        (QStringList{QStringLiteral("error: Asynchronous socket error 100"),
                     entryEvent(entries::clientGone("localhost", "127.0.0.1")), QStringLiteral("beep")}));
    QTRY_VERIFY(!fixture.connection());

    RawPeer next;
    QVERIFY(next.connectTo(fixture.server.listeningPort()));
    QTRY_VERIFY(fixture.server.peerOnline());
}

void TestSocketLayer::closingBehindTheErrorBoxFreesTheConnectionSafely()
{
    AdmittedClient fixture;
    QVERIFY(fixture.socket());
    const QPointer<TcpConnection> connection = fixture.connection();
    const QStringList before = fixture.server.desktop.events;

    // The server is closed while the error box of one of its connections is up, and the
    // connection's socket finishes closing before the box goes: the connection must
    // outlive the error notification that holds it.
    fixture.server.desktop.onBox = [&] {
        fixture.server.desktop.onBox = nullptr;
        QPointer<QTcpSocket> socket = fixture.socket();
        fixture.server.session.Close();
        QVERIFY(runModalLoopUntil(
            [&] { return !socket || socket->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(fixture.client.sawEnd());
    };
    emit fixture.socket()->errorOccurred(QAbstractSocket::NetworkError);
    QTRY_VERIFY(!connection);
    QCOMPARE(fixture.server.desktop.events,
             before + QStringList{QStringLiteral("error: Asynchronous socket error 100")});
}

QTEST_GUILESS_MAIN(TestSocketLayer)
#include "tst_socketlayer.moc"
