// A peer that floods: what the chat window's log costs while a loopback peer sends as fast
// as the kernel takes it, one flood per process so that the memory figures are its own:
//   newlines  10 MB of "\n" (ten million empty lines)
//   oneline   10 MB of Chinese text without a line break
//   short     200 MiB of short lines, "洪水flood\r\n" over and over
//   full      96 MiB of lines of 198 ASCII characters: the log holds as much text as it may
// Ours: the server role of a shown chat window receives it. Bare: the same text, decoded,
// inserted into a bare QPlainTextEdit set up like the log, 1 MiB per turn of the event loop
// (about what one read of the socket brings).
// Timed: until all of it has reached the log and the box is painted; the longest stall of
// a 1 ms timer meanwhile (the window did not answer for that long). Memory: VmHWM (the
// peak) and VmRSS of the process, before and after, per byte received and per byte the
// log still holds.
//
// Each side runs in a process of its own (the program starts itself with --side), so
// that each memory figure is that side's alone; the parent prints the table's rows.
//
//   bench_flood [--flood newlines|oneline|short]... [--mib N]

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/cp936.h"
#include "fixtures.h"
#include "loopbackpeer.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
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
    if (name == QLatin1String("full")) {
        // Lines of 198 characters and CR LF: the log's bound of characters is reached
        // before its bound of lines.
        QByteArray piece;
        for (int i = 0; i < 320; ++i)
            piece += QByteArray(198, char('a' + i % 26)) + "\r\n";
        return {piece, 96 * 1024 * 1024 / int(piece.size()), 200.0 / 199.0};
    }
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

// One side's figures, as a line the parent reads.
void report(const Flood& f, double shownMs, double stallMs, qint64 rssBefore, qint64 kept)
{
    std::printf("RESULT shown=%.1f stall=%.2f before=%lld rss=%lld hwm=%lld keptBytes=%.0f sent=%lld\n", shownMs,
                stallMs, static_cast<long long>(rssBefore), static_cast<long long>(statusKiB("VmRSS:")),
                static_cast<long long>(statusKiB("VmHWM:")), double(kept) * f.bytesPerCharacter,
                static_cast<long long>(qint64(f.piece.size()) * f.count));
    std::fflush(stdout);
}

struct Figures
{
    double shownMs = -1, stallMs = -1, before = 0, rss = 0, hwm = 0, keptBytes = 0, sent = 0;
};

Figures runSide(const QString& flood, const QString& side, const QStringList& extra)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--flood"), flood, QStringLiteral("--side"), side} + extra);
    Figures f;
    if (!child.waitForFinished(kTimeoutMs))
        child.kill();
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        std::fprintf(stderr, "  %s %s: %s\n", qPrintable(flood), qPrintable(side), line.constData());
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const qsizetype equals = field.indexOf('=');
            const QByteArray key = field.left(equals);
            const double value = field.mid(equals + 1).toDouble();
            double* slot = key == "shown"       ? &f.shownMs
                           : key == "stall"     ? &f.stallMs
                           : key == "before"    ? &f.before
                           : key == "rss"       ? &f.rss
                           : key == "hwm"       ? &f.hwm
                           : key == "keptBytes" ? &f.keptBytes
                           : key == "sent"      ? &f.sent
                                                : nullptr;
            if (slot)
                *slot = value;
        }
    }
    return f;
}

QString mib(double kib)
{
    return QString::number(kib / 1024, 'f', 0) + QStringLiteral(" MiB");
}

void printRows(const QString& flood, const Figures& ours, const Figures& bare)
{
    const QString what = flood == QLatin1String("newlines") ? QStringLiteral("10 MB of line breaks")
                         : flood == QLatin1String("oneline") ? QStringLiteral("10 MB of one line")
                         : flood == QLatin1String("full")    ? QStringLiteral("96 MiB of 200-byte lines")
                                                              : QStringLiteral("200 MiB of short lines");
    printRow(what + QStringLiteral(" from a peer: longest stall of the window"), fmtMs(ours.stallMs),
             fmtMs(bare.stallMs) + QStringLiteral(" (bare widget)"), fmtRatio(ours.stallMs / bare.stallMs),
             QStringLiteral("≤ 16 ms"), metText(ours.stallMs >= 0 && ours.stallMs <= 16));
    printRow(what + QStringLiteral(": until all of it is shown"), fmtMs(ours.shownMs),
             fmtMs(bare.shownMs) + QStringLiteral(" (bare widget)"), fmtRatio(ours.shownMs / bare.shownMs),
             QStringLiteral("report"), QStringLiteral("-"));
    printRow(what + QStringLiteral(": peak memory (VmHWM)"), mib(ours.hwm), mib(bare.hwm) + QStringLiteral(" (bare widget)"),
             fmtRatio(ours.hwm / bare.hwm), QStringLiteral("< 512 MiB"), metText(ours.hwm > 0 && ours.hwm < 512 * 1024));
    const auto perKept = [](const Figures& f) { return f.rss * 1024 / f.keptBytes; };
    const auto growthPerSent = [](const Figures& f) { return (f.rss - f.before) * 1024 / f.sent; };
    printRow(what + QStringLiteral(": process memory per byte the log holds (VmRSS)"),
             QStringLiteral("%1 (%2 held)").arg(perKept(ours), 0, 'f', 1).arg(mib(ours.keptBytes / 1024)),
             QStringLiteral("%1 (%2 held, bare widget)").arg(perKept(bare), 0, 'f', 1).arg(mib(bare.keptBytes / 1024)),
             fmtRatio(perKept(ours) / perKept(bare)), QStringLiteral("report"), QStringLiteral("-"));
    printRow(what + QStringLiteral(": growth per byte received"),
             QString::number(growthPerSent(ours), 'f', 2),
             QString::number(growthPerSent(bare), 'f', 2) + QStringLiteral(" (bare widget)"),
             fmtRatio(growthPerSent(ours) / growthPerSent(bare)), QStringLiteral("report"), QStringLiteral("-"));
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
    report(f, shown, stalls.longestStallMs(), before, w.window.memChating->characterCount());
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
    report(f, shown, stalls.longestStallMs(), before, bare.edit->document()->characterCount() - 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("flood"), QStringLiteral("newlines, oneline, short or full (all four)."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("side"), QStringLiteral("Run one side here: ours or bare."), QStringLiteral("side")});
    parser.addOption({QStringLiteral("mib"), QStringLiteral("MiB of short lines (200)."), QStringLiteral("n")});
    parser.process(app);
    const QStringList extra = parser.isSet(QStringLiteral("mib"))
                                  ? QStringList{QStringLiteral("--mib"), parser.value(QStringLiteral("mib"))}
                                  : QStringList();
    if (parser.isSet(QStringLiteral("side"))) {
        const QString name = parser.value(QStringLiteral("flood"));
        const Flood f = flood(name, parser.value(QStringLiteral("mib")).toInt());
        return parser.value(QStringLiteral("side")) == QLatin1String("bare") ? runBare(f) : runOurs(f);
    }
    QStringList floods = parser.values(QStringLiteral("flood"));
    if (floods.isEmpty())
        floods = {QStringLiteral("newlines"), QStringLiteral("oneline"), QStringLiteral("short"),
                  QStringLiteral("full")};
    for (const QString& name : floods) {
        const Figures ours = runSide(name, QStringLiteral("ours"), extra);
        const Figures bare = runSide(name, QStringLiteral("bare"), extra);
        printRows(name, ours, bare);
    }
    return 0;
}
