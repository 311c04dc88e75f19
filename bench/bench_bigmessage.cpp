// One long message of Chinese text without a line break (1 MB and 10 MB of code page
// 936), timed until it is shown, with the longest stall of the event loop meanwhile:
//   - received: a peer sends it to the server role of a shown chat window; every read
//     becomes one message block, as the program shows a long message;
//   - own: ChatSession::Send echoes it into the sender's log as one block, a single
//     paragraph (the worst case for the text layout);
//   - bare: the same text as one paragraph with QPlainTextEdit::appendPlainText, to
//     show what the widget alone costs.
// "Shown" is when the text is in the log, every slice of it, and the log box has been
// painted.
//
//   bench_bigmessage [--sizes 1,10] [--runs R]   sizes in MB (10^6 bytes)

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "fixtures.h"
#include "loopbackpeer.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <map>
#include <memory>

using namespace bench;

namespace {

constexpr int kTimeoutMs = 600'000;

struct Result
{
    double shownMs = -1;
    double stallMs = 0;
    int blocks = 0;
    qint64 largestBlock = 0;
    double appendMs = 0;
    double slowestAppendMs = 0;
};

// A server session that writes into the shown chat window's log.
struct Window : ShownChatWindow
{
    CountingLog log{ShownChatWindow::log()};
    LoginSettings serverSettings; // a server on a free port
    ChatSession session{serverSettings, log, desktop, timestamps};

    void paint() { window.memChating->viewport()->repaint(); }
};

Result runReceived(const QByteArray& text)
{
    Window w;
    Result r;
    const std::unique_ptr<BlastingPeer> peer = admittedPeer(w.session);
    if (!peer)
        return r;
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    peer->start(text, 1);
    if (spinUntil([&] { return w.log.bodyBytes >= text.size() && w.window.chatLog().caughtUp(); }, kTimeoutMs)) {
        w.paint();
        r.shownMs = nsToMs(clock.nsecsElapsed());
    }
    QCoreApplication::processEvents();
    stalls.stop();
    r.stallMs = stalls.longestStallMs();
    r.blocks = w.log.blocks;
    r.largestBlock = w.log.largestBody;
    r.appendMs = w.log.appendMs;
    r.slowestAppendMs = w.log.slowestAppendMs;
    w.session.Close();
    peer->finish();
    return r;
}

Result runOwn(const QByteArray& text)
{
    Window w;
    Result r;
    // Someone to send to, who reads nothing: the bytes wait in the socket buffers.
    const std::unique_ptr<BlastingPeer> peer = admittedPeer(w.session);
    if (!peer)
        return r;
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    QCoreApplication::processEvents();
    clock.start();
    w.session.Send(text);
    // A long text is shown in slices, the event loop turning between them.
    spinUntil([&] { return w.log.bodyBytes >= text.size() && w.window.chatLog().caughtUp(); }, kTimeoutMs);
    w.paint();
    r.shownMs = nsToMs(clock.nsecsElapsed());
    QCoreApplication::processEvents();
    stalls.stop();
    r.stallMs = stalls.longestStallMs();
    r.blocks = w.log.blocks;
    r.largestBlock = w.log.largestBody;
    r.appendMs = w.log.appendMs;
    r.slowestAppendMs = w.log.slowestAppendMs;
    w.session.server.tcpServer.setActive(false);
    peer->finish();
    return r;
}

// The same text as `parts` message blocks appended directly, without the network:
// tells the cost of the layout of several blocks from that of receiving.
Result runSplit(const QByteArray& text, const QList<qsizetype>& parts)
{
    Window w;
    Result r;
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    qsizetype at = 0;
    for (qsizetype size : parts) {
        QElapsedTimer one;
        one.start();
        w.log.AppendMessageBlock({"[3/7/03 9:30:00 am]", text.mid(at, size)});
        std::fprintf(stderr, "    block of %lld kB: %.0f ms\n", static_cast<long long>(size / 1000),
                     nsToMs(one.nsecsElapsed()));
        at += size;
        QCoreApplication::processEvents();
    }
    spinUntil([&] { return w.window.chatLog().caughtUp(); }, kTimeoutMs);
    w.paint();
    r.shownMs = nsToMs(clock.nsecsElapsed());
    r.blocks = w.log.blocks;
    r.largestBlock = w.log.largestBody;
    r.appendMs = w.log.appendMs;
    r.slowestAppendMs = w.log.slowestAppendMs;
    return r;
}

Result runBare(const QByteArray& text)
{
    BareLogWindow bare;
    bare.window->show();
    spinUntil([&] { return bare.window->isVisible(); }, 5000);
    const QString decoded = cp936::decode(text);
    Result r;
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    QCoreApplication::processEvents();
    clock.start();
    bare.edit->appendPlainText(decoded);
    bare.edit->viewport()->repaint();
    r.shownMs = nsToMs(clock.nsecsElapsed());
    QCoreApplication::processEvents();
    stalls.stop();
    r.stallMs = stalls.longestStallMs();
    r.blocks = 1;
    r.largestBlock = text.size();
    return r;
}

struct Summary
{
    double shownMs, stallMs, blocks, largestKB;
};

template <typename Run> Summary repeat(int runs, const char* name, int mb, Run&& run)
{
    std::vector<double> shown, stall, blocks, largest;
    for (int i = 0; i < runs; ++i) {
        const Result r = run();
        shown.push_back(r.shownMs);
        stall.push_back(r.stallMs);
        blocks.push_back(r.blocks);
        largest.push_back(static_cast<double>(r.largestBlock) / 1000.0);
        std::fprintf(
            stderr,
            "  %2d MB %-8s run %d: shown after %.0f ms, longest stall %.0f ms, %d blocks, largest %.0f kB; "
            "appends %.0f ms, slowest %.0f ms\n",
            mb, name, i + 1, r.shownMs, r.stallMs, r.blocks, static_cast<double>(r.largestBlock) / 1000.0,
            r.appendMs, r.slowestAppendMs);
    }
    return {median(shown), median(stall), median(blocks), median(largest)};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("sizes"), QStringLiteral("Message sizes in MB."), QStringLiteral("list")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("split"), QStringLiteral("Experiment: append blocks of these sizes."),
                      QStringLiteral("bytes,...")});
    parser.process(app);
    QList<int> sizes{1, 10};
    if (parser.isSet(QStringLiteral("sizes"))) {
        sizes.clear();
        for (const QString& s : parser.value(QStringLiteral("sizes")).split(u','))
            sizes << s.toInt();
    }
    const int runs =
        parser.value(QStringLiteral("runs")).isEmpty() ? 3 : parser.value(QStringLiteral("runs")).toInt();

    // Warm the font and glyph caches, which every later run shares.
    runBare(chineseText(20'000));

    if (parser.isSet(QStringLiteral("split"))) {
        // An experiment: bench_bigmessage --split 66000,777000,157000
        QList<qsizetype> parts;
        qsizetype total = 0;
        for (const QString& p : parser.value(QStringLiteral("split")).split(u','))
            total += parts.emplace_back(p.toLongLong() & ~qsizetype(1));
        const QByteArray text = chineseText(total, 1);
        repeat(runs, "split", int(total / 1'000'000), [&] { return runSplit(text, parts); });
        repeat(runs, "one", int(total / 1'000'000), [&] { return runSplit(text, {total}); });
        return 0;
    }

    std::map<int, Summary> received, own, bare;
    for (int mb : sizes) {
        const QByteArray text = chineseText(qsizetype(mb) * 1'000'000, mb);
        // The 10 MB runs take long; fewer of them keep the whole benchmark bounded.
        const int n = mb >= 10 ? std::max(1, runs - 1) : runs;
        received[mb] = repeat(n, "received", mb, [&] { return runReceived(text); });
        own[mb] = repeat(n, "own", mb, [&] { return runOwn(text); });
        bare[mb] = repeat(n, "bare", mb, [&] { return runBare(text); });
    }

    for (auto* set : {&received, &own}) {
        const bool isReceived = set == &received;
        const QString kind = isReceived ? QStringLiteral("received") : QStringLiteral("own, one paragraph");
        for (const auto& [mb, s] : *set) {
            const Summary& b = bare[mb];
            QString target, met = QStringLiteral("-"), ratio = QStringLiteral("-");
            if (mb == 1) {
                target = QStringLiteral("shown ≤ 300 ms");
                met = metText(s.shownMs >= 0 && s.shownMs <= 300);
            } else if (set->count(1)) {
                const double growth = s.shownMs / set->at(1).shownMs;
                ratio = fmtRatio(growth) + QStringLiteral(" of 1 MB");
                target = QStringLiteral("≤ 12× the 1 MB time");
                met = metText(s.shownMs >= 0 && growth <= 12);
            }
            printRow(QStringLiteral("%1 MB message, %2").arg(mb).arg(kind),
                     QStringLiteral("shown %1, stall %2 (%3 blocks, largest %4 kB)")
                         .arg(fmtMs(s.shownMs), fmtMs(s.stallMs))
                         .arg(s.blocks, 0, 'f', 0)
                         .arg(s.largestKB, 0, 'f', 0),
                     QStringLiteral("bare one paragraph: %1").arg(fmtMs(b.shownMs)), ratio, target, met);
        }
    }
    return 0;
}
