#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/errors.h"
#include "support/baresocket.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "support/systemfailures.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <memory>

// The server role over real loopback sockets, with bare TCP peers as its clients: who
// is admitted and who is turned away, what the log and the beeps say about it, what a
// rival receives, and how the role starts or fails to.
class TestServerRole : public QObject
{
    Q_OBJECT

private slots:
    void admitsOneClientAtATime_data();
    void admitsOneClientAtATime();
    void rivalThatSpeaksFirstStillGetsTheWholeRefusal();
    void peerNamesAreConfirmedBeforeTheyAreShown();
    void showsWhatTheClientSendsAsABlock();
    void takesNothingWhileTheLogIsBehind();
    void clientKilledWithAResetIsGone();
    void closingDropsTheClientSilently();

    void portInUseIsReportedAndNothingIsLogged();
    void listensOnTheLow16BitsOfThePort_data();
    void listensOnTheLow16BitsOfThePort();

    void descriptorsAreFreedAfterManyRivals();
};

namespace {

const QHostAddress kLocalhost(QStringLiteral("127.0.0.1"));
const QHostAddress kNameless(QStringLiteral("127.0.0.2"));

// A peer on a plain system socket, for what Qt's sockets do not tell apart: whether
// a connection ended in order or was reset.
class BarePeer
{
public:
    explicit BarePeer(quint16 port) : m_socket(port) {}

    bool isConnected() const { return m_socket.isConnected(); }
    void send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        const QDeadlineTimer deadline(5000);
        while (sent < bytes.size() && !deadline.hasExpired()) {
            const qsizetype n = m_socket.sendSome(bytes.constData() + sent, bytes.size() - sent);
            if (n > 0)
                sent += n;
            else if (n == 0)
                QCoreApplication::processEvents();
            else
                break;
        }
    }
    // Reads, letting the program run meanwhile, until the connection ends or five
    // seconds pass; returns whether it ended.
    bool receiveUntilEnd()
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char buffer[4096];
            qsizetype n = 0;
            switch (m_socket.receiveSome(buffer, sizeof buffer, n)) {
            case BareSocket::Received::Bytes:
                m_received.append(buffer, n);
                break;
            case BareSocket::Received::WouldBlock:
                break;
            case BareSocket::Received::Ended:
                m_end = QStringLiteral("orderly end");
                return true;
            case BareSocket::Received::Failed:
                m_end = m_socket.failure();
                return true;
            }
        }
        return false;
    }
    QByteArray received() const { return m_received; }
    QString endedWith() const { return m_end; }

private:
    BareSocket m_socket;
    QByteArray m_received;
    QString m_end;
};

} // namespace

void TestServerRole::admitsOneClientAtATime_data()
{
    QTest::addColumn<QHostAddress>("from");
    QTest::addColumn<QByteArray>("host");

    QTest::newRow("peers from a named address") << kLocalhost << QByteArray("localhost");
    QTest::newRow("peers from an address without a name") << kNameless << QByteArray();
}

void TestServerRole::admitsOneClientAtATime()
{
    QFETCH(QHostAddress, from);
    QFETCH(QByteArray, host);
    const QByteArray address = from.toString().toLatin1();

    ChatSide server(false, 0);
    server.start();
    QVERIFY(server.listeningPort() != 0);
    // Port 0: the system has picked one, and the log says which.
    const QByteArray picked = entries::systemChosePort(server.listeningPort());
    QCOMPARE(server.log.entries, (QList<QByteArray>{entries::serverStarted(), picked}));

    // The first client is admitted with one entry and one beep (the entry comes once
    // the client's name is known).
    auto first = connectedPeer(server.listeningPort(), from);
    QVERIFY(first);
    QTRY_VERIFY(server.peerOnline());
    QTRY_COMPARE(server.desktop.events,
                 (QStringList{entryEvent(entries::serverStarted()), entryEvent(picked),
                              entryEvent(entries::clientAdmitted(host, address)), QStringLiteral("beep")}));

    // A rival gets the refusal text, exactly, and then the end of its connection. The
    // log names it twice, and the departure's beep comes before the refusal's.
    qsizetype seen = server.desktop.events.size();
    auto rival = connectedPeer(server.listeningPort(), from);
    QVERIFY(rival);
    QTRY_VERIFY(rival->sawEnd());
    QCOMPARE(rival->received.toHex(' '), entries::refusalText().toHex(' '));
    QTRY_COMPARE(server.desktop.events.mid(seen), (QStringList{entryEvent(entries::clientRefused(host, address)),
                                                           entryEvent(entries::clientGone(host, address)),
                                                           QStringLiteral("beep"), QStringLiteral("beep")}));

    // The first client is still the one admitted: what it sends is shown, and what the
    // server sends reaches it.
    QVERIFY(server.peerOnline());
    QVERIFY(!first->sawEnd());
    first->send("still here");
    QTRY_COMPARE(joinedBodies(server.log.entries, entries::receivedByServerHeader(kFixedT, host)),
                 QByteArray("still here"));
    QVERIFY(server.session.Send("welcome back"));
    QTRY_COMPARE(first->received, QByteArray("welcome back"));

    // Its departure is logged, and the next client is admitted.
    seen = server.desktop.events.size();
    first->closeGracefully();
    QTRY_VERIFY(!server.peerOnline());
    QTRY_COMPARE(server.desktop.events.mid(seen),
                 (QStringList{entryEvent(entries::clientGone(host, address)), QStringLiteral("beep")}));
    auto next = connectedPeer(server.listeningPort(), from);
    QVERIFY(next);
    QTRY_VERIFY(server.peerOnline());
    QTRY_COMPARE(server.log.entries.last(), entries::clientAdmitted(host, address));
    QVERIFY(server.desktop.errors.isEmpty());
}

void TestServerRole::rivalThatSpeaksFirstStillGetsTheWholeRefusal()
{
    ChatSide server(false, 0);
    server.start();
    auto first = connectedPeer(server.listeningPort());
    QVERIFY(first);
    QTRY_VERIFY(server.peerOnline());

    // The rival talks at once, so its text is still unread at the server when the server
    // turns it away. A connection closed with unread text is reset instead of ended,
    // and many systems throw away whatever the peer has not read yet when the reset
    // comes: the refusal would be lost. The rival must see the refusal, then an orderly
    // end.
    BarePeer rival(server.listeningPort());
    QVERIFY(rival.isConnected());
    rival.send(QByteArray(64 * 1024, 'x'));
    QVERIFY(rival.receiveUntilEnd());
    QCOMPARE(rival.received().toHex(' '), entries::refusalText().toHex(' '));
    QCOMPARE(rival.endedWith(), QStringLiteral("orderly end"));

    QTRY_COMPARE(server.log.entries.last(), entries::clientGone("localhost", "127.0.0.1"));
    QVERIFY(server.peerOnline());
    QCOMPARE(blockCount(server.log.entries, entries::receivedByServerHeader(kFixedT, "localhost")), 0);
}

void TestServerRole::peerNamesAreConfirmedBeforeTheyAreShown()
{
    // 127.0.0.1 claims a name that resolves elsewhere, 127.0.0.2 one that resolves back.
    ChatSide server(false, 0);
    server.names.reverseNames = {{kLocalhost.toString(), QStringLiteral("bank.example")},
                                 {kNameless.toString(), QStringLiteral("pc2.lan")}};
    server.names.forwardNames = {{QStringLiteral("bank.example"), {QHostAddress(QStringLiteral("192.0.2.1"))}},
                                 {QStringLiteral("pc2.lan"), {kNameless}}};
    server.start();

    auto spoofing = connectedPeer(server.listeningPort(), kLocalhost);
    QVERIFY(spoofing);
    QTRY_VERIFY(server.peerOnline());
    spoofing->send("hi");
    QTRY_COMPARE(joinedBodies(server.log.entries, entries::receivedByServerHeader(kFixedT, "")),
                 QByteArray("hi"));

    auto named = connectedPeer(server.listeningPort(), kNameless);
    QVERIFY(named);
    QTRY_VERIFY(named->sawEnd());
    QTRY_COMPARE(server.log.entries.mid(2),
                 (QList<QByteArray>{entries::clientAdmitted("", "127.0.0.1"),
                                    entries::receivedByServerHeader(kFixedT, ""), "hi", "",
                                    entries::clientRefused("pc2.lan", "127.0.0.2"),
                                    entries::clientGone("pc2.lan", "127.0.0.2")}));
}

void TestServerRole::showsWhatTheClientSendsAsABlock()
{
    ChatSide server(false, 0);
    server.start();
    auto client = connectedPeer(server.listeningPort());
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    QTRY_VERIFY(server.logSettled());

    const QByteArray text = cp936::encode(u"你好\r\n第二行");
    const qsizetype seen = server.desktop.events.size();
    client->send(text);
    QTRY_COMPARE(server.desktop.events.size(), seen + 4);
    QCOMPARE(server.desktop.events.mid(seen),
             (QStringList{entryEvent(entries::receivedByServerHeader(kFixedT, "localhost")), entryEvent(text),
                          entryEvent(QByteArray()), QStringLiteral("beep")}));
    QVERIFY(server.log.text.endsWith("\r\n" + text + "\r\n\r\n"));
}

void TestServerRole::takesNothingWhileTheLogIsBehind()
{
    ChatSide server(false, 0);
    server.start();
    auto client = connectedPeer(server.listeningPort());
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    QTRY_VERIFY(server.logSettled());

    // The window has more to show than it takes: what the client sends waits.
    server.log.backlog = ChatLog::kMostUnshownBytes;
    const qsizetype seen = server.log.entries.size();
    client->send("hello");
    const int asked = server.log.askedForBacklog;
    QTRY_VERIFY(server.log.askedForBacklog >= asked + 3); // asked again, and refused each time
    QCOMPARE(server.log.entries.size(), seen);

    // Caught up: all of it comes, as one read.
    server.log.backlog = 0;
    QTRY_COMPARE(server.log.entries.size(), seen + 3);
    QCOMPARE(server.log.entries.at(seen + 1), QByteArray("hello"));
}

void TestServerRole::clientKilledWithAResetIsGone()
{
    ChatSide server(false, 0);
    server.start();
    auto client = connectedPeer(server.listeningPort());
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());

    // A crashed client's system resets the connection: the client is gone like one
    // that left in order, and the server admits the next one.
    client->reset();
    QTRY_VERIFY(!server.peerOnline());
    QTRY_COMPARE(server.log.entries.last(), entries::clientGone("localhost", "127.0.0.1"));
    QCOMPARE(server.desktop.events.last(), QStringLiteral("beep"));

    auto next = connectedPeer(server.listeningPort());
    QVERIFY(next);
    QTRY_VERIFY(server.peerOnline());
    QTRY_COMPARE(server.log.entries.last(), entries::clientAdmitted("localhost", "127.0.0.1"));
    QVERIFY(next->received.isEmpty());
}

void TestServerRole::closingDropsTheClientSilently()
{
    ChatSide server(false, 0);
    server.start();
    auto client = connectedPeer(server.listeningPort());
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
    QTRY_VERIFY(server.logSettled());
    QVERIFY(server.session.Send("last words"));

    const QStringList before = server.desktop.events;
    server.session.Close();
    QTRY_VERIFY(client->sawEnd());
    QCOMPARE(client->received, QByteArray("last words"));
    QCOMPARE(server.desktop.events, before);
    QVERIFY(!server.session.server.tcpServer.isActive());
}

void TestServerRole::portInUseIsReportedAndNothingIsLogged()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));

    ChatSide server(false, other.serverPort());
    server.start();
    QCOMPARE(server.desktop.errors.size(), 1);
    const SystemFailure inUse = systemfailures::addressInUse();
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: %1 \\(%2\\), on API '(bind|listen)'$")
                                    .arg(QRegularExpression::escape(inUse.wordsOr(QStringLiteral("The bound address is already in use"))),
                                         QString::number(inUse.code)))
                 .match(server.desktop.errors.first())
                 .hasMatch(),
             qPrintable(server.desktop.errors.first()));
    QVERIFY(server.log.entries.isEmpty());
    QVERIFY(!server.session.server.tcpServer.isActive());
}

void TestServerRole::listensOnTheLow16BitsOfThePort_data()
{
    QTest::addColumn<bool>("systemPicks"); // the low 16 bits are 0
    QTest::addColumn<qint32>("offset");

    QTest::newRow("port plus 65536") << false << 65536;
    QTest::newRow("port minus 65536") << false << -65536;
    QTest::newRow("port plus 7 * 65536") << false << 7 * 65536;
    QTest::newRow("65536: the system picks") << true << 65536;
    QTest::newRow("minus 65536: the system picks") << true << -65536;
    QTest::newRow("0: the system picks") << true << 0;
}

void TestServerRole::listensOnTheLow16BitsOfThePort()
{
    QFETCH(bool, systemPicks);
    QFETCH(qint32, offset);

    const quint16 port = systemPicks ? 0 : unusedPort();
    ChatSide server(false, qint32(port) + offset);
    server.start();
    QCOMPARE(server.desktop.errors, QStringList());
    const quint16 listening = server.listeningPort();
    QVERIFY(systemPicks ? listening != 0 : listening == port);
    // The start's entry as it always was; after it, where the system picked the port,
    // which one it gave.
    QList<QByteArray> logged{entries::serverStarted()};
    if (systemPicks)
        logged << entries::systemChosePort(listening);
    QCOMPARE(server.log.entries, logged);
    auto client = connectedPeer(listening);
    QVERIFY(client);
    QTRY_VERIFY(server.peerOnline());
}

void TestServerRole::descriptorsAreFreedAfterManyRivals()
{
    ChatSide server(false, 0);
    server.start();
    const int baseline = openDescriptorCount();

    auto first = connectedPeer(server.listeningPort());
    QVERIFY(first);
    QTRY_VERIFY(server.peerOnline());
    for (int i = 0; i < 40; ++i) {
        auto rival = connectedPeer(server.listeningPort());
        QVERIFY(rival);
        if (i % 2)
            rival->send("let me in");
        QTRY_VERIFY(rival->sawEnd());
        QCOMPARE(rival->received, entries::refusalText());
    }
    first->closeGracefully();
    QTRY_VERIFY(!server.peerOnline());
    first.reset();

    // Every accepted socket is freed some time after its end.
    QTRY_COMPARE(openDescriptorCount(), baseline);
    QCOMPARE(server.desktop.beeps(), 2 + 40 * 2);
}

QTEST_GUILESS_MAIN(TestServerRole)
#include "tst_serverrole.moc"
