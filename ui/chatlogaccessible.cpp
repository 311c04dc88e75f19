#include "ui/chatlogaccessible.h"

#include "platform/accessibility.h"
#include "ui/chatlogedit.h"

namespace {

QAccessibleInterface* chatLogFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ChatLogEdit::staticMetaObject.className()))
        if (auto* edit = qobject_cast<ChatLogEdit*>(object))
            return new ChatLogAccessible(edit);
    return nullptr;
}

} // namespace

void installChatLogAccessibility(ChatLogEdit* edit)
{
    static const bool installed = [] {
        QAccessible::installFactory(chatLogFactory);
        return true;
    }();
    Q_UNUSED(installed);
    dropStaleAccessibleInterface(
        edit, [](QAccessibleInterface* iface) { return dynamic_cast<ChatLogAccessible*>(iface) != nullptr; });
}

ChatLogAccessible::ChatLogAccessible(ChatLogEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

ChatLogEdit* ChatLogAccessible::edit() const
{
    return static_cast<ChatLogEdit*>(widget());
}

void* ChatLogAccessible::interface_cast(QAccessible::InterfaceType type)
{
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
    if (selectionIndex == 0 && edit()->hasSelection()) {
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }
}

int ChatLogAccessible::selectionCount() const
{
    return edit()->hasSelection() ? 1 : 0;
}

void ChatLogAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ChatLogAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        edit()->setCursorPosition(edit()->cursorPosition());
}

void ChatLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        edit()->setSelection(startOffset, endOffset);
}

int ChatLogAccessible::cursorPosition() const
{
    return edit()->cursorPosition();
}

void ChatLogAccessible::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

int ChatLogAccessible::characterCount() const
{
    return edit()->characterCount();
}

QString ChatLogAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = qBound(0, startOffset, count);
    endOffset = endOffset < 0 ? count : qBound(startOffset, endOffset, count);
    return edit()->logText().text(startOffset, endOffset);
}

ChatLogAccessible::Span ChatLogAccessible::paragraphAt(int offset) const
{
    // A paragraph counts the line break after it; the last one ends at the text's end.
    const auto [start, end] = edit()->logText().lineAround(qBound(0, offset, characterCount()));
    return {int(start), int(end < characterCount() ? end + 1 : end)};
}

ChatLogAccessible::Span ChatLogAccessible::stretchAt(int offset) const
{
    // A row of the box, with the line break that may end it: the paragraph itself,
    // unless that is longer than a row.
    const LogText& text = edit()->logText();
    const qsizetype row = text.rowAt(qBound(0, offset, characterCount()));
    const qsizetype end = text.rowEnd(row);
    const bool lineEnds = row + 1 == text.rowCount() || text.rowStartsLine(row + 1);
    return {int(text.rowStart(row)), int(lineEnds && end < characterCount() ? end + 1 : end)};
}

ChatLogAccessible::Span ChatLogAccessible::lineAt(int offset) const
{
    offset = qBound(0, offset, characterCount());
    const Span paragraph = paragraphAt(offset);
    const auto [start, end] = edit()->screenLineAround(offset);
    const int paragraphEnd = int(edit()->logText().lineAround(offset).second);
    return {start, end >= paragraphEnd ? paragraph.end : end};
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
    const Span paragraph = stretchAt(offset);
    const QString found = ask(paragraph, side, offset - paragraph.start);
    if (!found.isEmpty() || side == Side::At)
        return found;
    // Nothing more in this paragraph: the nearest unit of the one before or after.
    if (side == Side::Before && paragraph.start > 0) {
        const Span previous = stretchAt(paragraph.start - 1);
        return ask(previous, Side::At, previous.end - previous.start - 1);
    }
    if (side == Side::After && paragraph.end < characterCount())
        return ask(stretchAt(paragraph.end), Side::At, 0);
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
    if (offset < 0 || offset > characterCount())
        return {};
    const QRect local = edit()->characterRect(offset);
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
    const int nearest = edit()->cursorForPosition(local);
    for (const int offset : {nearest, nearest - 1})
        if (offset >= 0 && offset < characterCount() && characterRect(offset).contains(point))
            return offset;
    return -1;
}

void ChatLogAccessible::scrollToSubstring(int startIndex, int)
{
    // Brings the line of the first character into view; the caret stays where it is.
    if (startIndex >= 0 && startIndex <= characterCount())
        edit()->ensureVisible(startIndex);
}

QString ChatLogAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // No attributes are told: the paragraph is one run without any.
    const Span paragraph = paragraphAt(offset);
    *startOffset = paragraph.start;
    *endOffset = paragraph.end;
    return {};
}
