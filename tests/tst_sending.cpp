/*
 * Runs chat sessions over loopback sockets and compares the logs and the wire with the bytes given
 * to Send(). TwoCopies joins a server and a client; CopyAndBarePeer puts a plain socket at one
 * end, so that a test can read raw bytes or send half a character. Both start their copies in the
 * constructor, and waitForConnection() has to succeed before a test sends or notes the state of a
 * log. A message is logged as a header, a body and an empty entry; one text may arrive as several
 * such blocks, so receivers are checked through joinedBodies().
 */
#include "chat/cp936.h"
#include "chat/entries.h"
#include "support/chatside.h"
#include "support/rawpeer.h"
#include "support/recorders.h"

#include <QTest>
#include <memory>

// Sending between two copies, and to bare peers, over real loopback sockets: what goes
// on the wire, what each side's log shows, long and split texts, and the refusal to
// pretend a text was sent when there is no one to take it.
class TestSending : public QObject
{
    Q_OBJECT

private slots:
    void messageArrivesAsTyped_data();
    void messageArrivesAsTyped();
    void emptyInputSendsNothingAndEchoesAnEmptyBlock_data();
    void emptyInputSendsNothingAndEchoesAnEmptyBlock();
    void megabyteArrivesCompleteAndInOrder();
    void closingRightAfterSendingStillDeliversEverything_data();
    void closingRightAfterSendingStillDeliversEverything();
    void characterSplitAcrossReadsIsShownWhole_data();
    void characterSplitAcrossReadsIsShownWhole();
    void halfCharacterLeftAtTheEndIsShown();
    void nothingIsSentWhenNoOneCanTakeIt_data();
    void nothingIsSentWhenNoOneCanTakeIt();
    void everyEntrySaysWhoWroteIt();
};

namespace {

// The headers carry a fixed time, so whole entries can be compared byte for byte. They also tell
// own messages from received ones when blocks are counted or joined.
const QByteArray kOwnHeader = entries::ownMessageHeader(kFixedT);
const QByteArray kServerHeader = entries::receivedByServerHeader(kFixedT, "localhost");
const QByteArray kClientHeader = entries::receivedByClientHeader(kFixedT);

// Two copies of the program talking to each other.
struct TwoCopies
{
    // The server asks for port 0 and the system chooses one, so the number is known only after
    // server.start(). The client is built with 0 and must get the real port before it starts.
    TwoCopies() : client(true, 0, QStringLiteral("127.0.0.1"))
    {
        server.start();
        client.settings.iPort = server.listeningPort();
        client.start();
    }

    bool waitForConnection()
    {
        // One end can see the connection before the other, so both are asked. Waiting for the
        // server's log as well keeps entries about the arrival out of what a test measures next.
        return QTest::qWaitFor(
            [this] { return server.peerOnline() && client.connected() && server.logSettled(); });
    }

    ChatSide server{false, 0};
    ChatSide client;
};

// One copy of the program with a bare peer on the other end.
struct CopyAndBarePeer
{
    // In client mode the initialiser of copy reads the port of rawServer, so rawServer has to be
    // declared first. In server mode port 0 lets the system choose.
    explicit CopyAndBarePeer(bool clientMode)
        : copy(clientMode, clientMode ? rawServer.port() : 0, QStringLiteral("127.0.0.1"))
    {
        copy.start();
    }

    bool waitForConnection()
    {
        if (copy.settings.bClientMode) {
            if (!QTest::qWaitFor([this] { return rawServer.hasConnection(); }))
                return false;
            peer = rawServer.takeConnection();
            // The listening end can have the connection before the copy knows of it, so the copy
            // is waited for separately.
            return QTest::qWaitFor([this] { return copy.connected(); });
        }
        peer = std::make_unique<RawPeer>();
        return peer->connectTo(copy.listeningPort()) &&
               QTest::qWaitFor([this] { return copy.peerOnline() && copy.logSettled(); });
    }

    // The header the copy writes above text that comes from the peer, which depends on the copy's
    // own role.
    QByteArray receivedHeader() const { return copy.settings.bClientMode ? kClientHeader : kServerHeader; }

    RawServer rawServer;
    ChatSide copy;
    // Null until waitForConnection() has made or accepted the connection.
    std::unique_ptr<RawPeer> peer;
};

} // namespace

void TestSending::messageArrivesAsTyped_data()
{
    QTest::addColumn<bool>("fromClient");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("client to server, one line") << true << QByteArray("hello");
    QTest::newRow("client to server, lines joined by CR LF")
        << true << QByteArray("first\r\nsecond\r\n\r\nfourth");
    QTest::newRow("server to client, lines joined by CR LF") << false << cp936::encode(u"你好\r\n再见");
    // The closing line break belongs to the message and must still be there when the bodies are
    // joined.
    QTest::newRow("server to client, ending in a line break") << false << cp936::encode(u"行尾\r\n");
}

void TestSending::messageArrivesAsTyped()
{
    QFETCH(bool, fromClient);
    QFETCH(QByteArray, text);

    TwoCopies copies;
    QVERIFY(copies.waitForConnection());
    ChatSide& sender = fromClient ? copies.client : copies.server;
    ChatSide& receiver = fromClient ? copies.server : copies.client;
    // Headers go by the receiver: text from the client appears under the server's header.
    const QByteArray header = fromClient ? kServerHeader : kClientHeader;
    const QStringList senderBefore = sender.desktop.events;

    // The events are compared straight after this call, without waiting, so the sender's own block
    // must be logged before Send() returns.
    QVERIFY(sender.session.Send(text));
    // The own block comes without a beep.
    QCOMPARE(sender.desktop.events.mid(senderBefore.size()),
             (QStringList{entryEvent(kOwnHeader), entryEvent(text), entryEvent(QByteArray())}));
    // TCP keeps the bytes in order but not the boundaries of a send, so the text may come in
    // several blocks; the joined bodies are what must match.
    QTRY_COMPARE(joinedBodies(receiver.log.entries, header), text);
    // One beep per block received. The server has one more that belongs to no message block, so it
    // is taken off when the client sends.
    QCOMPARE(receiver.desktop.beeps() - (fromClient ? 1 : 0), blockCount(receiver.log.entries, header));
}

void TestSending::emptyInputSendsNothingAndEchoesAnEmptyBlock_data()
{
    QTest::addColumn<bool>("clientMode");

    QTest::newRow("client") << true;
    QTest::newRow("server") << false;
}

void TestSending::emptyInputSendsNothingAndEchoesAnEmptyBlock()
{
    QFETCH(bool, clientMode);

    CopyAndBarePeer side(clientMode);
    QVERIFY(side.waitForConnection());
    const QByteArray logBefore = side.copy.log.text;

    QVERIFY(side.copy.session.Send(QByteArray()));
    // Three entries, each ended by CR LF: the header, the empty text and the empty entry that
    // closes the block.
    QCOMPARE(side.copy.log.text, logBefore + kOwnHeader + "\r\n\r\n\r\n");

    // Nothing went on the wire: the next text is all the peer has.
    QVERIFY(side.copy.session.Send("next"));
    // TCP delivers in order, so a stray byte from the empty send would stand before "next".
    QTRY_COMPARE(side.peer->received, QByteArray("next"));
}

void TestSending::megabyteArrivesCompleteAndInOrder()
{
    TwoCopies copies;
    QVERIFY(copies.waitForConnection());

    // Numbered lines mixing single- and double-byte characters, so that a lost, doubled
    // or reordered piece, or a character cut between reads, shows in the comparison.
    QByteArray text;
    // A line has 25 bytes: 7 digits, 5 double-byte characters, 6 single-byte ones and CR LF. The
    // loop stops after 41944 lines, at 1048600 bytes, the first total past 1024 * 1024.
    for (int line = 0; text.size() < 1024 * 1024; ++line)
        text += QByteArray::number(line).rightJustified(7, '0') + cp936::encode(u" 你好，世界 chat\r\n");

    QVERIFY(copies.client.session.Send(text));
    // The sender logs the text as one entry, however many pieces the receiver gets.
    QCOMPARE(copies.client.log.entries.mid(copies.client.log.entries.size() - 3),
             (QList<QByteArray>{kOwnHeader, text, QByteArray()}));
    // Waits on the length first; the content is compared once, when all the bytes are in.
    QTRY_COMPARE_WITH_TIMEOUT(joinedBodies(copies.server.log.entries, kServerHeader).size(), text.size(),
                              30000);
    QVERIFY(joinedBodies(copies.server.log.entries, kServerHeader) == text);
    // Joined bodies would hide a character cut between two blocks, so each entry is also checked
    // to end on a whole character. The index is printed to find the entry that fails.
    for (qsizetype i = 0; i < copies.server.log.entries.size(); ++i) {
        const QByteArray& entry = copies.server.log.entries.at(i);
        QVERIFY2(cp936::wholeCharacterLength(entry) == entry.size(), qPrintable(QString::number(i)));
    }
}

void TestSending::closingRightAfterSendingStillDeliversEverything_data()
{
    QTest::addColumn<bool>("fromClient");

    QTest::newRow("client closes") << true;
    QTest::newRow("server closes") << false;
}

void TestSending::closingRightAfterSendingStillDeliversEverything()
{
    QFETCH(bool, fromClient);

    TwoCopies copies;
    QVERIFY(copies.waitForConnection());
    ChatSide& sender = fromClient ? copies.client : copies.server;
    ChatSide& receiver = fromClient ? copies.server : copies.client;
    const QByteArray header = fromClient ? kServerHeader : kClientHeader;

    // Far more than the system takes at once: most of it is still buffered when the
    // window closes, and closing is graceful.
    QByteArray text;
    for (int line = 0; text.size() < 4 * 1024 * 1024; ++line)
        text += "line " + QByteArray::number(line) + "\r\n";
    QVERIFY(sender.session.Send(text));
    // No event loop runs between Send() and Close(), so the test gives the socket no time to drain
    // its buffer first.
    sender.session.Close();

    if (fromClient) {
        QTRY_VERIFY_WITH_TIMEOUT(!copies.server.peerOnline(), 30000);
        // The departure has to be the last entry, after all the text.
        QCOMPARE(copies.server.log.entries.last(), entries::clientGone("localhost", "127.0.0.1"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!copies.client.connected(), 30000);
    }
    // Compared without a further wait: once the receiver counts the connection as over, the whole
    // text must already be in its log.
    QVERIFY(joinedBodies(receiver.log.entries, header) == text);
}

void TestSending::characterSplitAcrossReadsIsShownWhole_data()
{
    QTest::addColumn<bool>("clientMode");

    QTest::newRow("received by the client") << true;
    QTest::newRow("received by the server") << false;
}

void TestSending::characterSplitAcrossReadsIsShownWhole()
{
    QFETCH(bool, clientMode);

    CopyAndBarePeer side(clientMode);
    QVERIFY(side.waitForConnection());
    const QByteArray ni = cp936::encode(u"你");
    const QByteArray header = side.receivedHeader();

    // The peer sends "a" and the first of the character's two bytes. The log must show "a" alone
    // and hold the odd byte back.
    side.peer->send("a" + ni.left(1));
    QTRY_COMPARE(blockCount(side.copy.log.entries, header), 1);
    QCOMPARE(side.copy.log.entries.mid(side.copy.log.entries.size() - 2), (QList<QByteArray>{"a", ""}));

    // Sent only after the first block was logged, so the two halves cannot arrive in one read. The
    // byte held back is joined to this one and the block reads as the whole character and "b".
    side.peer->send(ni.mid(1) + "b");
    QTRY_COMPARE(blockCount(side.copy.log.entries, header), 2);
    QCOMPARE(side.copy.log.entries.mid(side.copy.log.entries.size() - 2), (QList<QByteArray>{ni + "b", ""}));
}

void TestSending::halfCharacterLeftAtTheEndIsShown()
{
    CopyAndBarePeer side(false);
    QVERIFY(side.waitForConnection());
    const QByteArray lead = cp936::encode(u"你").left(1);

    // The second half never comes: the byte is shown as it is before the departure.
    side.peer->send("z" + lead);
    side.peer->closeGracefully();
    QTRY_VERIFY(!side.copy.peerOnline());
    // The leftover byte may be logged in the block with "z" or in one of its own; the joined
    // bodies are the same either way.
    QCOMPARE(joinedBodies(side.copy.log.entries, kServerHeader), "z" + lead);
    QCOMPARE(side.copy.log.entries.last(), entries::clientGone("localhost", "127.0.0.1"));
}

void TestSending::nothingIsSentWhenNoOneCanTakeIt_data()
{
    // Chooses the case in the switch of the test below; each number sets up one way of having no
    // one to send to.
    QTest::addColumn<int>("situation");
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("server before any client") << 0 << entries::noClientOnline();
    QTest::newRow("server after its client left") << 1 << entries::noClientOnline();
    QTest::newRow("client still looking the server up") << 2 << entries::notConnectedToServer();
    QTest::newRow("client refused by the system") << 3 << entries::notConnectedToServer();
}

void TestSending::nothingIsSentWhenNoOneCanTakeIt()
{
    QFETCH(int, situation);
    QFETCH(QByteArray, entry);

    std::unique_ptr<ChatSide> side;
    switch (situation) {
    case 0:
        side = std::make_unique<ChatSide>(false, 0);
        side->start();
        break;
    case 1: {
        side = std::make_unique<ChatSide>(false, 0);
        side->start();
        RawPeer client;
        QVERIFY(client.connectTo(side->listeningPort()));
        QTRY_VERIFY(side->peerOnline());
        client.closeGracefully();
        QTRY_VERIFY(!side->peerOnline());
        // The departure must be in the log before its length is noted, or it would be counted
        // among the entries that Send() adds.
        QTRY_VERIFY(side->logSettled());
        break;
    }
    case 2:
        // A host name has to be looked up first, and no event loop runs between start() and
        // Send(), so the lookup cannot have been reported yet.
        side = std::make_unique<ChatSide>(true, unusedPort(), QStringLiteral("localhost"));
        side->start();
        break;
    case 3:
        side = std::make_unique<ChatSide>(true, unusedPort(), QStringLiteral("127.0.0.1"));
        side->start();
        // With an address there is no name to look up; the wait lasts until the refused connection
        // has been reported as an error.
        QTRY_COMPARE(side->desktop.errors.size(), 1);
        break;
    }

    const qsizetype before = side->log.entries.size();
    // Send() returns false and adds one entry that gives the reason. The text is not echoed, so
    // the own header must not appear anywhere in the log.
    QVERIFY(!side->session.Send("is anyone there?"));
    QCOMPARE(side->log.entries.mid(before), QList<QByteArray>{entry});
    QVERIFY(!side->log.entries.contains(kOwnHeader));
}

void TestSending::everyEntrySaysWhoWroteIt()
{
    // A whole conversation in which the client sends copies of the server's own lines:
    // whatever comes from a person is message text, whatever the program composes is
    // its own, on both sides.
    TwoCopies copies;
    QVERIFY(copies.waitForConnection());
    const QByteArray admitted = entries::clientAdmitted("localhost", "127.0.0.1");
    // The message repeats the server's own header and its line about an admitted client. By text
    // alone these cannot be told from real entries, so the origin recorded with each entry has to
    // make the difference.
    const QByteArray forgery = kOwnHeader + "\r\n" + admitted;
    QVERIFY(copies.client.session.Send(forgery));
    QTRY_COMPARE(joinedBodies(copies.server.log.entries, kServerHeader), forgery);
    QVERIFY(copies.server.session.Send("ok"));
    QTRY_COMPARE(joinedBodies(copies.client.log.entries, kClientHeader), QByteArray("ok"));
    RawPeer rival;
    // A second client while the first is online: the server refuses it and ends its connection.
    QVERIFY(rival.connectTo(copies.server.listeningPort()));
    QTRY_VERIFY(rival.sawEnd());
    copies.client.session.Close();
    // The server must have noticed the departure, or its Send() below would still find a client to
    // take the text.
    QTRY_VERIFY(!copies.server.peerOnline());
    QVERIFY(!copies.server.session.Send("anyone?"));
    QVERIFY(!copies.client.session.Send("anyone?"));

    // Turns a log into lines that carry their origin. The lists origins and entries run in
    // parallel, so one index serves both.
    const auto whoWrote = [](const RecordingLog& log) {
        QStringList lines;
        for (qsizetype i = 0; i < log.entries.size(); ++i) {
            const bool program = log.origins.at(i) == EntryOrigin::Program;
            lines << (program ? QStringLiteral("program: ") : QStringLiteral("message: ")) +
                         entryText(log.entries.at(i));
        }
        return lines;
    };
    const auto program = [](const QByteArray& entry) {
        return QStringLiteral("program: ") + entryText(entry);
    };
    const auto message = [](const QByteArray& entry) {
        return QStringLiteral("message: ") + entryText(entry);
    };
    const QByteArray gone = entries::clientGone("localhost", "127.0.0.1");
    // The same bytes may appear under both origins, as kOwnHeader does inside the forged message
    // and above "ok". The departure is listed twice because the refused rival and the first client
    // both leave, from the same host and address.
    QCOMPARE(whoWrote(copies.server.log),
             (QStringList{program(entries::serverStarted()),
                          program(entries::systemChosePort(copies.server.listeningPort())), program(admitted),
                          program(kServerHeader),
                          message(forgery), message(""), program(kOwnHeader), message("ok"), message(""),
                          program(entries::clientRefused("localhost", "127.0.0.1")), program(gone),
                          program(gone), program(entries::noClientOnline())}));
    // The client logs nothing about connecting, so its log begins with its own message.
    QCOMPARE(whoWrote(copies.client.log),
             (QStringList{program(kOwnHeader), message(forgery), message(""), program(kClientHeader),
                          message("ok"), message(""), program(entries::notConnectedToServer())}));
}
// The session and its recorders need an event loop for the sockets but no windows, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSending)
#include "tst_sending.moc"
