/*
 * Draws a long read-only log by laying out its rows on demand, and handles its scrolling, caret,
 * selection, keys, mouse and screen reader events. Positions in the text are turned into a row and
 * a wrapped line of that row, and the scroll state is such a pair for the top of the view. Changes
 * of text, width or font must be followed by updateScrollRange(), which finds the lowest allowed
 * top again. Code that should keep following the end reads atBottom() before the change and calls
 * setTop(m_bottom) after it. Caret moves by key and mouse go through moveCaret(), which scrolls
 * and tells assistive technology.
 */
#include "ui/chatlogedit.h"

#include "ui/chatlogaccessible.h"
#include "ui/chatlogview.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <unordered_set>

namespace {

// Room around the text, as a text document leaves it.
constexpr int kMargin = 4;
// Rows this far from the view are placed by the height of a line rather than laid out:
// a question about a character far away costs no more than about one in view.
constexpr qsizetype kMostRowsWalked = 500;
// Layouts kept: about what a tall screen shows, and the rows near the end.
constexpr std::size_t kMostLayouts = 512;

QString withShortcut(const QString& text, QKeySequence::StandardKey key)
{
    // QMenu shows what follows a tab in its shortcut column. The text only displays the key:
    // keyPressEvent() is what acts on it.
    return text + u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

// One row as laid out for the present width and font. The map holds it through a pointer, so a
// reference to the layout stays good while other rows are added, until this row's entry is
// replaced or dropped.
struct ChatLogEdit::Laid
{
    QTextLayout layout;
    // The row's length in characters when it was laid out; layoutOf() compares it with the present
    // length to notice that the row has changed.
    qsizetype length = 0;
    qreal height = 0;
};

ChatLogEdit::ChatLogEdit(QWidget* parent) : QAbstractScrollArea(parent)
{
    viewport()->setCursor(Qt::IBeamCursor);
    // The scroll bar counts rows of the text, not pixels, so a step of 1 is one row.
    verticalScrollBar()->setSingleStep(1);
    installChatLogAccessibility(this);
    updateScrollRange();
}

// Defined here, where Laid is complete, because destroying the map of unique_ptr<Laid> needs the
// full type.
ChatLogEdit::~ChatLogEdit() = default;

QTextCharFormat ChatLogEdit::formatAt(int position) const
{
    return m_text.originAt(position) == EntryOrigin::Program ? ChatLogView::programFormat() : QTextCharFormat();
}

// Returns the cached layout of a row, or builds it. The reference lasts only until the row is laid
// out again, forgetLayouts() runs or dropHiddenLayouts() drops it, so don't hold it across those.
const QTextLayout& ChatLogEdit::layoutOf(qsizetype row) const
{
    const qsizetype start = m_text.rowStart(row);
    const qsizetype end = m_text.rowEnd(row);
    std::unique_ptr<Laid>& laid = m_layouts[m_text.rowKey(row)];
    // Only the length is compared: a row that grew from 10 to 14 characters is laid out again. A
    // new width or font goes unnoticed here, which is why resizeEvent() and changeEvent() must
    // call forgetLayouts().
    if (laid && laid->length == end - start)
        return laid->layout;
    laid = std::make_unique<Laid>();
    QTextLayout& layout = laid->layout;
    layout.setText(m_text.text(start, end));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const LogText::Span& span : m_text.spans(start, end)) {
        // Formats count from the start of the row: in a row starting at 1000, a program span from
        // 1010 to 1025 becomes start 10, length 15.
        if (span.origin == EntryOrigin::Program)
            formats.append({int(span.start - start), int(span.end - span.start), ChatLogView::programFormat()});
    }
    layout.setFormats(formats);
    layout.beginLayout();
    qreal y = 0;
    // Qt gives even an empty text one line, so a laid out row has at least one; callers rely on
    // that when they take lineCount() - 1 or lineAt(0).
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(layoutWidth());
        line.setPosition({0, y});
        y += line.height();
    }
    layout.endLayout();
    laid->length = end - start;
    laid->height = y;
    return layout;
}

qreal ChatLogEdit::rowHeight(qsizetype row) const
{
    // Called for its effect: it makes sure that the map has an up-to-date entry before the next
    // line reads its height.
    layoutOf(row);
    return m_layouts[m_text.rowKey(row)]->height;
}

qreal ChatLogEdit::layoutWidth() const
{
    // The margin is taken off on both sides, and the result is kept at 1 or more so that a very
    // narrow box still has a width to wrap to.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int ChatLogEdit::visibleHeight() const
{
    // Only the margin above the text is taken off; at least 1 is left for a box with no height.
    return std::max(1, viewport()->height() - kMargin);
}

qreal ChatLogEdit::lineHeight() const
{
    return QFontMetricsF(font()).height();
}

void ChatLogEdit::forgetLayouts() const
{
    m_layouts.clear();
}

// Trims the cache once it has grown past its bound, so the work is not done on each call. It
// destroys layouts, so no reference from layoutOf() may be in use when it runs.
void ChatLogEdit::dropHiddenLayouts() const
{
    if (m_layouts.size() <= kMostLayouts)
        return;
    // Keys are collected rather than row numbers, as the map is keyed by them. With the top at row
    // 1000 of 5000, rows 968 to 1255 and 4936 to 4999 are kept.
    std::unordered_set<qsizetype> kept;
    const qsizetype rows = m_text.rowCount();
    for (qsizetype row = std::max<qsizetype>(0, m_top.row - 32); row < std::min(rows, m_top.row + 256); ++row)
        kept.insert(m_text.rowKey(row));
    for (qsizetype row = std::max<qsizetype>(0, rows - 64); row < rows; ++row)
        kept.insert(m_text.rowKey(row));
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = kept.count(it->first) ? std::next(it) : m_layouts.erase(it);
}

// Finds the row that holds a position, then the wrapped line within it. The row is laid out if it
// isn't yet.
ChatLogEdit::Place ChatLogEdit::placeOf(qsizetype position) const
{
    const qsizetype row = m_text.rowAt(position);
    const QTextLayout& layout = layoutOf(row);
    QTextLine line = layout.lineForTextPosition(int(position - m_text.rowStart(row)));
    // A position for which the layout has no line is taken to the row's last line, so the result
    // can be passed to lineAt().
    if (!line.isValid())
        line = layout.lineAt(layout.lineCount() - 1);
    return {row, line.lineNumber()};
}

ChatLogEdit::Place ChatLogEdit::topShowingLast(Place last) const
{
    qreal room = visibleHeight();
    Place fits = last;
    Place at = last;
    for (;;) {
        const QTextLayout& layout = layoutOf(at.row);
        for (; at.line >= 0; --at.line) {
            room -= layout.lineAt(at.line).height();
            if (room < 0)
                return fits;
            fits = at;
        }
        // The start of the text is reached with room to spare, so the whole text up to `last`
        // fits.
        if (at.row == 0)
            return fits;
        --at.row;
        at.line = layoutOf(at.row).lineCount() - 1;
    }
}

ChatLogEdit::Place ChatLogEdit::bottomTop() const
{
    // Counts on the text having at least one row, even when it is empty.
    const qsizetype last = m_text.rowCount() - 1;
    return topShowingLast({last, layoutOf(last).lineCount() - 1});
}

// Works out the lowest top again and fits the scroll bar and m_top to it. Rows are the unit of the
// bar; the line within a row lives only in m_top and m_bottom.
void ChatLogEdit::updateScrollRange()
{
    m_bottom = bottomTop();
    QScrollBar* bar = verticalScrollBar();
    const QScopedValueRollback setting(m_settingBar, true);
    bar->setRange(0, int(m_bottom.row));
    bar->setPageStep(std::max(1, int(visibleHeight() / lineHeight())));
    if (m_top > m_bottom)
        m_top = m_bottom;
    bar->setValue(int(m_top.row));
}

void ChatLogEdit::setTop(Place top)
{
    // The top can't go past m_bottom, so m_bottom must be up to date before this is called.
    m_top = std::min(top, m_bottom);
    const QScopedValueRollback setting(m_settingBar, true);
    verticalScrollBar()->setValue(int(m_top.row));
    viewport()->update();
}

void ChatLogEdit::scrollContentsBy(int, int)
{
    if (!m_settingBar) {
        const QScrollBar* bar = verticalScrollBar();
        m_top = bar->value() >= bar->maximum() ? m_bottom : Place{bar->value(), 0};
    }
    viewport()->update();
}

void ChatLogEdit::scrollByLines(int lines)
{
    Place at = m_top;
    // Stopping at m_bottom also guarantees that the next row exists when the step leaves this one.
    for (; lines > 0 && at < m_bottom; --lines) {
        if (at.line + 1 < layoutOf(at.row).lineCount())
            ++at.line;
        else
            at = {at.row + 1, 0};
    }
    for (; lines < 0 && at > Place(); ++lines) {
        if (at.line > 0)
            --at.line;
        else
            at = {at.row - 1, layoutOf(at.row - 1).lineCount() - 1};
    }
    setTop(at);
}

qreal ChatLogEdit::rowTop(qsizetype row) const
{
    // The top row starts above the view when its first lines are scrolled off: if the top line
    // lies 40 down its row, the row starts at 4 - 40 = -36.
    qreal y = kMargin - layoutOf(m_top.row).lineAt(m_top.line).y();
    qsizetype walked = 0;
    // The first 499 rows of the walk are measured by their layout; those beyond count as one line
    // high each, so the result for them is an estimate.
    for (qsizetype r = m_top.row; r < row; ++r)
        y += ++walked < kMostRowsWalked ? rowHeight(r) : lineHeight();
    for (qsizetype r = m_top.row - 1; r >= row; --r)
        y -= ++walked < kMostRowsWalked ? rowHeight(r) : lineHeight();
    return y;
}

void ChatLogEdit::append(QStringView text, EntryOrigin origin, bool startsEntry)
{
    // Each append lays out the rows at the end: while the box is not painted (it is
    // minimised, say), nothing else lets their layouts go.
    dropHiddenLayouts();
    // Must be read before the text grows: updateScrollRange() moves m_bottom down, and the view
    // would then no longer count as being at the end.
    const bool following = atBottom();
    if (startsEntry)
        m_text.startUnit();
    // The old size is where the new text begins, which is the position the insert event has to
    // report.
    const qsizetype at = m_text.size();
    m_text.append(text, origin);
    if (QAccessible::isActive() && !text.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, int(at), text.toString());
        QAccessible::updateAccessibility(&inserted);
    }
    updateScrollRange();
    if (following)
        setTop(m_bottom);
    viewport()->update();
}

// Takes the oldest text out, then shifts the caret, the anchor, the hidden selection and the
// view's top by the same amount, so that they stay on the same characters. It returns 0 and
// changes nothing when the text has nothing to let go.
qsizetype ChatLogEdit::dropOldest(QStringView notice)
{
    const qsizetype end = m_text.dropEnd();
    if (end == 0)
        return 0;
    const bool following = atBottom();
    // Kept as a position in the text, since row numbers mean something else once rows have left.
    const qsizetype topStart = m_text.rowStart(m_top.row);
    const QString leaving = QAccessible::isActive() ? m_text.text(0, end) : QString();
    const qsizetype removed = m_text.dropOldest(end, notice);
    // With 500 characters removed and a notice of 20, position 700 becomes 220, while position
    // 300, which is gone, becomes 0.
    const auto moved = [&](qsizetype position) {
        return position < removed ? 0 : position - removed + notice.size();
    };
    m_caret = moved(m_caret);
    m_anchor = moved(m_anchor);
    // -1 means that no selection is hidden; shifting it would turn it into 0, a real position.
    if (m_hiddenCaret >= 0) {
        m_hiddenCaret = moved(m_hiddenCaret);
        m_hiddenAnchor = moved(m_hiddenAnchor);
    }
    // What the reader looks at stays where it is.
    m_top = topStart < removed ? Place() : Place{m_text.rowAt(moved(topStart)), m_top.line};
    updateScrollRange();
    if (following)
        setTop(m_bottom);
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent gone(this, 0, leaving);
        QAccessible::updateAccessibility(&gone);
        QAccessibleTextInsertEvent added(this, 0, notice.toString());
        QAccessible::updateAccessibility(&added);
    }
    viewport()->update();
    return removed;
}

void ChatLogEdit::clear()
{
    // Copied before the text is emptied, because the remove event must carry what left; skipped
    // when nothing listens, to save the copy.
    const QString leaving = QAccessible::isActive() ? m_text.text() : QString();
    m_text.clear();
    m_caret = m_anchor = 0;
    m_hiddenCaret = m_hiddenAnchor = -1;
    m_top = {};
    forgetLayouts();
    updateScrollRange();
    if (!leaving.isEmpty()) {
        QAccessibleTextRemoveEvent gone(this, 0, leaving);
        QAccessible::updateAccessibility(&gone);
    }
    viewport()->update();
}

void ChatLogEdit::setCursorPosition(int position, bool keepAnchor)
{
    moveCaret(position, keepAnchor);
}

void ChatLogEdit::setSelection(int anchor, int position)
{
    // The anchor is set and clamped here, and moveCaret() is then told to keep it; that method
    // clamps only the caret.
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_text.size());
    moveCaret(position, true);
}

void ChatLogEdit::selectAll()
{
    setSelection(0, characterCount());
}

void ChatLogEdit::copy() const
{
    // Without a selection the clipboard keeps what it has.
    if (!hasSelection())
        return;
    // Plain text only: the look of the program's own lines stays in the log.
    auto* plain = new QMimeData;
    plain->setText(selectedText());
    QGuiApplication::clipboard()->setMimeData(plain);
}

void ChatLogEdit::moveCaret(qsizetype position, bool keepAnchor, bool keepColumn)
{
    // A sideways move or a click forgets the remembered column, so the next move up or down starts
    // from the caret's new place.
    if (!keepColumn)
        m_caretX = -1;
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_caret = std::clamp<qsizetype>(position, 0, m_text.size());
    if (!keepAnchor)
        m_anchor = m_caret;
    ensureVisible(int(m_caret));
    viewport()->update();
    if (m_caret != oldCaret) {
        QAccessibleTextCursorEvent moved(this, int(m_caret));
        QAccessible::updateAccessibility(&moved);
    }
    if (m_caret != oldCaret || m_anchor != oldAnchor)
        selectionMoved();
}

void ChatLogEdit::selectionMoved()
{
    QAccessibleTextSelectionEvent selection(this, selectionStart(), selectionEnd());
    QAccessible::updateAccessibility(&selection);
}

// Scrolls no further than needed: a line above the view becomes the top one, a line below it
// becomes the last one, and a line already in view moves nothing.
void ChatLogEdit::ensureVisible(int position)
{
    const Place place = placeOf(position);
    if (place < m_top)
        setTop(place);
    else if (const Place top = topShowingLast(place); top > m_top)
        setTop(top);
}

QRect ChatLogEdit::cursorRect(int position) const
{
    const qsizetype row = m_text.rowAt(position);
    const QTextLayout& layout = layoutOf(row);
    const int relative = int(position - m_text.rowStart(row));
    const QTextLine line = layout.lineAt(placeOf(position).line);
    const qreal y = rowTop(row) + line.y();
    return QRectF(kMargin + line.cursorToX(relative), y, 1, line.height()).toAlignedRect();
}

QRect ChatLogEdit::characterRect(int position) const
{
    const qsizetype row = m_text.rowAt(position);
    const QTextLayout& layout = layoutOf(row);
    const int relative = int(position - m_text.rowStart(row));
    const QTextLine line = layout.lineAt(placeOf(position).line);
    const qreal left = line.cursorToX(relative);
    qreal width = 0;
    // Past the last character of the line there is nothing to measure, and the width stays 0 for
    // the fallback below.
    if (relative < line.textStart() + line.textLength())
        width = line.cursorToX(relative + 1) - left;
    if (width <= 0) // the line break, or the end of the text
        width = QFontMetricsF(font()).averageCharWidth();
    return QRectF(kMargin + left, rowTop(row) + line.y(), width, line.height()).toAlignedRect();
}

// Walks down from the top row until the point falls inside a row, so its cost is bounded by the
// rows in view. A point above the text ends up in the first line looked at.
int ChatLogEdit::cursorForPosition(const QPoint& point) const
{
    qreal y = rowTop(m_top.row);
    for (qsizetype row = m_top.row; row < m_text.rowCount(); ++row) {
        const QTextLayout& layout = layoutOf(row);
        const qreal height = rowHeight(row);
        // A point below the view is taken to the last row in view.
        const bool last = row + 1 == m_text.rowCount() || y + height >= viewport()->height();
        if (point.y() < y + height || last) {
            QTextLine line = layout.lineAt(0);
            for (int i = 0; i < layout.lineCount(); ++i) {
                line = layout.lineAt(i);
                if (point.y() < y + line.y() + line.height())
                    break;
            }
            const int relative = line.xToCursor(point.x() - kMargin);
            // Held to the row's end, so the result never runs into the next row.
            return int(std::min(m_text.rowStart(row) + relative, m_text.rowEnd(row)));
        }
        y += height;
    }
    return characterCount();
}

std::pair<int, int> ChatLogEdit::screenLineAround(int position) const
{
    const qsizetype row = m_text.rowAt(position);
    const QTextLayout& layout = layoutOf(row);
    const QTextLine line = layout.lineAt(placeOf(position).line);
    const qsizetype start = m_text.rowStart(row) + line.textStart();
    // The row's last line is taken to the end of the row; an earlier one ends where the next
    // wrapped line starts.
    const qsizetype end = line.lineNumber() == layout.lineCount() - 1 ? m_text.rowEnd(row)
                                                                      : start + line.textLength();
    return {int(start), int(end)};
}

// Gives the position `lines` wrapped lines further down, or up for a negative count, stopping at
// the first or last line of the text.
qsizetype ChatLogEdit::lineAbove(qsizetype position, int lines) const
{
    Place at = placeOf(position);
    const qsizetype start = m_text.rowStart(at.row);
    // The column is remembered at the first vertical step. A caret at x 200 that passes a line
    // only 50 wide returns to x 200 on the next long one, as long as moveCaret() is told to keep
    // the column.
    if (m_caretX < 0)
        m_caretX = layoutOf(at.row).lineAt(at.line).cursorToX(int(position - start));
    const qsizetype lastRow = m_text.rowCount() - 1;
    for (; lines > 0; --lines) {
        if (at.line + 1 < layoutOf(at.row).lineCount())
            ++at.line;
        else if (at.row < lastRow)
            at = {at.row + 1, 0};
        else
            break;
    }
    for (; lines < 0; ++lines) {
        if (at.line > 0)
            --at.line;
        else if (at.row > 0)
            at = {at.row - 1, layoutOf(at.row - 1).lineCount() - 1};
        else
            break;
    }
    const QTextLine line = layoutOf(at.row).lineAt(at.line);
    return std::min(m_text.rowStart(at.row) + line.xToCursor(m_caretX), m_text.rowEnd(at.row));
}

void ChatLogEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    qreal y = rowTop(m_top.row);
    for (qsizetype row = m_top.row; row < m_text.rowCount() && y < viewport()->height(); ++row) {
        const QTextLayout& layout = layoutOf(row);
        const qsizetype start = m_text.rowStart(row);
        const qsizetype end = m_text.rowEnd(row);
        QList<QTextLayout::FormatRange> selection;
        // The selection is cut to this row and counted from its start: for a row from 100 to 150
        // and a selection from 120 to 400, the range is start 20, length 30.
        if (from < to && from <= end && to > start)
            selection.append({int(std::max(from, start) - start), int(std::min(to, end) - std::max(from, start)),
                              selected});
        const QPointF at(kMargin, y);
        layout.draw(&painter, at, selection);
        // The end of a row can also be the start of the next when a long paragraph is split into
        // rows. The caret is then left to the next row, so it isn't drawn twice.
        const bool caretHere = m_caret >= start && m_caret <= end &&
                               (m_caret < end || row + 1 == m_text.rowCount() || m_text.rowStartsLine(row + 1));
        if (hasFocus() && caretHere)
            layout.drawCursor(&painter, at, int(m_caret - start));
        y += rowHeight(row);
    }
    // Comes after the loop, which holds references to layouts that this call may destroy.
    dropHiddenLayouts();
}

void ChatLogEdit::resizeEvent(QResizeEvent* event)
{
    const bool following = atBottom();
    QAbstractScrollArea::resizeEvent(event);
    forgetLayouts();
    m_top.line = std::min(m_top.line, layoutOf(m_top.row).lineCount() - 1);
    updateScrollRange();
    if (following)
        setTop(m_bottom);
}

void ChatLogEdit::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetLayouts();
        m_top.line = 0;
        updateScrollRange();
    }
}

void ChatLogEdit::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // One line less than the view shows, so that a line stays in sight as context: 20 visible
    // lines give a step of 19.
    const int page = std::max(1, int(visibleHeight() / lineHeight()) - 1);
    // The end of a wrapped line is the same position as the start of the next. If "ab cd" wraps
    // after the space, that is position 3, and End goes to 2 to stay on the line.
    const auto lineEnd = [this] {
        const auto [start, end] = screenLineAround(int(m_caret));
        // A line that wraps after a space ends before it, as in a text box.
        if (end < m_text.lineAround(m_caret).second && end > start && m_text.at(end - 1).isSpace())
            return qsizetype(end - 1);
        return qsizetype(end);
    };
    // Looks only at the paragraph around the caret. At its edge the caret steps one character,
    // over the line break, into the next or previous paragraph.
    const auto word = [this](QTextBoundaryFinder::BoundaryType type, bool forward) {
        const auto [start, end] = m_text.lineAround(m_caret);
        if ((forward && m_caret >= end) || (!forward && m_caret <= start))
            return forward ? std::min(m_caret + 1, m_text.size()) : std::max<qsizetype>(m_caret - 1, 0);
        const QString line = m_text.text(start, end);
        QTextBoundaryFinder finder(type, line);
        finder.setPosition(int(m_caret - start));
        for (;;) {
            const qsizetype at = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
            if (at < 0)
                return forward ? end : start;
            // Going forward stops at word ends and going back at word starts: in "hello world", 0
            // goes to 5 and then 11, and 11 goes back to 6.
            if (finder.boundaryReasons() & (forward ? QTextBoundaryFinder::EndOfItem : QTextBoundaryFinder::StartOfItem))
                return start + at;
        }
    };
    struct Move
    {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        // Run only for the move that matches, since lineAbove() also writes the remembered column
        // and would otherwise disturb it.
        std::function<qsizetype()> to;
        bool vertical = false;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [this] { return std::min(m_caret + 1, m_text.size()); }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [this] { return std::max<qsizetype>(m_caret - 1, 0); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [this] { return lineAbove(m_caret, 1); }, true},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [this] { return lineAbove(m_caret, -1); }, true},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { return lineAbove(m_caret, page); }, true},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&] { return lineAbove(m_caret, -page); }, true},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [this] { return qsizetype(screenLineAround(int(m_caret)).first); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, lineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return qsizetype(0); }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [this] { return m_text.size(); }},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
         [&] { return word(QTextBoundaryFinder::Word, true); }},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         [&] { return word(QTextBoundaryFinder::Word, false); }},
    };
    for (const Move& move : moves) {
        const bool selecting = event->matches(move.select);
        if (selecting || event->matches(move.move)) {
            // The arguments are the new position, whether the anchor stays (a selecting key), and
            // whether the column is kept (a vertical move).
            moveCaret(move.to(), selecting, move.vertical);
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ChatLogEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    moveCaret(cursorForPosition(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
}

void ChatLogEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging outside the box scrolls one line per mouse event. That happens before the point is
    // turned into a position, so the selection reaches the line just brought into view.
    const QPoint at = event->position().toPoint();
    if (at.y() < 0)
        scrollByLines(-1);
    else if (at.y() > viewport()->height())
        scrollByLines(1);
    moveCaret(cursorForPosition(at), true);
}

void ChatLogEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is cleared on a left release even if nothing was selected, which ends the drag. The
    // separate selection clipboard exists only on some platforms, such as X11.
    if (event->button() == Qt::LeftButton && std::exchange(m_selecting, false) && hasSelection() &&
        QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    if (onMouseUp)
        onMouseUp(event);
}

void ChatLogEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype at = cursorForPosition(event->position().toPoint());
    const auto [start, end] = m_text.lineAround(at);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text.text(start, end));
    finder.setPosition(int(at - start));
    // In "hello world" a double click at 8 goes back to the boundary at 6; a position already on a
    // boundary is taken as the start.
    const qsizetype wordStart = finder.isAtBoundary() ? at - start : std::max<qsizetype>(0, finder.toPreviousBoundary());
    // The search backwards moved the finder, so it is put back before looking forward; from 8 the
    // next boundary is 11. At the paragraph's end there is none (-1), and the end then equals the
    // start.
    finder.setPosition(int(at - start));
    const qsizetype wordEnd = std::max<qsizetype>(wordStart, finder.toNextBoundary());
    m_anchor = start + wordStart;
    moveCaret(start + (wordEnd < 0 ? end - start : wordEnd), true);
    m_selecting = true;
}

void ChatLogEdit::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units: with 3 lines per notch, turning away from the user gives -3,
    // which scrolls up.
    const int lines = -event->angleDelta().y() * QApplication::wheelScrollLines() / 120;
    scrollByLines(lines);
    event->accept();
}

void ChatLogEdit::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu frees itself when it closes. Its destruction is also
    // the signal that runs the focus handling below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The words of a text box's own menu, in the program's language through Qt's translation.
    QAction* copyAction = menu->addAction(
        withShortcut(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QKeySequence::Copy), this,
        &ChatLogEdit::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(
        withShortcut(QCoreApplication::translate("QWidgetTextControl", "Select All"), QKeySequence::SelectAll),
        this, &ChatLogEdit::selectAll);
    all->setObjectName(QStringLiteral("select-all"));
    all->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    all->setEnabled(!m_text.isEmpty());
    if (onContextMenu)
        onContextMenu(*menu);
    if (event->reason() == QContextMenuEvent::Mouse) {
        // The menu takes the right button's release, which moves the focus to the input
        // box: it moves when the menu has gone, unless the log's text was just selected
        // to be copied.
        auto selectAll = std::make_shared<bool>(false);
        connect(menu, &QMenu::triggered, this, [selectAll](QAction* action) {
            *selectAll = action->objectName() == QLatin1String("select-all");
        });
        // The callback gets nullptr here because there is no mouse event to pass on, so whoever
        // sets onMouseUp must accept that.
        connect(menu, &QObject::destroyed, this, [this, selectAll] {
            if (!*selectAll && onMouseUp)
                onMouseUp(nullptr);
        });
    }
    menu->popup(event->globalPos());
}

void ChatLogEdit::focusOutEvent(QFocusEvent* event)
{
    // A selection left behind in the log would otherwise stay highlighted while the user
    // types elsewhere. A popup, such as the context menu, works on the selection: it stays.
    if (event->reason() != Qt::PopupFocusReason && hasSelection()) {
        // Both ends are stored before the anchor is moved onto the caret, which is what makes the
        // selection vanish.
        m_hiddenAnchor = m_anchor;
        m_hiddenCaret = m_caret;
        m_anchor = m_caret;
        selectionMoved();
    }
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ChatLogEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // A click puts the caret where it lands; the keyboard brings the selection back.
    const qsizetype anchor = std::exchange(m_hiddenAnchor, -1);
    // Both values are taken and reset whatever the reason for the focus, so a selection given up
    // by a click can't come back later.
    const qsizetype caret = std::exchange(m_hiddenCaret, -1);
    if (anchor >= 0 && event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason) {
        // These are still valid positions: dropOldest() shifts the hidden pair along with the
        // text, and clear() resets it to -1.
        m_anchor = anchor;
        m_caret = caret;
        selectionMoved();
    }
    viewport()->update();
}
