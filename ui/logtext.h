#pragma once

#include "chat/chatlog.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <deque>

// The chat log's text as the window holds it, within a bound: the characters (every line
// break one '\n'), who wrote each stretch, the rows it is drawn in, and where each entry
// or message block begins, so that the oldest can leave whole.
//
// It costs about two bytes a character and eight a line, however the text is made:
// a peer that sends ten million line breaks costs what they are, not a paragraph object
// each. Positions are counted from the start of the text held; text that has left moves
// every position down by what left.
class LogText
{
public:
    // Most of what the log holds: no conversation reaches this (a week of typing without
    // a pause fills a few megabytes), while a peer's flood stops here. Past either, the
    // oldest quarter leaves. The characters cost two bytes each, the program around them
    // some 60 MB: at the bound the whole program takes about 3.3 bytes a byte of text
    // where the text is ASCII (one byte a character on the wire), less where it is
    // Chinese, and some 160 MB in all.
    static constexpr qsizetype kMostCharacters = 48 * 1024 * 1024;
    static constexpr qsizetype kMostLines = 500'000;
    // A paragraph is drawn in rows of at most this many characters, each laid out on its
    // own: what is drawn of a long line costs the lines in view, never all of it.
    static constexpr qsizetype kRowCharacters = 1024;

    struct Run
    {
        qsizetype start;
        EntryOrigin origin;
    };

    qsizetype size() const { return qsizetype(m_chars.size()); }
    bool isEmpty() const { return m_chars.empty(); }
    QChar at(qsizetype position) const { return m_chars[std::size_t(position)]; }
    QString text(qsizetype from, qsizetype to) const;
    QString text() const { return text(0, size()); }

    // Appends text whose only line breaks are '\n'.
    void append(QStringView text, EntryOrigin origin);
    // What is appended from here on belongs to a new entry or message block: the oldest
    // leave whole entries and blocks at a time.
    void startUnit();
    void clear();

    // Lines: the text between two line breaks. The text's end starts one more, empty
    // line when the text ends with a line break, as a text box shows it.
    qsizetype lineCount() const { return m_lines; }

    // Rows: each line is one row, or, when longer than kRowCharacters, several.
    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    qsizetype rowStart(qsizetype row) const;
    // The row's end, before the line break that may end it.
    qsizetype rowEnd(qsizetype row) const;
    // Whether the row starts a line (rather than going on with a long one).
    bool rowStartsLine(qsizetype row) const { return !(m_rows[std::size_t(row)] & 1); }
    qsizetype rowAt(qsizetype position) const;
    // A name for the row that stays while rows before it leave, until the text is emptied.
    qsizetype rowKey(qsizetype row) const { return m_rows[std::size_t(row)]; }
    // The line that holds `position`, from its start to its end before its line break.
    std::pair<qsizetype, qsizetype> lineAround(qsizetype position) const;

    // Who wrote the text at `position`, and the stretches of one writer.
    EntryOrigin originAt(qsizetype position) const;
    struct Span
    {
        qsizetype start;
        qsizetype end;
        EntryOrigin origin;
    };
    QList<Span> spans(qsizetype from, qsizetype to) const;

    // Whether the text has gone past its bound.
    bool overBound() const { return size() > kMostCharacters || m_lines > kMostLines; }
    // Where the text that should leave ends: at least the oldest quarter of the bound,
    // whole entries and blocks, never the last one, and never a notice put there before.
    qsizetype dropEnd() const;
    // Removes the text before `end` (from dropEnd) and the notice before it, and puts
    // `notice` (a program line, with its line break) there instead. Returns how many
    // characters were removed.
    qsizetype dropOldest(qsizetype end, QStringView notice);
    bool hasNotice() const { return m_noticeLength > 0; }

private:
    qsizetype rowIndexAt(qsizetype absolute) const;
    qsizetype absolute(qsizetype position) const { return m_base + position; }

    // Every position below is absolute: counted since the log was last emptied, so that
    // what leaves at the front changes none of them. m_base is the first one held.
    std::deque<QChar> m_chars;
    qsizetype m_base = 0;
    std::deque<qsizetype> m_rows{0}; // each row's start × 2, + 1 where it goes on with a line
    std::deque<Run> m_runs;
    std::deque<qsizetype> m_units;
    qsizetype m_lines = 1;
    qsizetype m_rowLength = 0; // of the last row
    qsizetype m_noticeLength = 0;
    bool m_unitNext = true;
};
