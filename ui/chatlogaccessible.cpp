/*
 * Presents the chat log to screen readers as one read-only text. Qt asks the factory for an
 * interface to the widget, and that interface answers from the edit's current text, selection and
 * caret. Offsets count from the start of the whole log, and the spans returned include their start
 * but not their end. Points and rectangles are exchanged in screen coordinates and converted
 * through the viewport.
 */
#include "ui/chatlogaccessible.h"

#include "platform/accessibility.h"
#include "ui/chatlogedit.h"

namespace {

QAccessibleInterface* chatLogFactory(const QString& className, QObject* object)
{
    // Qt asks again with each base class's name, so an exact match is enough; null leaves other
    // classes to other factories.
    if (className == QLatin1String(ChatLogEdit::staticMetaObject.className()))
        if (auto* edit = qobject_cast<ChatLogEdit*>(object))
            return new ChatLogAccessible(edit);
    return nullptr;
}

} // namespace

void installChatLogAccessibility(ChatLogEdit* edit)
{
    // The static's initializer runs once, so further edits do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(chatLogFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Qt caches an object's interface, so one made before the factory was registered would stay in
    // use; the predicate recognises the right kind by its type.
    dropStaleAccessibleInterface(
        edit, [](QAccessibleInterface* iface) { return dynamic_cast<ChatLogAccessible*>(iface) != nullptr; });
}

ChatLogAccessible::ChatLogAccessible(ChatLogEdit* edit) : AccessibleText(edit, QAccessible::EditableText) {}

ChatLogEdit* ChatLogAccessible::edit() const
{
    return static_cast<ChatLogEdit*>(widget());
}

QAccessible::State ChatLogAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // The role given to the constructor is that of editable text, so only this flag tells a reader
    // that typing is not possible.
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

QString ChatLogAccessible::textOf(int start, int end) const
{
    return edit()->logText().text(start, end);
}

ChatLogAccessible::Span ChatLogAccessible::paragraphAt(int offset) const
{
    // A paragraph counts the line break after it; the last one ends at the text's end.
    const auto [start, end] = edit()->logText().lineAround(qBound(0, offset, characterCount()));
    // In "ab\ncd", offset 1 gives 0 to 3, break included, and offset 4 gives 3 to 5.
    return {int(start), int(end < characterCount() ? end + 1 : end)};
}

ChatLogAccessible::Span ChatLogAccessible::stretchAt(int offset) const
{
    // A row of the box, with the line break that may end it: the paragraph itself,
    // unless that is longer than a row.
    const LogText& text = edit()->logText();
    const qsizetype row = text.rowAt(qBound(0, offset, characterCount()));
    const qsizetype end = text.rowEnd(row);
    // The last row is tested first, so no row past it is looked up. A wrapped row has no break:
    // adding one there would take the next row's first character.
    const bool lineEnds = row + 1 == text.rowCount() || text.rowStartsLine(row + 1);
    return {int(text.rowStart(row)), int(lineEnds && end < characterCount() ? end + 1 : end)};
}

ChatLogAccessible::Span ChatLogAccessible::lineAt(int offset) const
{
    offset = qBound(0, offset, characterCount());
    const Span paragraph = paragraphAt(offset);
    const auto [start, end] = edit()->screenLineAround(offset);
    const int paragraphEnd = int(edit()->logText().lineAround(offset).second);
    // Only the screen line that reaches the paragraph's end takes in the break.
    return {start, end >= paragraphEnd ? paragraph.end : end};
}

QRect ChatLogAccessible::characterRect(int offset) const
{
    // The offset just past the last character is allowed, as a caret can stand there.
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
    // A point on the right half of character 4 may give 5 as nearest, so 4 is tried too.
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
