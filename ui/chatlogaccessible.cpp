/*
 * Answers accessibility queries about the chat log by reading the box's document, caret and layout
 * afresh on each call, with no copy of the text kept. A factory registered with Qt creates the
 * interface for a log box. Offsets are document positions from 0 to characterCount(), and spans
 * include their start but not their end. The before, at and after queries all go through
 * textAround, which picks whole lines and paragraphs, the entire text, or a search within one
 * paragraph. Screen rectangles come from characterRect, on which hit testing and scrolling also
 * rely.
 */
#include "ui/chatlogaccessible.h"

#include "platform/accessibility.h"
#include "ui/chatlogview.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// A document's text with its paragraph and line separators as line breaks.
QString plainText(QString text)
{
    // One character replaces one character, so offsets into the result still match document
    // positions.
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    return text;
}

// Qt asks with a class name and an object; a null answer leaves the object to other factories.
QAccessibleInterface* chatLogFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ChatLogEdit::staticMetaObject.className()))
        if (auto* edit = qobject_cast<ChatLogEdit*>(object))
            return new ChatLogAccessible(edit);
    return nullptr;
}

// Lays the paragraph out if it has not been yet; the box lays out only what it shows.
const QTextLayout* laidOut(const QTextBlock& block)
{
    // The rectangle is dropped: the call is made for its side effect, without which a paragraph
    // not yet shown could have no lines to count.
    block.document()->documentLayout()->blockBoundingRect(block);
    return block.layout();
}

} // namespace

void installChatLogAccessibility(ChatLogEdit* edit)
{
    // The static's initialiser runs once per process, so further log boxes don't register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(chatLogFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The factory only serves interfaces created from now on, so one that Qt already holds for
    // this box is checked here; the predicate tells whether it is of the right type.
    dropStaleAccessibleInterface(
        edit, [](QAccessibleInterface* iface) { return dynamic_cast<ChatLogAccessible*>(iface) != nullptr; });
}

ChatLogAccessible::ChatLogAccessible(ChatLogEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

ChatLogEdit* ChatLogAccessible::edit() const
{
    // The cast holds because the constructor accepts nothing but a ChatLogEdit.
    return static_cast<ChatLogEdit*>(widget());
}

void* ChatLogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast must come before the conversion to void*: the text interface is a second base
    // class, whose address may differ from that of this.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ChatLogAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void ChatLogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    const QTextCursor cursor = edit()->textCursor();
    // The box has at most one selection, so an index other than 0 gets the empty range 0 to 0.
    if (selectionIndex == 0 && cursor.hasSelection()) {
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }
}

int ChatLogAccessible::selectionCount() const
{
    return edit()->textCursor().hasSelection() ? 1 : 0;
}

void ChatLogAccessible::addSelection(int startOffset, int endOffset)
{
    // With one selection to hold, adding replaces the one that is there.
    setSelection(0, startOffset, endOffset);
}

void ChatLogAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = edit()->textCursor();
    // This drops the anchor at the caret, so the caret itself doesn't move.
    cursor.clearSelection();
    edit()->setTextCursor(cursor);
}

void ChatLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // A copy of the box's own cursor, so that it keeps its way of staying put while
    // entries arrive.
    QTextCursor cursor = edit()->textCursor();
    const int count = characterCount();
    // The first call moves anchor and caret together, the second the caret alone. The caret thus
    // ends at endOffset, and an end before the start selects backwards.
    cursor.setPosition(qBound(0, startOffset, count));
    cursor.setPosition(qBound(0, endOffset, count), QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
}

int ChatLogAccessible::cursorPosition() const
{
    return edit()->textCursor().position();
}

void ChatLogAccessible::setCursorPosition(int position)
{
    QTextCursor cursor = edit()->textCursor();
    // Moving without KeepAnchor also drops any selection.
    cursor.setPosition(qBound(0, position, characterCount()));
    edit()->setTextCursor(cursor);
}

int ChatLogAccessible::characterCount() const
{
    // Qt counts the document's closing separator as a character, so an empty log has a count of 1
    // and gives 0 here.
    return edit()->document()->characterCount() - 1;
}

QString ChatLogAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = qBound(0, startOffset, count);
    // A negative end means the end of the log. With 10 characters, (4, -1) reads 4 to 10, while
    // (4, 2) is raised to (4, 4) and reads nothing.
    endOffset = endOffset < 0 ? count : qBound(startOffset, endOffset, count);
    // A separate cursor, so that reading leaves the box's caret and selection alone.
    QTextCursor cursor(edit()->document());
    cursor.setPosition(startOffset);
    cursor.setPosition(endOffset, QTextCursor::KeepAnchor);
    return plainText(cursor.selectedText());
}

QTextBlock ChatLogAccessible::blockAt(int offset) const
{
    // The offset just past the last character is valid too and falls in the last paragraph.
    return edit()->document()->findBlock(qBound(0, offset, characterCount()));
}

ChatLogAccessible::Span ChatLogAccessible::paragraphAt(int offset) const
{
    const QTextBlock block = blockAt(offset);
    // A paragraph's length counts the line break after it, or, for the last one, the
    // document's end, which is not text.
    const int end = block.position() + block.length() - (block.next().isValid() ? 0 : 1);
    // For "ab", a line break and "cd", the spans are 0 to 3 and 3 to 5: each starts where the one
    // before ends, and the last stops at characterCount().
    return {block.position(), end};
}

ChatLogAccessible::Span ChatLogAccessible::lineAt(int offset) const
{
    const QTextBlock block = blockAt(offset);
    const Span paragraph = paragraphAt(offset);
    const QTextLayout* layout = laidOut(block);
    if (!layout || layout->lineCount() <= 1)
        return paragraph;
    // The layout counts from the paragraph's start, so the document offset is made relative to it.
    QTextLine line = layout->lineForTextPosition(qBound(0, offset, characterCount()) - block.position());
    if (!line.isValid())
        line = layout->lineAt(layout->lineCount() - 1);
    const int start = block.position() + line.textStart();
    // The layout's text lacks the line break, so the last line takes the paragraph's end instead.
    // A paragraph at 10 with 25 characters and a break, wrapped after 20, gives 10 to 30 and 30 to
    // 36.
    if (line.lineNumber() == layout->lineCount() - 1)
        return {start, paragraph.end};
    return {start, start + line.textLength()};
}

QString ChatLogAccessible::spanText(Span span, int* startOffset, int* endOffset) const
{
    *startOffset = span.start;
    *endOffset = span.end;
    return text(span.start, span.end);
}

QString ChatLogAccessible::lineOrParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    // Both kinds of span join without gaps, so the neighbours are found by asking again at start -
    // 1 and at end.
    const auto spanAt = [&](int at) {
        return boundaryType == QAccessible::LineBoundary ? lineAt(at) : paragraphAt(at);
    };
    const int count = characterCount();
    Span span = spanAt(offset);
    if (side == Side::Before) {
        if (span.start == 0) {
            *startOffset = *endOffset = 0;
            return {};
        }
        span = spanAt(span.start - 1);
    } else if (side == Side::After) {
        if (span.end >= count) {
            *startOffset = *endOffset = count;
            return {};
        }
        span = spanAt(span.end);
    }
    return spanText(span, startOffset, endOffset);
}

QString ChatLogAccessible::inParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                       int* startOffset, int* endOffset) const
{
    // The search sees the paragraph's text alone, so the position goes in relative to the
    // paragraph and the offsets found are shifted back to document positions. A negative start
    // isn't a position and stays as it is.
    const auto ask = [&](Span paragraph, Side askedSide, int at) {
        const QString found = textunits::unit(this->text(paragraph.start, paragraph.end), at, boundaryType,
                                              askedSide, startOffset, endOffset);
        if (*startOffset >= 0) {
            *startOffset += paragraph.start;
            *endOffset += paragraph.start;
        }
        return found;
    };
    offset = qBound(0, offset, characterCount());
    const Span paragraph = paragraphAt(offset);
    const QString found = ask(paragraph, side, offset - paragraph.start);
    // The unit at an offset is sought in its own paragraph alone, even when nothing is found.
    if (!found.isEmpty() || side == Side::At)
        return found;
    // Nothing more in this paragraph: the nearest unit of the one before or after.
    if (side == Side::Before && paragraph.start > 0) {
        const Span previous = paragraphAt(paragraph.start - 1);
        // The last character of the previous paragraph is its line break: for a span of 0 to 3 the
        // search is at 2.
        return ask(previous, Side::At, previous.end - previous.start - 1);
    }
    if (side == Side::After && paragraph.end < characterCount())
        return ask(paragraphAt(paragraph.end), Side::At, 0);
    // At either end of the log there is no paragraph to go on to, so the empty answer stands with
    // the offsets the search left.
    return found;
}

QString ChatLogAccessible::textAround(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const
{
    switch (boundaryType) {
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        return lineOrParagraph(offset, side, boundaryType, startOffset, endOffset);
    case QAccessible::NoBoundary:
        // The whole text is the one unit: nothing comes before or after it.
        if (side == Side::At)
            return spanText({0, characterCount()}, startOffset, endOffset);
        *startOffset = *endOffset = side == Side::Before ? 0 : characterCount();
        return {};
    default:
        return inParagraph(offset, side, boundaryType, startOffset, endOffset);
    }
}

QString ChatLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    return textAround(offset, Side::Before, boundaryType, startOffset, endOffset);
}

QString ChatLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    return textAround(offset, Side::After, boundaryType, startOffset, endOffset);
}

QString ChatLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const
{
    return textAround(offset, Side::At, boundaryType, startOffset, endOffset);
}

QRect ChatLogAccessible::characterRect(int offset) const
{
    // The offset after the last character is let through, since the caret can stand there and
    // needs a box.
    if (offset < 0 || offset > characterCount())
        return {};
    const QTextBlock block = blockAt(offset);
    // The box lays its paragraphs out one under the other from the first one in view;
    // each paragraph's own layout starts at the top.
    const QRectF area = edit()->blockArea(block);
    const QTextLayout* layout = block.layout();
    const int relative = offset - block.position();
    const QTextLine line = layout ? layout->lineForTextPosition(relative) : QTextLine();
    // A paragraph that has no lines laid out gives an empty rectangle, which callers must expect.
    if (!line.isValid())
        return {};
    const qreal left = line.cursorToX(relative);
    qreal width = 0;
    if (relative < line.textStart() + line.textLength())
        width = line.cursorToX(relative + 1) - left;
    if (width <= 0) // the line break, or the end of the text
        width = QFontMetricsF(block.charFormat().font()).averageCharWidth();
    // The line's coordinates are relative to its layout; the two shifts bring them to the
    // viewport's.
    const QRectF box = QRectF(left, line.y(), width, line.height())
                           .translated(layout->position())
                           .translated(area.topLeft());
    // Rounds outwards, so that the whole-pixel box covers all of the fractional one.
    const QRect local = box.toAlignedRect();
    return {edit()->viewport()->mapToGlobal(local.topLeft()), local.size()};
}

int ChatLogAccessible::offsetAtPoint(const QPoint& point) const
{
    const QWidget* viewport = edit()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local))
        return -1;
    // The nearest place between two characters: the character is the one before or
    // after it whose box holds the point.
    const int nearest = edit()->cursorForPosition(local).position();
    // A point on the right half of character 5 may give place 6, so 5 is tried as well.
    // characterRect answers in screen coordinates, hence the test against point and not local.
    for (const int offset : {nearest, nearest - 1})
        if (offset >= 0 && offset < characterCount() && characterRect(offset).contains(point))
            return offset;
    // Reached for blank space, such as that beside a short line, where the nearest character's box
    // doesn't hold the point.
    return -1;
}

void ChatLogAccessible::scrollToSubstring(int startIndex, int)
{
    // Brings the line of the first character into view; the caret stays where it is.
    if (startIndex < 0 || startIndex > characterCount())
        return;
    // An empty box counts as not contained, so a paragraph without a layout goes on to be scrolled
    // to.
    const QRect box = characterRect(startIndex);
    const QWidget* viewport = edit()->viewport();
    if (QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).contains(box))
        return;
    const QTextBlock block = blockAt(startIndex);
    // The paragraph may be far out of view, so it is laid out before its lines are asked for. Its
    // first line number plus the line within it is the scroll value: 40 and 2 give 42.
    const QTextLine line = laidOut(block)->lineForTextPosition(startIndex - block.position());
    // The box scrolls by lines on screen.
    edit()->verticalScrollBar()->setValue(block.firstLineNumber() + (line.isValid() ? line.lineNumber() : 0));
}

QString ChatLogAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // No attributes are told: the paragraph is one run without any.
    const Span paragraph = paragraphAt(offset);
    *startOffset = paragraph.start;
    *endOffset = paragraph.end;
    // The offsets still span the paragraph, so a caller that steps from run to run can go on from
    // endOffset.
    return {};
}
