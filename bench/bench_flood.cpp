// A peer that floods: what the chat window's log costs while a loopback peer sends as fast
// as the kernel takes it, one flood per process so that the memory figures are its own:
//   newlines  10 MB of "\n" (ten million empty lines)
//   oneline   10 MB of Chinese text without a line break
//   short     200 MiB of short lines, "洪水flood\r\n" over and over
// Ours: the server role of a shown chat window receives it. Bare: the same text, decoded,
// inserted into a bare QPlainTextEdit set up like the log, 1 MiB per turn of the event loop
// (about what one read of the socket brings).
// Timed: until all of it has reached the log and the box is painted; the longest stall of
// a 1 ms timer meanwhile (the window did not answer for that long). Memory: VmHWM (the
// peak) and VmRSS of the process, before and after, per byte received and per byte the
// log still holds.
//
//   bench_flood --flood newlines|oneline|short [--bare] [--mib N]

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/cp936.h"
#include "fixtures.h"
#include "loopbackpeer.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <memory>

using namespace bench;

namespace {

constexpr int kTimeoutMs = 900'000;

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

struct Flood
{
    QByteArray piece; // sent `count` times, each in one write
    int count;
    double bytesPerCharacter; // of the log's text, code page 936 bytes per character
};

Flood flood(const QString& name, int mib)
{
    if (name == QLatin1String("newlines"))
        return {QByteArray(100'000, '\n'), 100, 1.0};
    if (name == QLatin1String("oneline"))
        return {chineseText(100'000), 100, 2.0};
    // 洪水flood CR LF: 11 bytes, 8 characters in the log (CR LF is one line break).
    const QByteArray line = cp936::encode(u"洪水flood\r\n");
    QByteArray piece;
    while (piece.size() + line.size() <= 64 * 1024)
        piece += line;
    const qint64 total = qint64(mib > 0 ? mib : 200) * 1024 * 1024;
    return {piece, int(total / piece.size()), 11.0 / 8.0};
}

struct Window : ShownChatWindow
{
    CountingLog log{ShownChatWindow::log()};
    LoginSettings serverSettings; // a server on a free port
    ChatSession session{serverSettings, log, desktop, timestamps};
};

void report(const char* side, const Flood& f, double shownMs, double stallMs, qint64 rssBefore, qint64 kept)
{
    const qint64 sent = qint64(f.piece.size()) * f.count;
    const qint64 hwm = statusKiB("VmHWM:");
    const qint64 rss = statusKiB("VmRSS:");
    const double keptBytes = double(kept) * f.bytesPerCharacter;
    std::printf("RESULT\t%s\tsent %lld B\tshown %.0f ms\tstall %.1f ms\tVmRSS %lld -> %lld KiB\tVmHWM %lld KiB\t"
                "kept %lld characters (%.0f B)\tgrowth per byte received %.2f\tprocess per byte kept %.2f\t"
                "growth per byte kept %.2f\n",
                side, static_cast<long long>(sent), shownMs, stallMs, static_cast<long long>(rssBefore),
                static_cast<long long>(rss), static_cast<long long>(hwm), static_cast<long long>(kept), keptBytes,
                double(rss - rssBefore) * 1024.0 / double(sent), double(rss) * 1024.0 / keptBytes,
                double(rss - rssBefore) * 1024.0 / keptBytes);
    std::fflush(stdout);
}

int runOurs(const Flood& f)
{
    Window w;
    const std::unique_ptr<BlastingPeer> peer = admittedPeer(w.session);
    if (!peer)
        return 1;
    QCoreApplication::processEvents();
    const qint64 before = statusKiB("VmRSS:");
    const qint64 sent = qint64(f.piece.size()) * f.count;
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    peer->start(f.piece, f.count);
    if (!spinUntil([&] { return w.log.bodyBytes >= sent && w.window.chatLog().caughtUp(); }, kTimeoutMs))
        return 1;
    w.window.memChating->viewport()->repaint();
    const double shown = nsToMs(clock.nsecsElapsed());
    QCoreApplication::processEvents();
    stalls.stop();
    report("ours", f, shown, stalls.longestStallMs(), before, w.window.memChating->characterCount());
    w.session.Close();
    peer->finish();
    return 0;
}

int runBare(const Flood& f)
{
    BareLogWindow bare;
    bare.window->show();
    spinUntil([&] { return bare.window->isVisible(); }, 5000);
    QCoreApplication::processEvents();
    const qint64 before = statusKiB("VmRSS:");
    const QString piece = cp936::decode(f.piece);
    const int perTurn = std::max(1, int(1024 * 1024 / f.piece.size()));
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    for (int sent = 0; sent < f.count;) {
        QString chunk;
        for (int i = 0; i < perTurn && sent < f.count; ++i, ++sent)
            chunk += piece;
        QTextCursor end(bare.edit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(chunk);
        QCoreApplication::processEvents();
    }
    bare.edit->viewport()->repaint();
    const double shown = nsToMs(clock.nsecsElapsed());
    QCoreApplication::processEvents();
    stalls.stop();
    report("bare", f, shown, stalls.longestStallMs(), before, bare.edit->document()->characterCount() - 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("flood"), QStringLiteral("newlines, oneline or short."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("bare"), QStringLiteral("The bare widget instead of ours.")});
    parser.addOption({QStringLiteral("mib"), QStringLiteral("MiB of short lines (200)."), QStringLiteral("n")});
    parser.process(app);
    const QString name = parser.value(QStringLiteral("flood"));
    const Flood f = flood(name, parser.value(QStringLiteral("mib")).toInt());
    std::fprintf(stderr, "flood %s: %d writes of %lld bytes\n", qPrintable(name), f.count,
                 static_cast<long long>(f.piece.size()));
    return parser.isSet(QStringLiteral("bare")) ? runBare(f) : runOurs(f);
}
