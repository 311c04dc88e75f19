#pragma once

// What the benchmark programs share: a silent desktop, a log that counts what passes
// through it, an event-loop stall meter, small statistics and the table rows that
// bench/run.sh collects.

#include "chat/chatlog.h"
#include "chat/desktop.h"
#include "chat/namelookups.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

class QPlainTextEdit;
class QWidget;

namespace bench {

// No sound, no boxes: a benchmark must never block on a modal box. Errors are still
// printed, so a run that went wrong says so instead of timing nonsense.
class SilentDesktop : public Desktop
{
public:
    void beep() override { ++beeps; }
    void showError(const QString& message) override;
    void showNotice(const QString& text) override;

    int beeps = 0;
    int errors = 0;
};

// Passes every entry and message block on to the real log and counts the bodies of
// message blocks: a body is the entry right after a header, and a header is an entry
// starting with "[". (Benchmark bodies never start with "[".)
class CountingLog : public ChatLog
{
public:
    explicit CountingLog(ChatLog& target) : m_target(target) {}
    void AppendMessageBlock(const MessageBlock& block) override;
    qsizetype unshownBytes() const override { return m_target.unshownBytes(); }

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;

    qint64 bodyBytes = 0; // bytes of all bodies appended so far
    int blocks = 0;       // message blocks whose body has been appended
    int entries = 0;
    qint64 largestBody = 0;
    double slowestAppendMs = 0; // the longest single AppendEntry
    double appendMs = 0;        // all AppendEntry calls together
    // Runs right after a message block has been appended.
    std::function<void()> onBody;

private:
    ChatLog& m_target;
    bool m_bodyNext = false;
};

// Name services that give every address a name that resolves back to it, each answer
// `delayMs` after the question (0: from the next turn of the event loop), as a name
// server that answers in that time would.
class DelayedNameLookups : public NameLookups
{
public:
    explicit DelayedNameLookups(int delayMs) : m_delayMs(delayMs) {}

    int reverse(const QHostAddress& address, std::function<void(const QString& name)> done) override;
    int forward(const QString& name, std::function<void(const QList<QHostAddress>& addresses)> done) override;
    void abort(int id) override;

    int lookups = 0; // questions asked

private:
    int answerLater(std::function<void()> answer);

    int m_delayMs;
    QObject m_context;
    QHash<int, QTimer*> m_timers;
    int m_nextId = 1;
};

// Measures the longest time the event loop was kept from running a 1 ms timer.
class StallMeter : public QObject
{
public:
    StallMeter();
    void start();
    void stop();
    // The longest gap between two ticks beyond the timer's own interval, in ms.
    double longestStallMs() const { return static_cast<double>(m_longestNs) / 1e6; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

inline double nsToMs(qint64 ns)
{
    return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> values);
double percentile(std::vector<double> values, double p);

// Resident set size of this process in KiB (VmRSS of /proc/self/status).
qint64 residentKiB();

// Processes events until `done` holds or `timeoutMs` has passed; returns `done()`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs);

// Sets up a plain text box the way the chat log box is set up (font, wrap, scroll bars,
// read-only, no undo history), so that a bare widget does the same layout work.
void configureLikeChatLog(QPlainTextEdit& edit);

// A top-level window of the chat window's size holding a bare log-like text box at
// the log box's place and size.
struct BareLogWindow
{
    BareLogWindow();
    ~BareLogWindow();
    QWidget* window;
    QPlainTextEdit* edit;
};

// One line of the summary table, for bench/run.sh to collect.
void printRow(const QString& what, const QString& ours, const QString& reference, const QString& ratio,
              const QString& target, const QString& met);
QString fmtMs(double ms);
QString fmtRatio(double ratio);
QString metText(bool met);

// Valid code page 936 Chinese text of exactly `bytes` bytes (an even number), without
// a line break, as in a long pasted paragraph.
QByteArray chineseText(qsizetype bytes, int seed = 0);

// A message body like the ones of a busy chat (Chinese and ASCII), different for each i.
QByteArray sampleBody(int i);

} // namespace bench
