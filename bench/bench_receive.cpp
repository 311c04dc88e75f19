// Receiving a burst: 20,000 messages of 100 bytes, each in its own write, sent as fast
// as a peer on another thread can, into
//   - the server role of the program (ChatSession with a real TcpListener, shown chat
//     window), with the system's host-name lookup and with an instant one;
//   - a bare receiver that only reads the socket;
//   - a bare receiver that reads, decodes and appends to a shown QPlainTextEdit.
// Each receiver shows whatever one read brings as one text, so a slower receiver
// makes fewer, larger reads; the time is until every byte has been taken in.
//
//   bench_receive [--messages N] [--runs R]

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/cp936.h"
#include "chat/loginsettings.h"
#include "chat/peernames.h"
#include "chat/timestamp.h"
#include "fixtures.h"
#include "loopbackpeer.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

using namespace bench;

namespace {

constexpr int kMessageBytes = 100;
constexpr int kTimeoutMs = 300'000;

struct Result
{
    double ms = 0;
    int reads = 0; // read notifications that brought text (message blocks, for ours)
    bool complete = false;
};

QByteArray message()
{
    // 100 bytes of code page 936: Chinese and ASCII, no line break.
    QByteArray text = cp936::encode(u"收到请回复：明天上午九点出发，带好证件。") + "ok ";
    text += chineseText(kMessageBytes - text.size(), 7);
    while (text.size() < kMessageBytes)
        text += '.';
    return text.left(kMessageBytes);
}

Result runOurs(int messages, bool systemLookups)
{
    ShownChatWindow shown;
    CountingLog log(shown.log());
    LoginSettings settings;
    settings.iPort = 0;
    // Answers the peer's name at once, so the cost of the real lookup can be told apart
    // from the rest. It outlives the session that uses it.
    DelayedNameLookups instant(0);
    ChatSession session(settings, log, shown.desktop, shown.timestamps);
    if (!systemLookups)
        session.server.setNameLookups(instant);

    Result r;
    const std::unique_ptr<BlastingPeer> peer = admittedPeer(session);
    if (!peer)
        return r;
    const qint64 total = qint64(messages) * kMessageBytes;
    QElapsedTimer clock;
    clock.start();
    peer->start(message(), messages);
    r.complete = spinUntil([&] { return log.bodyBytes >= total && shown.window.chatLog().caughtUp(); }, kTimeoutMs);
    r.ms = nsToMs(clock.nsecsElapsed());
    r.reads = log.blocks;
    session.server.tcpServer.setActive(false);
    peer->finish();
    return r;
}

// The two bare receivers: one connection, each read taken whole.
Result runBare(int messages, bool toWidget)
{
    std::unique_ptr<BareLogWindow> bare;
    if (toWidget) {
        bare = std::make_unique<BareLogWindow>();
        bare->window->show();
        spinUntil([&] { return bare->window->isVisible(); }, 5000);
    }
    QStringDecoder decoder("GBK");
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    Result r;
    qint64 received = 0;
    QTcpSocket* socket = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&] {
            const QByteArray bytes = socket->readAll();
            received += bytes.size();
            ++r.reads;
            if (bare)
                bare->edit->appendPlainText(decoder.decode(bytes));
        });
    });
    BlastingPeer peer(server.serverPort());
    if (!peer.connected() || !spinUntil([&] { return socket != nullptr; }, 10'000))
        return r;
    const qint64 total = qint64(messages) * kMessageBytes;
    QElapsedTimer clock;
    clock.start();
    peer.start(message(), messages);
    r.complete = spinUntil([&] { return received >= total; }, kTimeoutMs);
    r.ms = nsToMs(clock.nsecsElapsed());
    socket->abort();
    peer.finish();
    return r;
}

// One confirmed host-name lookup of 127.0.0.1 through the system, reverse and then
// forward, from the question until the answer is back on this thread.
double lookupMicroseconds()
{
    std::vector<double> us;
    for (int i = 0; i < 200; ++i) {
        PeerNames names;
        QElapsedTimer clock;
        clock.start();
        const std::shared_ptr<const PeerName> name = names.nameOf(QHostAddress(QHostAddress::LocalHost));
        spinUntil([&] { return name->isKnown(); }, 10'000);
        us.push_back(nsToMs(clock.nsecsElapsed()) * 1000);
        if (i == 0)
            std::fprintf(stderr, "  127.0.0.1 is confirmed as \"%s\"\n", name->name().constData());
    }
    return median(us);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("messages"), QStringLiteral("Messages per run."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each receiver."), QStringLiteral("n")});
    parser.process(app);
    const int messages = parser.value(QStringLiteral("messages")).isEmpty()
                             ? 20'000
                             : parser.value(QStringLiteral("messages")).toInt();
    const int runs =
        parser.value(QStringLiteral("runs")).isEmpty() ? 5 : parser.value(QStringLiteral("runs")).toInt();

    std::fprintf(stderr, "receive: %d messages of %d bytes, %d runs of each receiver\n", messages,
                 kMessageBytes, runs);
    const double lookupUs = lookupMicroseconds();
    std::fprintf(stderr, "  one confirmed host-name lookup (reverse + forward): %.0f µs (median of 200)\n",
                 lookupUs);

    std::vector<double> ours, oursInstant, readOnly, widget, ratios;
    std::vector<double> oursReads, instantReads, readOnlyReads, widgetReads;
    bool allComplete = true;
    for (int run = 0; run < runs; ++run) {
        const Result a = runOurs(messages, true);
        const Result b = runOurs(messages, false);
        const Result c = runBare(messages, false);
        const Result d = runBare(messages, true);
        allComplete = allComplete && a.complete && b.complete && c.complete && d.complete;
        ours.push_back(a.ms);
        oursInstant.push_back(b.ms);
        readOnly.push_back(c.ms);
        widget.push_back(d.ms);
        ratios.push_back(a.ms / d.ms);
        oursReads.push_back(a.reads);
        instantReads.push_back(b.reads);
        readOnlyReads.push_back(c.reads);
        widgetReads.push_back(d.reads);
        std::fprintf(stderr,
                     "  run %d: ours %.0f ms (%d blocks), ours with instant lookups %.0f ms (%d blocks), "
                     "read only %.0f ms (%d reads), bare widget %.0f ms (%d reads)%s\n",
                     run + 1, a.ms, a.reads, b.ms, b.reads, c.ms, c.reads, d.ms, d.reads,
                     allComplete ? "" : "  INCOMPLETE");
    }
    const double ratio = median(ratios);
    printRow(QStringLiteral("receive %1 × %2 B from a loopback peer").arg(messages).arg(kMessageBytes),
             QStringLiteral("%1 (%2 blocks)").arg(fmtMs(median(ours))).arg(median(oursReads), 0, 'f', 0),
             QStringLiteral("bare widget %1 (%2 reads); read only %3 (%4 reads)")
                 .arg(fmtMs(median(widget)))
                 .arg(median(widgetReads), 0, 'f', 0)
                 .arg(fmtMs(median(readOnly)))
                 .arg(median(readOnlyReads), 0, 'f', 0),
             fmtRatio(ratio), QStringLiteral("≤ 1.50× bare widget"), metText(allComplete && ratio <= 1.5));
    // One lookup for the connection, off the UI thread; the run with instant lookups
    // checks that nothing else depends on them.
    std::fprintf(stderr, "  with instant lookups: %.0f ms (%.0f blocks) against %.0f ms (%.0f blocks)\n",
                 median(oursInstant), median(instantReads), median(ours), median(oursReads));
    printRow(QStringLiteral("  host-name lookup (one per connection, off the UI thread)"),
             QStringLiteral("%1 µs, answered in the background").arg(lookupUs, 0, 'f', 0),
             QStringLiteral("%1 with instant lookups").arg(fmtMs(median(oursInstant))),
             QStringLiteral("%1× of ours").arg(median(oursInstant) / median(ours), 0, 'f', 2),
             QStringLiteral("report"), QStringLiteral("-"));
    return allComplete ? 0 : 1;
}
