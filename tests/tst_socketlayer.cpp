#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/systemerror.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "support/systemfailures.h"

#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(SystemFailure)

// What the roles rely on from the socket layer beyond the plain paths: how system
// errors are written, and how an error on an open connection meets a modal error box
// while the connection ends or is closed behind it.
class TestSocketLayer : public QObject
{
    Q_OBJECT

private slots:
    void systemErrorsAreWrittenWithTheirCodes_data();
    void systemErrorsAreWrittenWithTheirCodes();
    void systemWordsAreQuotedWithoutTheirEnd();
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

namespace {

QString callError(const SystemFailure& failure, const QString& qtText, const char* api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(failure.wordsOr(qtText), QString::number(failure.code), QLatin1String(api));
}

QString asynchronousError(const SystemFailure& failure)
{
    return QStringLiteral("Asynchronous socket error %1").arg(failure.code);
}

} // namespace

void TestSocketLayer::systemErrorsAreWrittenWithTheirCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<SystemFailure>("failure");

    using E = QAbstractSocket;
    namespace is = systemfailures;
    QTest::newRow("refused") << E::ConnectionRefusedError << QStringLiteral("Connection refused")
                             << is::connectionRefused();
    QTest::newRow("address in use") << E::AddressInUseError << QStringLiteral("The bound address is already in use")
                                    << is::addressInUse();
    QTest::newRow("timed out, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Connection timed out") << is::timedOut();
    QTest::newRow("host unreachable, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Host unreachable") << is::hostUnreachable();
    QTest::newRow("network unreachable, told apart by Qt's text")
        << E::NetworkError << QStringLiteral("Network unreachable") << is::networkUnreachable();
    QTest::newRow("what Qt names no further") << E::NetworkError << QStringLiteral("Network error")
                                              << is::networkDown();
}

void TestSocketLayer::systemErrorsAreWrittenWithTheirCodes()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, qtText);
    QFETCH(SystemFailure, failure);

    QCOMPARE(socketCallError(systemErrorFor(error, qtText), "connect").message(),
             callError(failure, qtText, "connect"));
}

void TestSocketLayer::systemWordsAreQuotedWithoutTheirEnd()
{
    // The words the system has for a refused connection, as a message quotes them: no
    // full stop or line break of the system's own before " (code)".
    const QString words = systemText(systemfailures::connectionRefused().code);
    QVERIFY(!words.isEmpty());
    QVERIFY2(!words.back().isSpace() && !words.endsWith(u'.') && !words.endsWith(u'。'), qPrintable(words));
}

void TestSocketLayer::lookupErrorsAreWrittenWithTheResolversCodes_data()
{
    QTest::addColumn<QHostInfo::HostInfoError>("error");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<SystemFailure>("failure");

    QTest::newRow("no such name") << QHostInfo::HostNotFound << QStringLiteral("Host not found")
                                  << systemfailures::noSuchName();
    QTest::newRow("name server did not answer") << QHostInfo::UnknownError
                                                << systemfailures::nameServerSilentQtText()
                                                << systemfailures::nameServerSilent();
    QTest::newRow("failure Qt has no words for")
        << QHostInfo::UnknownError << QStringLiteral("Unknown error") << systemfailures::lookupFailed();
}

void TestSocketLayer::lookupErrorsAreWrittenWithTheResolversCodes()
{
    QFETCH(QHostInfo::HostInfoError, error);
    QFETCH(QString, qtText);
    QFETCH(SystemFailure, failure);

    QCOMPARE(socketCallError(lookupErrorFor(error, qtText), "ASync Lookup").message(),
             callError(failure, qtText, "ASync Lookup"));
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
    QTRY_COMPARE(fixture.server.desktop.errors, QStringList{asynchronousError(systemfailures::networkDown())});

    // The socket is still connected: the client stays admitted and keeps talking.
    QVERIFY(fixture.server.peerOnline());
    fixture.client.send("hello");
    QTRY_COMPARE(
        joinedBodies(fixture.server.log.entries, entries::receivedByServerHeader(kFixedT, "localhost")),
        QByteArray("hello"));
    QCOMPARE(fixture.server.desktop.events.at(seen), QStringLiteral("error: ") + asynchronousError(systemfailures::networkDown()));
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
        (QStringList{QStringLiteral("error: ") + asynchronousError(systemfailures::networkDown()),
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
             before + QStringList{QStringLiteral("error: ") + asynchronousError(systemfailures::networkDown())});
}

QTEST_GUILESS_MAIN(TestSocketLayer)
#include "tst_socketlayer.moc"
