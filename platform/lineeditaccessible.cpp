/*
 * Presents a QLineEdit to assistive technology. A factory makes the interface for an edit, and the
 * interface keeps no text of its own: every answer is taken from the edit at the time of the call.
 * Reading goes through shownText(), which masks passwords, while the editing calls meet in
 * replaceText(), which works on the real text. Offsets agree between the two unless the box echoes
 * nothing.
 */
#include "platform/lineeditaccessible.h"

#include <QFontMetrics>
#include <QLineEdit>

namespace {

QAccessibleInterface* lineEditFactory(const QString& className, QObject* object)
{
    // Qt tries an object's base class names too, so subclasses of QLineEdit also arrive here under
    // this name. Null passes the object on to the next factory.
    if (className == QLatin1String("QLineEdit"))
        if (auto* edit = qobject_cast<QLineEdit*>(object))
            return new LineEditAccessible(edit);
    return nullptr;
}

} // namespace

void installLineEditAccessibility()
{
    QAccessible::installFactory(lineEditFactory);
}

LineEditAccessible::LineEditAccessible(QLineEdit* edit) : AccessibleText(edit, QAccessible::EditableText) {}

QLineEdit* LineEditAccessible::lineEdit() const
{
    // The constructor takes nothing but a QLineEdit, so the cast needs no check.
    return static_cast<QLineEdit*>(widget());
}

QString LineEditAccessible::shownText() const
{
    const QString text = lineEdit()->text();
    switch (lineEdit()->echoMode()) {
    case QLineEdit::Normal:
        return text;
    case QLineEdit::NoEcho:
        return {};
    default:
        // One star for each UTF-16 unit keeps offsets equal to those in the real text: "abc" gives
        // "***".
        return QString(text.size(), u'*');
    }
}

void* LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return AccessibleText::interface_cast(type);
}

QString LineEditAccessible::text(QAccessible::Text t) const
{
    QString text = t == QAccessible::Value ? shownText() : QString();
    if (text.isEmpty())
        text = QAccessibleWidget::text(t);
    // The placeholder serves only where the widget has no description of its own.
    if (text.isEmpty() && t == QAccessible::Description)
        text = lineEdit()->placeholderText();
    return text;
}

void LineEditAccessible::setText(QAccessible::Text t, const QString& text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    if (!lineEdit()->isReadOnly())
        lineEdit()->setText(text);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (lineEdit()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    // Every echo mode but Normal counts as a password, including the one that shows nothing.
    state.passwordEdit = lineEdit()->echoMode() != QLineEdit::Normal;
    state.selectableText = true;
    return state;
}

void LineEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // The box has a single selection, index 0; any other index, or no selection, gives 0 and 0.
    if (selectionIndex == 0 && lineEdit()->hasSelectedText()) {
        *startOffset = lineEdit()->selectionStart();
        *endOffset = lineEdit()->selectionEnd();
    }
}

int LineEditAccessible::selectionCount() const
{
    return lineEdit()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        lineEdit()->deselect();
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int count = characterCount();
    startOffset = qBound(0, startOffset, count);
    // QLineEdit wants a length, not an end. With 5 characters, 3 to 9 becomes start 3, length 2; 3
    // to 1 becomes length -2, a selection running backwards.
    lineEdit()->setSelection(startOffset, qBound(0, endOffset, count) - startOffset);
}

int LineEditAccessible::cursorPosition() const
{
    return lineEdit()->cursorPosition();
}

void LineEditAccessible::setCursorPosition(int position)
{
    lineEdit()->setCursorPosition(position);
}

QString LineEditAccessible::textOf(int start, int end) const
{
    // Cut from the shown text, so a password is read out as stars here too.
    return shownText().mid(start, end - start);
}

int LineEditAccessible::characterCount() const
{
    return static_cast<int>(shownText().size());
}

// The box scrolls its text sideways on its own; where a character lies is measured from
// the caret, whose place the box tells input methods.
QRect LineEditAccessible::characterRect(int offset) const
{
    const QString text = shownText();
    if (offset < 0 || offset >= text.size())
        return {};
    const QFontMetrics metrics(lineEdit()->font());
    const QRect caret = lineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // Subtracting the width of the text before the caret gives where the text begins, even when
    // that is scrolled out of view. With the caret at x 50 after three characters 10 wide, the
    // text starts at 20 and character 1 at 30.
    const int textStart =
        caret.center().x() - metrics.horizontalAdvance(text.left(lineEdit()->cursorPosition()));
    const QRect box(textStart + metrics.horizontalAdvance(text.left(offset)), caret.top(),
                    metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
    return QRect(lineEdit()->mapToGlobal(box.topLeft()), box.size());
}

int LineEditAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = lineEdit()->mapFromGlobal(point);
    // The point comes in screen coordinates; outside the box there is no offset, hence -1.
    if (!lineEdit()->rect().contains(local))
        return -1;
    return lineEdit()->cursorPositionAt(local);
}

void LineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Through the end to the start, so that as much of the stretch as fits is in view.
    lineEdit()->setCursorPosition(endIndex);
    lineEdit()->setCursorPosition(startIndex);
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, {});
}

void LineEditAccessible::insertText(int offset, const QString& text)
{
    // An empty stretch at the offset removes nothing, and replaceText() brings its read-only check
    // and clamping.
    replaceText(offset, offset, text);
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    if (lineEdit()->isReadOnly())
        return;
    // Counted on the real text: with nothing echoed the shown text is empty, and every offset
    // would be clamped to 0.
    const int count = static_cast<int>(lineEdit()->text().size());
    startOffset = qBound(0, startOffset, count);
    // An end before the start is raised to it: 4 to 2 in five characters removes nothing and
    // inserts at 4.
    endOffset = qBound(startOffset, endOffset, count);
    lineEdit()->setText(lineEdit()->text().replace(startOffset, endOffset - startOffset, text));
}
