/*
 * Stands between the code being measured and the real desktop, log and name service, and turns the
 * timings into table rows. The log wrapper forwards each call first and counts afterwards; delayed
 * lookups and the stall meter run on Qt timers, so both need a running event loop. Samples go
 * through the percentile and formatting helpers to stdout, while diagnostics go to stderr and stay
 * out of the rows. The text generators are deterministic, so repeated runs process the same bytes.
 */
#include "benchsupport.h"

#include "chat/cp936.h"
#include "platform/fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>
#include <cmath>

namespace bench {

void SilentDesktop::showError(const QString& message)
{
    ++errors;
    std::fprintf(stderr, "error display: %s\n", qPrintable(message));
}

void SilentDesktop::showNotice(const QString& text)
{
    std::fprintf(stderr, "notice: %s\n", qPrintable(text));
}

// Only the forwarded call is timed; the counting and the callback stay outside the clock.
// m_bodyNext carries the header/body pairing from one call to the next.
void CountingLog::AppendEntry(const QByteArray& entry, EntryOrigin origin)
{
    QElapsedTimer clock;
    clock.start();
    m_target.AppendEntry(entry, origin);
    const double ms = nsToMs(clock.nsecsElapsed());
    appendMs += ms;
    slowestAppendMs = std::max(slowestAppendMs, ms);
    ++entries;
    // Tested before the "[" check, so whatever follows a header counts as its body.
    if (m_bodyNext) {
        m_bodyNext = false;
        bodyBytes += entry.size();
        largestBody = std::max<qint64>(largestBody, entry.size());
        ++blocks;
        // Runs last, so the callback sees the entry in the log and the totals already updated.
        if (onBody)
            onBody();
    } else if (entry.startsWith('[')) {
        m_bodyNext = true;
    }
}

void CountingLog::AppendMessageBlock(const MessageBlock& block)
{
    QElapsedTimer clock;
    clock.start();
    m_target.AppendMessageBlock(block);
    const double ms = nsToMs(clock.nsecsElapsed());
    appendMs += ms;
    slowestAppendMs = std::max(slowestAppendMs, ms);
    // A block counts as three entries here, though it reaches the target in one call. It leaves
    // m_bodyNext alone.
    entries += 3;
    bodyBytes += block.body.size();
    largestBody = std::max<qint64>(largestBody, block.body.size());
    ++blocks;
    if (onBody)
        onBody();
}

int DelayedNameLookups::reverse(const QHostAddress& address, std::function<void(const QString& name)> done)
{
    // "127.0.0.2" is "peer-127-0-0-2.lan".
    const QString name = QStringLiteral("peer-%1.lan").arg(address.toString().replace(u'.', u'-'));
    return answerLater([name, done = std::move(done)] { done(name); });
}

int DelayedNameLookups::forward(const QString& name,
                                std::function<void(const QList<QHostAddress>& addresses)> done)
{
    // Undoes reverse(): "peer-127-0-0-2.lan" loses its first five and last four characters, and
    // "127-0-0-2" becomes 127.0.0.2.
    QString text = name.mid(5);
    text.chop(4);
    const QHostAddress address(text.replace(u'-', u'.'));
    return answerLater([address, done = std::move(done)] { done({address}); });
}

void DelayedNameLookups::abort(int id)
{
    // take() yields null for an id that was already answered or aborted, so a late abort does
    // nothing.
    if (QTimer* timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

int DelayedNameLookups::answerLater(std::function<void()> answer)
{
    ++lookups;
    const int id = m_nextId++;
    // Owned by m_context, so questions still open when this object is destroyed are never
    // answered.
    auto* timer = new QTimer(&m_context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &m_context, [this, id, answer = std::move(answer)] {
        // The id is removed before the answer runs, so the answer may ask again or abort this id.
        // The timer is deleted later because its own signal is still being delivered.
        if (QTimer* done = m_timers.take(id))
            done->deleteLater();
        answer();
    });
    m_timers.insert(id, timer);
    timer->start(m_delayMs);
    return id;
}

StallMeter::StallMeter()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &StallMeter::tick);
}

void StallMeter::start()
{
    m_longestNs = 0;
    m_clock.start();
    m_lastNs = 0;
    m_timer.start();
}

void StallMeter::stop()
{
    // Counts the gap still open since the last tick; a stall just before stop() would otherwise be
    // lost.
    tick();
    m_timer.stop();
}

void StallMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Subtracts the 1 ms interval: ticks 6 ms apart record a 5 ms stall.
    m_longestNs = std::max(m_longestNs, now - m_lastNs - 1'000'000);
    m_lastNs = now;
}

double median(std::vector<double> values)
{
    // With an even count this is the lower middle value, not an average: 1, 2, 3, 4 gives 2.
    return percentile(std::move(values), 50);
}

double percentile(std::vector<double> values, double p)
{
    // The clamp below needs at least one value.
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // Nearest rank, so a p99 of 1,000 samples is the tenth-largest one.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    // Rank counts from 1; the clamp makes p = 0 return the smallest value.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // "VmRSS:   5120 kB" gives 5120; -1 means that the file or the line could not be found.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so it is checked at least once even with a zero
    // timeout. processEvents() does not sleep when idle, so the wait keeps a core busy.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void configureLikeChatLog(QPlainTextEdit& edit)
{
    edit.setFont(songFont(14));
    edit.setFrameStyle(QFrame::Box | QFrame::Plain);
    edit.setLineWidth(1);
    // An always visible bar keeps the wrapping width constant as text grows.
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit.setReadOnly(true);
    edit.document()->setUndoRedoEnabled(false);
}

BareLogWindow::BareLogWindow() : window(new QWidget), edit(new QPlainTextEdit(window))
{
    window->resize(723, 435);
    configureLikeChatLog(*edit);
    edit->setGeometry(8, 8, 705, 281);
}

BareLogWindow::~BareLogWindow()
{
    // Deletes edit too, as its child.
    delete window;
}

void printRow(const QString& what, const QString& ours, const QString& reference, const QString& ratio,
              const QString& target, const QString& met)
{
    const QString line =
        QStringLiteral("ROW\t%1\t%2\t%3\t%4\t%5\t%6\n").arg(what, ours, reference, ratio, target, met);
    std::fputs(line.toUtf8().constData(), stdout);
    // Hands over each row at once, even when stdout is a pipe and thus fully buffered.
    std::fflush(stdout);
}

QString fmtMs(double ms)
{
    // Precision follows size: 250.4 gives "250 ms", 12.34 gives "12.3 ms" and 0.25 gives "250 µs".
    if (ms >= 100)
        return QString::number(ms, 'f', 0) + QStringLiteral(" ms");
    if (ms >= 1)
        return QString::number(ms, 'f', 1) + QStringLiteral(" ms");
    return QString::number(ms * 1000, 'f', 0) + QStringLiteral(" µs");
}

QString fmtRatio(double ratio)
{
    return QString::number(ratio, 'f', 2) + QStringLiteral("×");
}

QString metText(bool met)
{
    return met ? QStringLiteral("yes") : QStringLiteral("NO");
}

QByteArray chineseText(qsizetype bytes, int seed)
{
    // Characters of the GB2312 hanzi rows (lead 0xB0-0xF7, trail 0xA1-0xFE): every
    // pair is a valid code page 936 character.
    QByteArray text(bytes & ~qsizetype(1), Qt::Uninitialized);
    quint32 state = 2463534242u + static_cast<quint32>(seed);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        // A xorshift step: the same seed repeats the same text. The state must not be zero, or it
        // would stay zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text[i] = static_cast<char>(0xB0 + state % 0x48);
        text[i + 1] = static_cast<char>(0xA1 + (state >> 8) % 0x5E);
    }
    return text;
}

QByteArray sampleBody(int i)
{
    static const QByteArray start = cp936::encode(u"第");
    static const QByteArray middle = cp936::encode(u"条消息：今天下午三点在会议室开会，请准时参加。OK ");
    // The tail varies from 8 to 38 bytes for i from 0 up: i = 17 adds 10 bytes, seeded with 17.
    return start + QByteArray::number(i) + middle + chineseText(8 + 2 * (i % 16), i);
}

} // namespace bench
