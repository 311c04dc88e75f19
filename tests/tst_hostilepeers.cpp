#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/systemerror.h"
#include "support/chatside.h"
#include "support/childpeers.h"
#include "support/descriptorlimit.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "support/systemfailures.h"
#include "support/wine.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

// Peers that misbehave or die, against the roles over real loopback sockets: a peer
// that sends megabytes of random bytes, a crowd of rivals that storms a busy server,
// and clients and servers that are reset or killed in the middle of a chat. Whatever
// they do, the program must go on answering, show exactly what arrived, and forget a
// dead peer so that the next one gets in.
class TestHostilePeers : public QObject
{
    Q_OBJECT

public:
    enum class Death {
        Reset,                       // the peer's socket is reset by the test itself
        ResetWhileTheOtherSends,     // ... while a long text to it is still on its way
        Killed,                      // the peer's process is killed, nothing unread on its socket
        KilledWithTextUnread,        // ... with a short text to it unread (its system resets)
        KilledWhileTheOtherSends,    // ... while a long text to it is still on its way
    };

    Q_ENUM(Death)

private slots:
    // First, before a client role has started Qt's name lookup thread, whose descriptor
    // comes and goes on its own timer.
    void floodOfRivalsIsTurnedAwayWhileTheClientChats_data();
    void floodOfRivalsIsTurnedAwayWhileTheClientChats();
    void serverOutOfDescriptorsTakesTheNextClientOnceItCan();

    void garbageIsShownAsItCameAndTheChatGoesOn_data();
    void garbageIsShownAsItCameAndTheChatGoesOn();

    void deadClientIsGoneAndTheNextIsAdmitted_data();
    void deadClientIsGoneAndTheNextIsAdmitted();
    void deadServerLeavesTheClientNotConnected_data();
    void deadServerLeavesTheClientNotConnected();
};

Q_DECLARE_METATYPE(childpeers::RivalManner)

namespace {

using Death = TestHostilePeers::Death;

// Under wine, a reset that reaches a connection with text still on its way (ours, or
// ours that the peer left unread) is often not reported to Qt's socket at all, on either
// side and more often on a busy machine: the program is never told, on wine's sockets,
// what Linux and Windows tell it. These cases wait for a run on Windows itself.
bool resetGoesUnseenUnderWine(Death death)
{
    return underWine() && (death == Death::ResetWhileTheOtherSends || death == Death::KilledWithTextUnread ||
                           death == Death::KilledWhileTheOtherSends);
}

// Every peer here comes from 127.0.0.1, which these name services call "peer.lan":
// names are not what this file is about, and the machine's own may be slow or absent.
const QByteArray kPeerHost = "peer.lan";
const QByteArray kPeerAddress = "127.0.0.1";

const QByteArray kServerHeader = entries::receivedByServerHeader(kFixedT, kPeerHost);
const QByteArray kClientHeader = entries::receivedByClientHeader(kFixedT);

// Far more than loopback buffers hold: most of it is still on its way for a while.
constexpr qsizetype kLongText = 16 * 1024 * 1024;

// A server copy with name services that know the peers.
std::unique_ptr<ChatSide> startedServer()
{
    auto server = std::make_unique<ChatSide>(false, 0);
    server->names.reverseNames = {{QStringLiteral("127.0.0.1"), QStringLiteral("peer.lan")}};
    server->names.forwardNames = {{QStringLiteral("peer.lan"), {QHostAddress(QStringLiteral("127.0.0.1"))}}};
    server->start();
    return server;
}

// The Qt socket under one of the program's connections, or null once it is gone.
QTcpSocket* socketOf(TcpConnection* connection)
{
    return connection ? connection->findChild<QTcpSocket*>() : nullptr;
}

// Where two byte strings first differ, for failure messages; -1 when they are equal.
template <typename Text>
qsizetype firstDifference(const Text& a, const Text& b)
{
    const qsizetype common = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a.at(i) != b.at(i))
            return i;
    }
    return a.size() == b.size() ? -1 : common;
}

QByteArray around(const QByteArray& bytes, qsizetype at)
{
    return bytes.mid(qMax<qsizetype>(0, at - 16), 32).toHex(' ');
}

// --- Garbage ---------------------------------------------------------------------------

// What a broken or hostile peer might send, from a fixed seed: runs of uniformly random
// bytes (a zero byte every 256 on average, every lead and trail byte), valid double-byte
// text, ASCII lines with CR LF, a lone CR or a lone LF, and runs of the awkward pieces:
// zero, 0x80, 0xFF, a lead byte with a byte that cannot follow it, a lead byte alone.
// The last byte is plain ASCII, so that no half character is held back at the end
// waiting for a second half that never comes.
QByteArray garbage(QRandomGenerator& random, qsizetype size)
{
    static const QList<QByteArray> awkward = {
        QByteArray(1, '\0'), "\x80", "\xFF", "\r", "\n", "\n\r", "\x81\x7F", "\x81\x30", "\xFE\xFF",
        "\xA1", QByteArray("\x81\0", 2), "\xFF\xFF\xFF", QByteArray("\r\0\n", 3)};
    QByteArray out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const int run = int(random.bounded(1, 2048));
        switch (random.bounded(5)) {
        case 0:
            for (int i = 0; i < run; ++i)
                out += char(random.bounded(256));
            break;
        case 1:
            for (int i = 0; i < run / 2; ++i) {
                out += char(random.bounded(0xB0, 0xF8));
                out += char(random.bounded(0xA1, 0xFF));
            }
            break;
        case 2:
            for (int i = 0; i < run; ++i) {
                switch (random.bounded(40)) {
                case 0: out += "\r\n"; break;
                case 1: out += '\r'; break;
                case 2: out += '\n'; break;
                default: out += char(random.bounded(0x20, 0x7F)); break;
                }
            }
            break;
        case 3:
            for (int i = 0; i < run / 16 + 1; ++i)
                out += awkward.at(qsizetype(random.bounded(quint32(awkward.size()))));
            break;
        default:
            out += cp936::encode(u"你好，这是正常的一句话。Hello, world!\r\n").repeated(run / 64 + 1);
            break;
        }
    }
    out.truncate(size);
    out[size - 1] = '.';
    return out;
}

// How many bytes to hand the system at once: mostly a few bytes (which split characters
// and CR LF pairs), often a few hundred or a few thousand, now and then a quarter
// megabyte.
qsizetype chunkSize(QRandomGenerator& random)
{
    switch (random.bounded(20)) {
    case 0:
        return random.bounded(16 * 1024, 256 * 1024);
    case 1: case 2: case 3: case 4: case 5:
        return random.bounded(513, 16 * 1024);
    case 6: case 7: case 8: case 9: case 10: case 11:
        return random.bounded(5, 513);
    default:
        return random.bounded(1, 5);
    }
}

// Writes `bytes` straight into a peer's socket in chunks of random size. After some
// chunks the program gets to run and reads what has come so far; after others it does
// not, and the next chunk joins the last: its reads end at ever different places.
bool sendInRandomChunks(qintptr descriptor, const QByteArray& bytes, QRandomGenerator& random)
{
    const QDeadlineTimer deadline(120'000);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = qMin(bytes.size(), at + chunkSize(random));
        while (at < end) {
            const qsizetype n = floodsockets::sendSome(descriptor, bytes.constData() + at, end - at);
            if (n > 0) {
                at += n;
            } else if (n == 0) {
                if (deadline.hasExpired())
                    return false;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10); // the program reads
            } else {
                return false;
            }
        }
        if (random.bounded(2)) {
            QCoreApplication::processEvents(); // the system tells the program...
            QCoreApplication::processEvents(); // ...and the program's queued read runs
        }
    }
    return true;
}

// The append rule written out from its definition, as the reference the log is held to:
// an entry goes into an empty log or after a CR LF with a CR LF of its own, otherwise
// behind a new CR LF; what would be inserted ends at its first zero byte.
void appendAsTheRuleSays(QByteArray& log, const QByteArray& entry)
{
    QByteArray inserted = log.isEmpty() || log.endsWith("\r\n") ? entry + "\r\n" : "\r\n" + entry;
    if (const qsizetype zero = inserted.indexOf('\0'); zero >= 0)
        inserted.truncate(zero);
    log += inserted;
}

// How many bytes the bodies of the message blocks from entry `first` on hold, when
// every entry from there is part of a block.
qsizetype bodyBytes(const QList<QByteArray>& entries, qsizetype first)
{
    qsizetype bytes = 0;
    for (qsizetype i = first + 1; i < entries.size(); i += 3)
        bytes += entries.at(i).size();
    return bytes;
}

// --- Flood -----------------------------------------------------------------------------

QByteArray describe(const childpeers::FloodReport& r)
{
    return "started " + QByteArray::number(r.started) + ", refused in full " + QByteArray::number(r.refusedInFull) +
           ", hung up " + QByteArray::number(r.hungUp) + ", wrong text " + QByteArray::number(r.wrongText) +
           ", reset early " + QByteArray::number(r.resetEarly) + ", failed to connect " +
           QByteArray::number(r.failedToConnect) + ", unfinished " + QByteArray::number(r.unfinished) +
           ", at most " + QByteArray::number(r.mostOpen) + " open at once" +
           "; first failure: errno " + QByteArray::number(r.firstErrno) + " after " +
           QByteArray::number(r.firstLength) + " bytes: " +
           QByteArray(r.firstReceived, qMin<int>(r.firstLength, int(sizeof r.firstReceived))).toHex(' ') +
           "; " + QByteArray::number(r.elapsedMs) + " ms";
}

} // namespace

// A peer sends ten megabytes of random bytes. One read notification makes one block,
// and where reads end depends on the system's timing, so the blocks cannot be
// predicted from the bytes alone. What can be held exactly:
//  1. the bodies of the blocks, joined, are the bytes sent: nothing lost, doubled,
//     reordered, changed or left behind, zero bytes included (the cut at a zero byte
//     happens when an entry goes into the log, not on the way there);
//  2. no block boundary falls inside a character: decoding each body on its own (as
//     the log does) gives exactly the decoding of the whole stream at once (the
//     reference decoding, with the converter's own idea of what a character is);
//  3. the log is what the append rule makes of those blocks, written out here from its
//     definition: each body shows up to its first zero byte, and the block's empty
//     entry then ends its line;
//  4. every block has its header and its beep, no error is shown, and afterwards a
//     normal exchange works both ways.
// Together they say: every byte sent shows in the log, in order, unless a zero byte
// stands before it in the same block, and nothing else shows.
void TestHostilePeers::garbageIsShownAsItCameAndTheChatGoesOn_data()
{
    QTest::addColumn<bool>("clientMode");
    QTest::addColumn<quint32>("seed");

    QTest::newRow("sent to the server") << false << 20030307u;
    QTest::newRow("sent to the client") << true << 936u;
}

void TestHostilePeers::garbageIsShownAsItCameAndTheChatGoesOn()
{
    QFETCH(bool, clientMode);
    QFETCH(quint32, seed);

    RawServer rawServer;
    std::unique_ptr<ChatSide> copy;
    std::unique_ptr<RawPeer> peer;
    if (clientMode) {
        copy = std::make_unique<ChatSide>(true, rawServer.port(), QStringLiteral("127.0.0.1"));
        copy->start();
        QVERIFY(QTest::qWaitFor([&] { return rawServer.hasConnection(); }));
        peer = rawServer.takeConnection();
        QTRY_VERIFY(copy->connected());
    } else {
        copy = startedServer();
        peer = std::make_unique<RawPeer>();
        QVERIFY(peer->connectTo(copy->listeningPort()));
        QTRY_VERIFY(copy->peerOnline() && copy->logSettled());
    }
    const QByteArray header = clientMode ? kClientHeader : kServerHeader;

    QRandomGenerator random(seed);
    const QByteArray sent = garbage(random, 10 * 1024 * 1024);
    const qsizetype first = copy->log.entries.size();
    const QByteArray logBefore = copy->log.text;
    const int beepsBefore = copy->desktop.beeps();

    QVERIFY(sendInRandomChunks(peer->socket()->socketDescriptor(), sent, random));
    QTRY_VERIFY_WITH_TIMEOUT(bodyBytes(copy->log.entries, first) >= sent.size(), 60'000);

    QList<QByteArray> bodies;
    for (qsizetype i = first; i < copy->log.entries.size(); i += 3) {
        QVERIFY2(i + 2 < copy->log.entries.size(), "a block without its body or its empty entry");
        QCOMPARE(copy->log.entries.at(i), header);
        QCOMPARE(copy->log.entries.at(i + 2), QByteArray());
        bodies << copy->log.entries.at(i + 1);
    }
    // Not a rule of the program, a check on this test: the reads must have ended at many
    // places for the rest to mean anything.
    QVERIFY2(bodies.size() >= 20, qPrintable(QStringLiteral("only %1 blocks").arg(bodies.size())));

    // 1. Every byte, once, in order.
    const QByteArray joined = bodies.join();
    const qsizetype lost = firstDifference(joined, sent);
    QVERIFY2(lost < 0, qPrintable(QStringLiteral("the blocks differ from what was sent at byte %1 of %2: %3")
                                      .arg(lost)
                                      .arg(sent.size())
                                      .arg(QString::fromLatin1(around(joined, lost)))));

    // 2. Whole characters only.
    QString shown;
    for (const QByteArray& body : std::as_const(bodies))
        shown += cp936::decode(body);
    const QString reference = cp936::decode(sent);
    const qsizetype broken = firstDifference(shown, reference);
    QVERIFY2(broken < 0, qPrintable(QStringLiteral("a character was broken between blocks near character %1")
                                        .arg(broken)));

    // 3. The log, byte for byte.
    QByteArray expected = logBefore;
    for (const QByteArray& body : std::as_const(bodies)) {
        appendAsTheRuleSays(expected, header);
        appendAsTheRuleSays(expected, body);
        appendAsTheRuleSays(expected, QByteArray());
    }
    const qsizetype wrong = firstDifference(copy->log.text, expected);
    QVERIFY2(wrong < 0, qPrintable(QStringLiteral("the log differs from the reference at byte %1: %2")
                                       .arg(wrong)
                                       .arg(QString::fromLatin1(around(copy->log.text, wrong)))));

    // 4. Each block beeped, nothing went wrong, and the chat goes on both ways.
    QCOMPARE(copy->desktop.beeps() - beepsBefore, int(bodies.size()));
    QCOMPARE(copy->desktop.errors, QStringList());
    const QByteArray question = cp936::encode(u"还在吗？\r\n");
    peer->send(question);
    QTRY_COMPARE(copy->log.entries.size(), first + 3 * bodies.size() + 3);
    QCOMPARE(copy->log.entries.mid(copy->log.entries.size() - 3), (QList<QByteArray>{header, question, ""}));
    const QByteArray answer = cp936::encode(u"在。");
    QVERIFY(copy->session.Send(answer));
    QTRY_COMPARE(peer->received, answer);
}

// Five hundred rivals storm a server that has a client, from a process of their own, as
// many at once as the listen queue and the kernel's retries let in. Each must get the
// whole refusal and then the end of its connection, the client must go on chatting
// through it all, and once the rivals have gone the server must hold no more
// descriptors than before.
void TestHostilePeers::floodOfRivalsIsTurnedAwayWhileTheClientChats_data()
{
    QTest::addColumn<childpeers::RivalManner>("manner");
    QTest::addColumn<bool>("holdOn");
    QTest::addColumn<bool>("descriptorsRunOut");

    using M = childpeers::RivalManner;
    QTest::newRow("rivals read the refusal and close") << M::ReadThenClose << false << false;
    // Up to two hundred turned-away connections wait for their rivals' end at once.
    QTest::newRow("rivals read the refusal and close together") << M::ReadThenClose << true << false;
    QTest::newRow("rivals talk first, read the refusal and reset together") << M::TalkReadThenReset << true << false;
    QTest::newRow("rivals hang up at once") << M::HangUpAtOnce << false << false;
    QTest::newRow("every other rival resets before it is taken") << M::ResetAtOnce << false << false;
    // The server may hold only two descriptors more than it has: accepting fails again
    // and again, and must go on once rivals have gone.
    QTest::newRow("the server runs out of descriptors") << M::ReadThenClose << false << true;
}

void TestHostilePeers::floodOfRivalsIsTurnedAwayWhileTheClientChats()
{
    QFETCH(childpeers::RivalManner, manner);
    QFETCH(bool, holdOn);
    QFETCH(bool, descriptorsRunOut);
    if (descriptorsRunOut && !descriptorlimit::whyNot().isEmpty())
        QSKIP(qPrintable(descriptorlimit::whyNot()));
    constexpr int kRivals = 500;

    const auto server = startedServer();
    RawPeer client;
    QVERIFY(client.connectTo(server->listeningPort()));
    QTRY_VERIFY(server->peerOnline());
    // A first exchange and a first rival turned away, so that whatever the chat opens
    // on first use is open before the descriptors are counted, and every path the flood
    // takes has run once while descriptors were plentiful (the sanitizers' type checks
    // need one the first time they meet a type).
    client.send("hello");
    QTRY_COMPARE(joinedBodies(server->log.entries, kServerHeader), QByteArray("hello"));
    QVERIFY(server->session.Send("hi"));
    QTRY_COMPARE(client.received, QByteArray("hi"));
    {
        RawPeer rival;
        QVERIFY(rival.connectTo(server->listeningPort()));
        QTRY_VERIFY(rival.sawEnd());
    }
    QTRY_COMPARE(server->session.server.tcpServer.findChildren<TcpConnection*>().size(), 1);
    const int descriptorsBefore = openDescriptorCount();
    const qsizetype first = server->log.entries.size();
    const int beepsBefore = server->desktop.beeps();

    // At most 200 rivals are open at once, well within the usual limit of 1024
    // descriptors even if the server's ends were slow to close.
    childpeers::Flood flood(server->listeningPort(), kRivals, 200, manner, holdOn, entries::refusalText());
    QVERIFY(flood.start());
    // Set before the server gets to accept anyone: room for two rivals at a time.
    std::optional<descriptorlimit::Lowered> limit;
    if (descriptorsRunOut) {
        limit.emplace(2);
        QVERIFY(limit->isLowered());
    }

    // The client talks all through the flood.
    QByteArray said;
    QTimer chatter;
    int lines = 0;
    connect(&chatter, &QTimer::timeout, this, [&] {
        if (lines >= 5000)
            return;
        const QByteArray line = cp936::encode(QStringLiteral("第 %1 句\r\n").arg(++lines));
        client.send(line);
        said += line;
    });
    chatter.start(5);
    QVERIFY(QTest::qWaitFor([&] { return flood.finished(); }, 30'000));
    chatter.stop();
    if (limit)
        limit->restore();

    const childpeers::FloodReport& report = flood.report;
    QVERIFY2(report.unfinished == 0 && report.wrongText == 0 && report.resetEarly == 0 &&
                 report.failedToConnect == 0,
             describe(report).constData());
    QCOMPARE(report.refusedInFull + report.hungUp + report.resetAtOnce, kRivals);

    // Everything the client said arrived, in order, and it is still the one admitted.
    QTRY_COMPARE(joinedBodies(server->log.entries.mid(first), kServerHeader).size(), said.size());
    QVERIFY(joinedBodies(server->log.entries.mid(first), kServerHeader) == said);
    QVERIFY(lines > 0);
    QVERIFY(server->peerOnline());

    // Between the client's blocks, every rival is named twice: refused, then gone. A
    // rival that reset before it was taken is no longer connected, so it has neither a
    // name nor an address.
    const QList<QByteArray> refused = {entries::clientRefused(kPeerHost, kPeerAddress), entries::clientRefused("", "")};
    const QList<QByteArray> gone = {entries::clientGone(kPeerHost, kPeerAddress), entries::clientGone("", "")};
    int rivals = 0;
    int blocks = 0;
    const QList<QByteArray>& log = server->log.entries;
    for (qsizetype i = first; i < log.size();) {
        if (log.at(i) == kServerHeader && i + 2 < log.size() && log.at(i + 2).isEmpty()) {
            ++blocks;
            i += 3;
            continue;
        }
        const qsizetype named = refused.indexOf(log.at(i));
        QVERIFY2(named >= 0 && i + 1 < log.size() && log.at(i + 1) == gone.at(named),
                 qPrintable(QStringLiteral("entry %1: %2").arg(i).arg(entryText(log.at(i)))));
        // Wine gives no address for a connection whose peer has already ended it when
        // it is taken; Windows and Linux still do.
        if (named > 0 && !(underWine() && manner == childpeers::RivalManner::HangUpAtOnce))
            QCOMPARE(manner, childpeers::RivalManner::ResetAtOnce);
        ++rivals;
        i += 2;
    }
    QCOMPARE(rivals, kRivals);
    QCOMPARE(server->desktop.beeps() - beepsBefore, 2 * rivals + blocks);

    // The client and the server still hear each other.
    const QByteArray last = cp936::encode(u"终于清静了");
    client.send(last);
    QTRY_VERIFY(joinedBodies(server->log.entries.mid(first), kServerHeader).endsWith(last));
    QVERIFY(server->session.Send("是啊"));
    QTRY_VERIFY(client.received.endsWith("是啊"));

    QCOMPARE(server->desktop.errors, QStringList());

    // Every turned-away connection is freed, not only its descriptor: the admitted one
    // is all that is left. Under wine, a peer's end after ours is often not reported:
    // those connections are cut off when they have lingered for as long as they may.
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptorCount(), descriptorsBefore, 10'000);
    QTRY_COMPARE_WITH_TIMEOUT(server->session.server.tcpServer.findChildren<TcpConnection*>().size(), 1,
                              underWine() ? TcpConnection::kLingerMs + 10'000 : 5'000);
}

// A server that cannot take a connection because its process has no descriptor left
// says so once, and takes the client as soon as it can: a failed accept must not stop
// the server for good. (Qt stops accepting after such a failure and leaves it to its
// user to start again.)
void TestHostilePeers::serverOutOfDescriptorsTakesTheNextClientOnceItCan()
{
    if (!descriptorlimit::whyNot().isEmpty())
        QSKIP(qPrintable(descriptorlimit::whyNot()));
    const auto server = startedServer();

    // The sanitizers' type checks open a pipe the first time they meet a type, which
    // fails like everything else without descriptors: the error path runs once before.
    RecordingDesktop rehearsal;
    guarded(rehearsal, [] { throw asynchronousSocketError(systemErrorFor(QAbstractSocket::SocketResourceError, {}).code); });

    // The client runs in a process of its own, which is not short of descriptors.
    auto client =
        childpeers::KillablePeer::client(server->listeningPort(), "hello", childpeers::Reading::Everything);
    QVERIFY(client.isRunning());
    descriptorlimit::Lowered none(0);
    QVERIFY(none.isLowered());
    QTRY_COMPARE(server->desktop.errors, QStringList{QStringLiteral("Asynchronous socket error 24")});
    QVERIFY(!server->peerOnline());

    none.restore();
    QTRY_VERIFY(server->peerOnline());
    QTRY_COMPARE(server->log.entries.value(2), entries::clientAdmitted(kPeerHost, kPeerAddress));
    QTRY_COMPARE(joinedBodies(server->log.entries, kServerHeader), QByteArray("hello"));

    // The failure is over: the clients after it come and go without another word of it.
    client.kill();
    QTRY_VERIFY(!server->peerOnline());
    for (int i = 0; i < 3; ++i) {
        RawPeer next;
        QVERIFY(next.connectTo(server->listeningPort()));
        QTRY_VERIFY(server->peerOnline());
        next.closeGracefully();
        QTRY_VERIFY(!server->peerOnline());
    }
    QCOMPARE(server->desktop.errors.size(), 1);
}

// The admitted client dies in the middle of a chat: its last words are shown, then its
// departure, and the next client is admitted and gets only what is sent to it.
void TestHostilePeers::deadClientIsGoneAndTheNextIsAdmitted_data()
{
    QTest::addColumn<Death>("death");

    QTest::newRow("client resets") << Death::Reset;
    QTest::newRow("client resets while the server sends a long text") << Death::ResetWhileTheOtherSends;
    QTest::newRow("client process killed") << Death::Killed;
    QTest::newRow("client process killed with the server's text unread") << Death::KilledWithTextUnread;
    QTest::newRow("client process killed while the server sends a long text") << Death::KilledWhileTheOtherSends;
}

void TestHostilePeers::deadClientIsGoneAndTheNextIsAdmitted()
{
    QFETCH(Death, death);
    if (resetGoesUnseenUnderWine(death))
        QSKIP("under wine, a reset of a connection with text on its way is not reported");
    const bool inProcess = death == Death::Reset || death == Death::ResetWhileTheOtherSends;

    const auto server = startedServer();
    const int socketsBefore = openSocketCount();
    const QByteArray lastWords = cp936::encode(u"我先走了\r\n");
    RawPeer raw;
    std::optional<childpeers::KillablePeer> child;
    if (inProcess) {
        QVERIFY(raw.connectTo(server->listeningPort()));
        raw.send(lastWords);
    } else {
        child.emplace(childpeers::KillablePeer::client(server->listeningPort(), lastWords,
                                                       death == Death::Killed ? childpeers::Reading::Everything
                                                                              : childpeers::Reading::Nothing));
        QVERIFY(child->isRunning());
    }
    QTRY_VERIFY(server->peerOnline());
    QTRY_COMPARE(joinedBodies(server->log.entries, kServerHeader), lastWords);

    QTcpSocket* socket = socketOf(server->session.server.peer().peerSocket);
    QVERIFY(socket);
    switch (death) {
    case Death::ResetWhileTheOtherSends:
        // Reset at once, before the program has handed more than a little to the system.
        QVERIFY(server->session.Send(QByteArray(kLongText, 'x')));
        QVERIFY(socket->bytesToWrite() > 0);
        break;
    case Death::KilledWithTextUnread:
        QVERIFY(server->session.Send(cp936::encode(u"你还在吗？")));
        QTRY_COMPARE(socket->bytesToWrite(), 0);
        break;
    case Death::KilledWhileTheOtherSends:
        QVERIFY(server->session.Send(QByteArray(kLongText, 'x')));
        QTRY_VERIFY(socket->bytesToWrite() < kLongText);
        QVERIFY(socket->bytesToWrite() > 0);
        break;
    default:
        break;
    }
    const qsizetype seen = server->log.entries.size();
    const qsizetype seenEvents = server->desktop.events.size();
    if (inProcess)
        raw.reset();
    else
        child->kill();

    // Gone, once, with its beep; an error that the system reported is shown before.
    QTRY_VERIFY(!server->peerOnline());
    QStringList events = server->desktop.events.mid(seenEvents);
    while (!events.isEmpty() && events.first().startsWith(QLatin1String("error: ")))
        events.removeFirst();
    QCOMPARE(events, (QStringList{QStringLiteral("entry: ") + entryText(entries::clientGone(kPeerHost, kPeerAddress)),
                                  QStringLiteral("beep")}));
    QCOMPARE(server->log.entries.size(), seen + 1);
    QTRY_COMPARE(openSocketCount(), socketsBefore);

    // The next client is admitted, and gets what is sent to it and nothing older.
    RawPeer next;
    QVERIFY(next.connectTo(server->listeningPort()));
    QTRY_VERIFY(server->peerOnline());
    QTRY_COMPARE(server->log.entries.last(), entries::clientAdmitted(kPeerHost, kPeerAddress));
    const QByteArray welcome = cp936::encode(u"欢迎");
    QVERIFY(server->session.Send(welcome));
    QTRY_COMPARE(next.received, welcome);
    next.send("thanks");
    QTRY_VERIFY(joinedBodies(server->log.entries, kServerHeader).endsWith("thanks"));
}

// The server dies in the middle of a chat: what it said before is shown, and the
// client's next Send says that it is not connected instead of pretending to send.
void TestHostilePeers::deadServerLeavesTheClientNotConnected_data()
{
    QTest::addColumn<Death>("death");

    QTest::newRow("server resets") << Death::Reset;
    QTest::newRow("server resets while the client sends a long text") << Death::ResetWhileTheOtherSends;
    QTest::newRow("server process killed") << Death::Killed;
    QTest::newRow("server process killed with the client's text unread") << Death::KilledWithTextUnread;
    QTest::newRow("server process killed while the client sends a long text") << Death::KilledWhileTheOtherSends;
}

void TestHostilePeers::deadServerLeavesTheClientNotConnected()
{
    QFETCH(Death, death);
    if (resetGoesUnseenUnderWine(death))
        QSKIP("under wine, a reset of a connection with text on its way is not reported");
    const bool inProcess = death == Death::Reset || death == Death::ResetWhileTheOtherSends;
    const QByteArray greeting = cp936::encode(u"欢迎光临\r\n");

    RawServer rawServer;
    std::unique_ptr<RawPeer> raw;
    std::optional<childpeers::KillablePeer> child;
    if (!inProcess) {
        child.emplace(childpeers::KillablePeer::server(
            greeting, death == Death::Killed ? childpeers::Reading::Everything : childpeers::Reading::Nothing));
        QVERIFY(child->isRunning());
    }
    const int socketsBefore = openSocketCount();
    ChatSide client(true, inProcess ? rawServer.port() : child->port(), QStringLiteral("127.0.0.1"));
    client.start();
    if (inProcess) {
        QVERIFY(QTest::qWaitFor([&] { return rawServer.hasConnection(); }));
        raw = rawServer.takeConnection();
        raw->send(greeting);
    }
    QTRY_VERIFY(client.connected());
    QTRY_COMPARE(joinedBodies(client.log.entries, kClientHeader), greeting);

    QTcpSocket* socket = socketOf(client.session.client.tcpClient.connection());
    QVERIFY(socket);
    switch (death) {
    case Death::ResetWhileTheOtherSends:
        QVERIFY(client.session.Send(QByteArray(kLongText, 'y')));
        QVERIFY(socket->bytesToWrite() > 0);
        break;
    case Death::KilledWithTextUnread:
        QVERIFY(client.session.Send(cp936::encode(u"收到")));
        QTRY_COMPARE(socket->bytesToWrite(), 0);
        break;
    case Death::KilledWhileTheOtherSends:
        QVERIFY(client.session.Send(QByteArray(kLongText, 'y')));
        QTRY_VERIFY(socket->bytesToWrite() < kLongText);
        QVERIFY(socket->bytesToWrite() > 0);
        break;
    default:
        break;
    }
    const qsizetype seen = client.log.entries.size();
    if (inProcess)
        raw->reset();
    else
        child->kill();

    QTRY_VERIFY(!client.connected());
    QVERIFY(!client.session.Send(cp936::encode(u"喂？")));
    QCOMPARE(client.log.entries.mid(seen), QList<QByteArray>{entries::notConnectedToServer()});
    if (raw)
        raw.reset();
    QTRY_COMPARE(openSocketCount(), socketsBefore);
}

QTEST_GUILESS_MAIN(TestHostilePeers)
#include "tst_hostilepeers.moc"
