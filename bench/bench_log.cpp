// Appending message blocks to the chat log, against the same text appended with the
// bare QPlainTextEdit::appendPlainText; and the memory the log takes per byte of text.
//
//   bench_log [--blocks N] [--runs R] [--pump K]   time, R runs of each, alternating
//   bench_log --memory ours|bare [--blocks N]      memory, one fresh process each
//   bench_log --accessible [--blocks N] [--runs R] time, with Qt's bridge to screen
//                                                  readers active (run it through
//                                                  tests/support/accessibility_desktop.py)
//   bench_log --transcript [--blocks N] [--runs R] time, with the transcript on against
//                                                  off; the sync at a departure
//
// Both widgets are shown (a hidden one skips layout work). Events are processed every
// K blocks, as a chat that receives messages one by one would, so layout and painting
// are paid for as they come.

#include "benchsupport.h"
#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "fixtures.h"
#include "ui/frmmain.h"
#include "ui/transcript.h"

#include <QAccessible>
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdio>
#include <sys/resource.h>
#include <utility>

using namespace bench;

namespace {

struct Options
{
    int blocks = 100'000;
    int runs = 3;
    int pump = 10;
    // Qt's bridge to screen readers is active: every entry is also said, and every
    // change of the text told, as with a screen reader running.
    bool accessible = false;
};

QByteArray headerFor(int i)
{
    static const QDateTime base(QDate(2003, 3, 7), QTime(9, 30, 0));
    static const TimeSettings settings;
    return entries::receivedByServerHeader(TimestampText(base.addSecs(i), settings), "localhost");
}

struct Texts
{
    QList<QByteArray> headers, bodies;         // code page 936, as the chat appends them
    QList<QString> headerStrings, bodyStrings; // the same text, for the bare widget
    qint64 logBytes = 0;                       // bytes of the log, line ends as CR LF
};

Texts makeTexts(int blocks)
{
    Texts t;
    t.headers.reserve(blocks);
    t.bodies.reserve(blocks);
    for (int i = 0; i < blocks; ++i) {
        t.headers << headerFor(i);
        t.bodies << sampleBody(i);
        t.headerStrings << cp936::decode(t.headers.last());
        t.bodyStrings << cp936::decode(t.bodies.last());
        t.logBytes += t.headers.last().size() + t.bodies.last().size() + 6;
    }
    return t;
}

struct RunResult
{
    double totalMs = 0;
    std::vector<double> chunkMs; // time of each hundredth of the blocks
};

template <typename AppendBlock> RunResult timeAppends(int blocks, int pump, AppendBlock&& appendBlock)
{
    RunResult result;
    const int chunk = std::max(1, blocks / 100);
    QElapsedTimer clock;
    clock.start();
    qint64 chunkStart = 0;
    for (int i = 0; i < blocks; ++i) {
        appendBlock(i);
        if ((i + 1) % pump == 0)
            QCoreApplication::processEvents();
        if ((i + 1) % chunk == 0) {
            const qint64 now = clock.nsecsElapsed();
            result.chunkMs.push_back(nsToMs(now - chunkStart));
            chunkStart = now;
        }
    }
    QCoreApplication::processEvents();
    result.totalMs = nsToMs(clock.nsecsElapsed());
    return result;
}

RunResult runOurs(const Texts& t, int blocks, int pump)
{
    ShownChatWindow shown;
    QCoreApplication::processEvents();
    ChatLog& log = shown.log();
    return timeAppends(blocks, pump, [&](int i) { log.AppendMessageBlock({t.headers[i], t.bodies[i]}); });
}

// With the transcript on, into `folder`, until every write has reached the kernel.
RunResult runOursWithTranscript(const Texts& t, int blocks, int pump, const QString& folder)
{
    ShownChatWindow shown;
    QCoreApplication::processEvents();
    Transcript& transcript = shown.window.transcript();
    transcript.setFolder(folder);
    transcript.start();
    ChatLog& log = shown.log();
    QElapsedTimer clock;
    clock.start();
    RunResult result = timeAppends(blocks, pump, [&](int i) {
        log.AppendMessageBlock({t.headers[i], t.bodies[i]});
    });
    transcript.file().waitForWrites(std::chrono::minutes(1));
    result.totalMs = nsToMs(clock.nsecsElapsed());
    shown.window.finishFileWork(std::chrono::minutes(1));
    return result;
}

RunResult runBare(const Texts& t, int blocks, int pump)
{
    BareLogWindow bare;
    bare.window->show();
    spinUntil([&] { return bare.window->isVisible(); }, 5000);
    QCoreApplication::processEvents();
    QPlainTextEdit& edit = *bare.edit;
    return timeAppends(blocks, pump, [&](int i) {
        edit.appendPlainText(t.headerStrings[i]);
        edit.appendPlainText(t.bodyStrings[i]);
        edit.appendPlainText(QString());
    });
}

// The cost of the last tenth of the blocks against the first tenth. Each tenth is
// measured in ten chunks and stands for their median, so that a burst of load from
// elsewhere on the machine in one chunk does not decide it.
double growth(const RunResult& r)
{
    const auto n = static_cast<std::ptrdiff_t>(r.chunkMs.size());
    const std::ptrdiff_t tenth = std::max<std::ptrdiff_t>(1, n / 10);
    const std::vector<double> first(r.chunkMs.begin(), r.chunkMs.begin() + tenth);
    const std::vector<double> last(r.chunkMs.end() - tenth, r.chunkMs.end());
    return median(last) / median(first);
}

QString tenths(const RunResult& r)
{
    QString text;
    const std::size_t tenth = std::max<std::size_t>(1, r.chunkMs.size() / 10);
    for (std::size_t i = 0; i + tenth <= r.chunkMs.size(); i += tenth) {
        double sum = 0;
        for (std::size_t j = i; j < i + tenth; ++j)
            sum += r.chunkMs[j];
        text += QString::number(sum, 'f', 0) + u' ';
    }
    return text;
}

int timeMode(const Options& o)
{
    std::fprintf(stderr, "log: %d blocks, %d runs each, events every %d blocks\n", o.blocks, o.runs, o.pump);
    const Texts t = makeTexts(o.blocks);
    // The first run in a process would pay for filling the font and glyph caches in
    // its first tenth; warm them up so growth shows the log's own cost.
    runBare(t, std::min(o.blocks, 3000), o.pump);
    std::vector<double> ours, bare, oursGrowth, bareGrowth, ratios;
    for (int run = 0; run < o.runs; ++run) {
        // Alternate which goes first, so drift in the machine's load hits both alike.
        RunResult a, b;
        if (run % 2 == 0) {
            a = runOurs(t, o.blocks, o.pump);
            b = runBare(t, o.blocks, o.pump);
        } else {
            b = runBare(t, o.blocks, o.pump);
            a = runOurs(t, o.blocks, o.pump);
        }
        ours.push_back(a.totalMs);
        bare.push_back(b.totalMs);
        ratios.push_back(a.totalMs / b.totalMs);
        oursGrowth.push_back(growth(a));
        bareGrowth.push_back(growth(b));
        std::fprintf(stderr,
                     "  run %d: ours %.0f ms, bare %.0f ms, ratio %.2f, growth ours %.2f bare %.2f\n"
                     "    ms per tenth, ours: %s\n    ms per tenth, bare: %s\n",
                     run + 1, a.totalMs, b.totalMs, a.totalMs / b.totalMs, growth(a), growth(b),
                     qPrintable(tenths(a)), qPrintable(tenths(b)));
    }
    const double ratio = median(ratios);
    const double g = median(oursGrowth);
    const QString what = QStringLiteral("append %1 message blocks%2")
                             .arg(o.blocks)
                             .arg(o.accessible ? QStringLiteral(", screen reader bridge on") : QString());
    printRow(what, fmtMs(median(ours)), fmtMs(median(bare)) + QStringLiteral(" (appendPlainText)"),
             fmtRatio(ratio), QStringLiteral("≤ 1.20×"), metText(ratio <= 1.2));
    printRow(QStringLiteral("  growth: last 10% / first 10% of blocks"), fmtRatio(g),
             fmtRatio(median(bareGrowth)) + QStringLiteral(" (bare)"), fmtRatio(g), QStringLiteral("≤ 1.20×"),
             metText(g <= 1.2));
    return 0;
}

// CPU time of this thread and of the whole process, in ms.
std::pair<double, double> cpuMs()
{
    auto ms = [](const rusage& usage) {
        return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
    };
    rusage thread{}, process{};
    getrusage(RUSAGE_THREAD, &thread);
    getrusage(RUSAGE_SELF, &process);
    return {ms(thread), ms(process)};
}

// The transcript's cost: the same appends with it on and off, alternating in one
// process. Then what it costs the event loop when a departure syncs a file of that
// size to the disk, and how soon an entry is in the kernel after it was shown.
int transcriptMode(const Options& o)
{
    std::fprintf(stderr, "transcript: %d blocks, %d runs each, events every %d blocks\n", o.blocks, o.runs,
                 o.pump);
    QTemporaryDir folder;
    const Texts t = makeTexts(o.blocks);
    runBare(t, std::min(o.blocks, 3000), o.pump);
    std::vector<double> off, on, ratios;
    for (int run = 0; run < o.runs; ++run) {
        RunResult a, b;
        std::pair<double, double> cpuOff, cpuOn; // the UI thread's, the process's
        auto timed = [](auto&& work, RunResult& result, std::pair<double, double>& cpu) {
            const auto before = cpuMs();
            result = work();
            const auto after = cpuMs();
            cpu = {after.first - before.first, after.second - before.second};
        };
        auto runOff = [&] { timed([&] { return runOurs(t, o.blocks, o.pump); }, a, cpuOff); };
        auto runOn = [&] {
            timed(
                [&] {
                    return runOursWithTranscript(t, o.blocks, o.pump, folder.filePath(QString::number(run)));
                },
                b, cpuOn);
        };
        if (run % 2 == 0) {
            runOff();
            runOn();
        } else {
            runOn();
            runOff();
        }
        off.push_back(a.totalMs);
        on.push_back(b.totalMs);
        ratios.push_back(b.totalMs / a.totalMs);
        std::fprintf(
            stderr,
            "  run %d: off %.0f ms, on %.0f ms, ratio %.3f; CPU of the UI thread off %.0f ms, on %.0f "
            "ms; of the process off %.0f ms, on %.0f ms\n",
            run + 1, a.totalMs, b.totalMs, b.totalMs / a.totalMs, cpuOff.first, cpuOn.first, cpuOff.second,
            cpuOn.second);
        QDir(folder.filePath(QString::number(run))).removeRecursively();
    }
    printRow(QStringLiteral("append %1 message blocks, transcript on").arg(o.blocks), fmtMs(median(on)),
             fmtMs(median(off)) + QStringLiteral(" (transcript off)"), fmtRatio(median(ratios)),
             QStringLiteral("≤ 1.10×"), metText(median(ratios) <= 1.1));

    // A departure after a long chat whose text has not been synced yet.
    ShownChatWindow shown;
    Transcript& transcript = shown.window.transcript();
    transcript.setFolder(folder.filePath(QStringLiteral("departure")));
    transcript.start();
    for (int i = 0; i < o.blocks; ++i) {
        shown.log().AppendMessageBlock({t.headers[i], t.bodies[i]});
        if ((i + 1) % o.pump == 0)
            QCoreApplication::processEvents();
    }
    transcript.file().waitForWrites(std::chrono::minutes(1));
    const qint64 fileBytes = QFileInfo(transcript.path()).size();
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    shown.log().AppendEntry(entries::clientGone("localhost", "127.0.0.1"), EntryOrigin::Program);
    spinUntil([&] { return transcript.file().waitForAll(std::chrono::milliseconds(0)); }, 60'000);
    const double syncMs = nsToMs(clock.nsecsElapsed());
    meter.stop();
    std::fprintf(stderr, "  departure: sync of %.1f MiB took %.1f ms; longest stall %.2f ms\n",
                 static_cast<double>(fileBytes) / (1024 * 1024), syncMs, meter.longestStallMs());
    printRow(QStringLiteral("departure's sync of a %1 MiB transcript: longest event-loop stall")
                 .arg(static_cast<double>(fileBytes) / (1024 * 1024), 0, 'f', 1),
             fmtMs(meter.longestStallMs()), QStringLiteral("sync took %1").arg(fmtMs(syncMs)),
             QStringLiteral("-"), QStringLiteral("report"), QStringLiteral("-"));

    // From the log to the kernel: the entry is handed over as the event loop turns
    // (before it is painted), and the file grows on the writing thread. Counted: how
    // often the write was in the kernel by the time the turn that painted it ended.
    std::vector<double> latency;
    int writtenByThen = 0;
    QFile file(transcript.path());
    for (int i = 0; i < 1000; ++i) {
        const qint64 before = file.size();
        QElapsedTimer shownAt;
        shownAt.start();
        shown.log().AppendEntry(t.bodies[i % t.bodies.size()], EntryOrigin::Message);
        QCoreApplication::processEvents(); // the turn of the event loop that follows every entry
        writtenByThen += file.size() > before ? 1 : 0;
        while (file.size() == before && shownAt.nsecsElapsed() < 1'000'000'000)
            ;
        latency.push_back(nsToMs(shownAt.nsecsElapsed()));
    }
    printRow(
        QStringLiteral("entry appended until its write is in the kernel, 1000 entries, p99"),
        QStringLiteral("%1 (median %2)").arg(fmtMs(percentile(latency, 99)), fmtMs(median(latency))),
        QStringLiteral("in the kernel when the turn that painted it ended: %1 of 1000").arg(writtenByThen),
        QStringLiteral("-"), QStringLiteral("report"), QStringLiteral("-"));
    return 0;
}

// One fresh process per widget: the resident size grows with the log and never
// shrinks, so two logs in one process would blur each other.
int memoryMode(const QString& which, const Options& o)
{
    std::unique_ptr<ShownChatWindow> ours;
    std::unique_ptr<BareLogWindow> bare;
    if (which == u"ours") {
        ours = std::make_unique<ShownChatWindow>();
    } else {
        bare = std::make_unique<BareLogWindow>();
        bare->window->show();
        spinUntil([&] { return bare->window->isVisible(); }, 5000);
    }
    QCoreApplication::processEvents();

    // The texts are made one block at a time, so only the log's own memory grows.
    const qint64 before = residentKiB();
    qint64 logBytes = 0;
    for (int i = 0; i < o.blocks; ++i) {
        const QByteArray header = headerFor(i);
        const QByteArray body = sampleBody(i);
        logBytes += header.size() + body.size() + 6;
        if (ours) {
            ours->log().AppendMessageBlock({header, body});
        } else {
            bare->edit->appendPlainText(cp936::decode(header));
            bare->edit->appendPlainText(cp936::decode(body));
            bare->edit->appendPlainText(QString());
        }
        if ((i + 1) % o.pump == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const qint64 after = residentKiB();
    const qint64 chars = ours ? ours->window.memChating->characterCount() : bare->edit->document()->characterCount();
    std::printf("MEM\t%s\t%lld\t%lld\t%lld\t%lld\n", qPrintable(which), before, after, logBytes, chars);
    return 0;
}

// Where one message's time goes once the log is warm: the three appends of a block,
// one by one, and the painting that follows in the event loop.
int anatomyMode()
{
    ShownChatWindow shown;
    ChatLog& log = shown.log();
    for (int i = 0; i < 1000; ++i) {
        log.AppendMessageBlock({headerFor(i), sampleBody(i)});
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    std::vector<double> header, body, empty, paint, bare;
    BareLogWindow reference;
    reference.window->show();
    spinUntil([&] { return reference.window->isVisible(); }, 5000);
    for (int i = 1000; i < 1500; ++i) {
        const QByteArray h = headerFor(i), b = sampleBody(i);
        QElapsedTimer clock;
        clock.start();
        log.AppendEntry(h, EntryOrigin::Program);
        header.push_back(nsToMs(clock.nsecsElapsed()));
        clock.restart();
        log.AppendEntry(b, EntryOrigin::Message);
        body.push_back(nsToMs(clock.nsecsElapsed()));
        clock.restart();
        log.AppendEntry(QByteArray(), EntryOrigin::Message);
        empty.push_back(nsToMs(clock.nsecsElapsed()));
        clock.restart();
        QCoreApplication::processEvents();
        paint.push_back(nsToMs(clock.nsecsElapsed()));
        const QString hs = cp936::decode(h), bs = cp936::decode(b);
        clock.restart();
        reference.edit->appendPlainText(hs);
        reference.edit->appendPlainText(bs);
        reference.edit->appendPlainText(QString());
        bare.push_back(nsToMs(clock.nsecsElapsed()));
        QCoreApplication::processEvents();
    }
    std::vector<double> encode, decode, timestamp;
    const QString shortText = QStringLiteral("今天下午三点开会");
    for (int i = 0; i < 500; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray bytes = cp936::encode(shortText);
        encode.push_back(nsToMs(clock.nsecsElapsed()));
        clock.restart();
        const QString text = cp936::decode(bytes);
        decode.push_back(nsToMs(clock.nsecsElapsed()));
        clock.restart();
        const QByteArray t = shown.timestamps.TimestampText();
        timestamp.push_back(nsToMs(clock.nsecsElapsed()));
    }
    std::fprintf(stderr,
                 "  cp936::encode of 8 characters %.1f µs, cp936::decode %.1f µs, TimestampText %.1f µs\n",
                 median(encode) * 1000, median(decode) * 1000, median(timestamp) * 1000);
    std::fprintf(
        stderr,
        "anatomy of one message block (median of 500, log of 1000 blocks):\n"
        "  header entry %.3f ms, body entry %.3f ms, empty entry %.3f ms, then events (paint) %.3f ms\n"
        "  bare appendPlainText of the same three lines %.3f ms\n",
        median(header), median(body), median(empty), median(paint), median(bare));
    const double ours = median(header) + median(body) + median(empty);
    printRow(QStringLiteral("one message block in a log of 1000 (3 appends; then painting)"),
             QStringLiteral("%1; paint %2").arg(fmtMs(ours), fmtMs(median(paint))),
             QStringLiteral("%1 (appendPlainText ×3)").arg(fmtMs(median(bare))),
             fmtRatio(ours / median(bare)), QStringLiteral("report"), QStringLiteral("-"));
    return 0;
}

// Pictures of the log box at a few points of a chat, to check that a change to the
// append path leaves what the user sees exactly as it was: compare the files of two
// builds.
int snapshotMode(const QString& prefix)
{
    ShownChatWindow shown;
    ChatLog& log = shown.log();
    const QList<int> checkpoints{1, 2, 7, 50, 333, 2000};
    for (int i = 1; i <= checkpoints.last(); ++i) {
        log.AppendMessageBlock({headerFor(i), i % 5 == 0 ? chineseText(900, i) : sampleBody(i)});
        QCoreApplication::processEvents();
        if (checkpoints.contains(i))
            shown.window.memChating->grab().save(QStringLiteral("%1-%2.png").arg(prefix).arg(i));
    }
    return 0;
}

struct Memory
{
    double beforeMiB = 0, afterMiB = 0, logMiB = 0;
    qint64 chars = 0;
    double perByte() const { return (afterMiB - beforeMiB) / logMiB; }
};

Memory measureInChild(const QString& which, const Options& o)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), which, QStringLiteral("--blocks"), QString::number(o.blocks),
                 QStringLiteral("--pump"), QString::number(o.pump)});
    child.waitForFinished(600'000);
    Memory m;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 6 && f[0] == "MEM") {
            m.beforeMiB = f[2].toDouble() / 1024;
            m.afterMiB = f[3].toDouble() / 1024;
            m.logMiB = f[4].toDouble() / (1024 * 1024);
            m.chars = f[5].toLongLong();
        }
    }
    return m;
}

int memoryTable(const Options& o)
{
    const Memory ours = measureInChild(QStringLiteral("ours"), o);
    const Memory bare = measureInChild(QStringLiteral("bare"), o);
    std::fprintf(stderr,
                 "memory: %d blocks, %.1f MiB of code page 936 text (%lld characters, %.1f MiB as UTF-16)\n"
                 "  ours: VmRSS %.1f -> %.1f MiB (+%.1f MiB, %.2f bytes per byte of text)\n"
                 "  bare: VmRSS %.1f -> %.1f MiB (+%.1f MiB, %.2f bytes per byte of text)\n",
                 o.blocks, ours.logMiB, ours.chars, static_cast<double>(ours.chars) * 2 / (1024.0 * 1024),
                 ours.beforeMiB, ours.afterMiB, ours.afterMiB - ours.beforeMiB, ours.perByte(),
                 bare.beforeMiB, bare.afterMiB, bare.afterMiB - bare.beforeMiB, bare.perByte());
    printRow(QStringLiteral("memory after %1 blocks: growth of VmRSS per byte of log text").arg(o.blocks),
             QStringLiteral("%1 MiB / %2 MiB = %3")
                 .arg(ours.afterMiB - ours.beforeMiB, 0, 'f', 1)
                 .arg(ours.logMiB, 0, 'f', 1)
                 .arg(ours.perByte(), 0, 'f', 1),
             QStringLiteral("%1 (bare widget)").arg(bare.perByte(), 0, 'f', 1),
             fmtRatio(ours.perByte() / bare.perByte()), QStringLiteral("report"), QStringLiteral("-"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("blocks"), QStringLiteral("Message blocks per run."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each."), QStringLiteral("n")});
    parser.addOption(
        {QStringLiteral("pump"), QStringLiteral("Process events every n blocks."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("memory"), QStringLiteral("Measure memory of ours or bare."),
                      QStringLiteral("which")});
    parser.addOption({QStringLiteral("snapshot"), QStringLiteral("Save pictures of the log box."),
                      QStringLiteral("file prefix")});
    parser.addOption({QStringLiteral("anatomy"), QStringLiteral("Time the parts of one message block.")});
    parser.addOption(
        {QStringLiteral("transcript"), QStringLiteral("Time with the transcript on against off.")});
    parser.addOption({QStringLiteral("accessible"),
                      QStringLiteral("Time with Qt's bridge to screen readers active (see run.sh).")});
    parser.process(app);
    Options o;
    if (parser.isSet(QStringLiteral("blocks")))
        o.blocks = parser.value(QStringLiteral("blocks")).toInt();
    if (parser.isSet(QStringLiteral("runs")))
        o.runs = parser.value(QStringLiteral("runs")).toInt();
    if (parser.isSet(QStringLiteral("pump")))
        o.pump = std::max(1, parser.value(QStringLiteral("pump")).toInt());
    if (parser.isSet(QStringLiteral("accessible"))) {
        // The bridge comes up once the event loop runs and the accessibility bus answers.
        o.accessible = true;
        if (!spinUntil([] { return QAccessible::isActive(); }, 10'000)) {
            std::fprintf(stderr, "log, screen reader bridge on: the bridge is not active here; skipped\n");
            return 0;
        }
    }
    if (parser.isSet(QStringLiteral("snapshot")))
        return snapshotMode(parser.value(QStringLiteral("snapshot")));
    if (parser.isSet(QStringLiteral("anatomy")))
        return anatomyMode();
    if (parser.isSet(QStringLiteral("transcript")))
        return transcriptMode(o);
    if (parser.isSet(QStringLiteral("memory"))) {
        const QString which = parser.value(QStringLiteral("memory"));
        return which == u"both" ? memoryTable(o) : memoryMode(which, o);
    }
    return timeMode(o);
}
