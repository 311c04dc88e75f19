/*
 * Stores the log as one deque of characters with ordered indexes beside it: row starts, runs of
 * one writer, and unit starts. append extends the characters and the indexes together, and binary
 * searches over the indexes find the row or writer at a position. Callers pass positions relative
 * to the text held, while the indexes hold absolute ones; m_base converts between the two. Once
 * the text is over its bound, dropEnd picks the cut and dropOldest makes it, without renumbering
 * what stays.
 */
#include "ui/logtext.h"

#include <algorithm>

QString LogText::text(qsizetype from, qsizetype to) const
{
    // `from` is clamped first because it is the lower bound for `to`: a range past the end is cut
    // short, and a reversed one comes out empty. LogFileText::addShown relies on this when it asks
    // for three characters beyond a span.
    from = std::clamp<qsizetype>(from, 0, size());
    to = std::clamp<qsizetype>(to, from, size());
    QString text(to - from, Qt::Uninitialized);
    std::copy(m_chars.begin() + from, m_chars.begin() + to, text.data());
    return text;
}

void LogText::startUnit()
{
    m_unitNext = true;
}

void LogText::append(QStringView text, EntryOrigin origin)
{
    if (text.isEmpty())
        return;
    qsizetype at = m_base + size(); // absolute, of the first character appended
    // The start is recorded only when text arrives, so repeated startUnit calls with nothing
    // appended between them leave one unit.
    if (std::exchange(m_unitNext, false))
        m_units.push_back(at);
    if (m_runs.empty() || m_runs.back().origin != origin)
        m_runs.push_back({at, origin});
    m_chars.insert(m_chars.end(), text.begin(), text.end());
    // New rows where lines begin, and where a long line has filled a row.
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype lineBreak = text.indexOf(u'\n', from);
        const qsizetype lineEnd = lineBreak < 0 ? text.size() : lineBreak;
        // m_rowLength carries over from earlier appends, so a line that arrives in pieces is split
        // as if it came whole. A line of 2500 characters gets rows at 0, 1024 and 2048 and leaves
        // m_rowLength at 452; one of exactly 1024 stays in one row.
        while (lineEnd - from > kRowCharacters - m_rowLength) {
            from += kRowCharacters - m_rowLength;
            m_rows.push_back((at + from) * 2 + 1);
            m_rowLength = 0;
        }
        m_rowLength += lineEnd - from;
        if (lineBreak < 0)
            break;
        from = lineBreak + 1;
        m_rows.push_back((at + from) * 2);
        m_rowLength = 0;
        ++m_lines;
    }
}

void LogText::clear()
{
    *this = LogText();
}

qsizetype LogText::rowIndexAt(qsizetype absolute) const
{
    // Halving an entry drops its continuation flag; the row wanted is the last one that starts at
    // or before the position.
    const auto after = std::upper_bound(m_rows.begin(), m_rows.end(), absolute,
                                        [](qsizetype position, qsizetype row) { return position < row / 2; });
    return std::max<qsizetype>(0, std::distance(m_rows.begin(), after) - 1);
}

qsizetype LogText::rowAt(qsizetype position) const
{
    return rowIndexAt(absolute(std::clamp<qsizetype>(position, 0, size())));
}

qsizetype LogText::rowStart(qsizetype row) const
{
    return m_rows[std::size_t(row)] / 2 - m_base;
}

qsizetype LogText::rowEnd(qsizetype row) const
{
    if (row + 1 >= rowCount())
        return size();
    const qsizetype next = rowStart(row + 1);
    // A line break sits just before a row that starts a line and is left out; a continued row has
    // none to leave out.
    return rowStartsLine(row + 1) ? next - 1 : next;
}

std::pair<qsizetype, qsizetype> LogText::lineAround(qsizetype position) const
{
    qsizetype first = rowAt(position);
    while (first > 0 && !rowStartsLine(first))
        --first;
    qsizetype last = rowAt(position);
    while (last + 1 < rowCount() && !rowStartsLine(last + 1))
        ++last;
    return {rowStart(first), rowEnd(last)};
}

EntryOrigin LogText::originAt(qsizetype position) const
{
    const qsizetype at = absolute(position);
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), at,
                                        [](qsizetype p, const Run& run) { return p < run.start; });
    return after == m_runs.begin() ? EntryOrigin::Message : std::prev(after)->origin;
}

QList<LogText::Span> LogText::spans(qsizetype from, qsizetype to) const
{
    QList<Span> found;
    const qsizetype end = m_base + std::min(to, size());
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), m_base + from,
                                [](qsizetype p, const Run& r) { return p < r.start; });
    if (run != m_runs.begin())
        --run;
    for (; run != m_runs.end() && run->start < end; ++run) {
        const qsizetype next = std::next(run) == m_runs.end() ? end : std::min(end, std::next(run)->start);
        const qsizetype start = std::max(run->start, m_base + from);
        if (start < next)
            found.append({start - m_base, next - m_base, run->origin});
    }
    return found;
}

qsizetype LogText::dropEnd() const
{
    // The notice, if any, is the first unit; the last unit stays whatever its size.
    const auto first = m_units.begin() + (hasNotice() ? 2 : 1);
    if (first >= m_units.end())
        return 0;
    const qsizetype end = m_base + size();
    const qsizetype rows = rowCount();
    // What would stay must fit three quarters of each bound: 37,748,736 characters and 375,000
    // rows. Later units leave less behind, so the answer turns from false to true once, as
    // partition_point needs.
    const auto keeps = [&](qsizetype unit) {
        return end - unit <= kMostCharacters / 4 * 3 && rows - rowIndexAt(unit) <= kMostLines / 4 * 3;
    };
    auto cut = std::partition_point(first, m_units.end() - 1, [&](qsizetype unit) { return !keeps(unit); });
    // An entry cut short by a zero byte leaves the next one to start on its line: what
    // leaves ends at a line's start.
    qsizetype row = rowIndexAt(*cut);
    while (row < rows && (m_rows[std::size_t(row)] / 2 < *cut || !rowStartsLine(row)))
        ++row;
    return row < rows ? m_rows[std::size_t(row)] / 2 - m_base : size();
}

qsizetype LogText::dropOldest(qsizetype end, QStringView notice)
{
    end = std::clamp<qsizetype>(end, 0, size());
    if (end == 0)
        return 0;
    const qsizetype cut = m_base + end;
    m_lines -= std::count(m_chars.begin(), m_chars.begin() + end, QChar(u'\n'));
    m_chars.erase(m_chars.begin(), m_chars.begin() + end);
    // Stops with the row that holds the cut in front, so m_rows is never empty; that row is then
    // made to start a line at the cut.
    while (m_rows.size() > 1 && m_rows[1] / 2 <= cut)
        m_rows.pop_front();
    m_rows.front() = cut * 2;
    while (m_runs.size() > 1 && m_runs[1].start <= cut)
        m_runs.pop_front();
    if (!m_runs.empty())
        m_runs.front().start = std::max(m_runs.front().start, cut);
    while (!m_units.empty() && m_units.front() < cut)
        m_units.pop_front();
    // dropEnd may have moved the cut past a unit's start, so the rest of that unit gets a new
    // start here.
    if (m_units.empty() || m_units.front() != cut)
        m_units.push_front(cut);
    m_base = cut;
    if (m_chars.empty())
        m_rowLength = 0;

    m_noticeLength = notice.size();
    m_chars.insert(m_chars.begin(), notice.begin(), notice.end());
    // Moving the base back by the notice's length keeps the absolute positions of the remaining
    // text: after a cut at 100 with a notice of 10, the base is 90 and the first kept character is
    // still 100.
    m_base -= m_noticeLength;
    m_rows.push_front(m_base * 2);
    m_runs.push_front({m_base, EntryOrigin::Program});
    m_units.push_front(m_base);
    m_lines += std::count(notice.begin(), notice.end(), u'\n');
    return end;
}
