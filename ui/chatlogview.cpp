#include "ui/chatlogview.h"

#include "chat/cp936.h"
#include "ui/chatlogaccessible.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <memory>
#include <utility>

namespace {

// Moves the box's cursor without scrolling the box.
void putCursor(QPlainTextEdit& box, const QTextCursor& cursor)
{
    QScrollBar* bar = box.verticalScrollBar();
    const int value = bar->value();
    box.setTextCursor(cursor);
    bar->setValue(value);
}

} // namespace

void TextBox::focusOutEvent(QFocusEvent* event)
{
    // A popup, such as the input box's context menu, works on the selection: it stays.
    if (event->reason() != Qt::PopupFocusReason && textCursor().hasSelection()) {
        m_hiddenSelection = textCursor();
        QTextCursor caret = m_hiddenSelection;
        caret.clearSelection();
        putCursor(*this, caret);
    }
    QPlainTextEdit::focusOutEvent(event);
}

void TextBox::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    // A click puts the caret where it lands; the keyboard brings the selection back.
    // The hidden selection has followed every change of the text meanwhile.
    const QTextCursor selection = std::exchange(m_hiddenSelection, QTextCursor());
    if (!selection.isNull() && event->reason() != Qt::MouseFocusReason &&
        event->reason() != Qt::PopupFocusReason)
        putCursor(*this, selection);
}


ChatLogEdit::ChatLogEdit(QWidget* parent) : TextBox(parent)
{
    setReadOnly(true);
    // Read-only text takes no keys by default; a caret that the keyboard moves is how a
    // screen reader reads the log line by line.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    installChatLogAccessibility(this);
}

void ChatLogEdit::mouseReleaseEvent(QMouseEvent* event)
{
    TextBox::mouseReleaseEvent(event);
    if (onMouseUp)
        onMouseUp(event);
}

void ChatLogEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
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
        connect(menu, &QObject::destroyed, this, [this, selectAll] {
            if (!*selectAll && onMouseUp)
                onMouseUp(nullptr);
        });
    }
    menu->popup(event->globalPos());
}

QMimeData* ChatLogEdit::createMimeDataFromSelection() const
{
    auto* plain = new QMimeData;
    plain->setText(textCursor().selection().toPlainText());
    return plain;
}

namespace {

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

QByteArray MessageEdit::textBytes() const
{
    QString text = toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return cp936::encode(text);
}

void MessageEdit::keyPressEvent(QKeyEvent* event)
{
    if (isEnter(event->key()) && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        return;
    }
    TextBox::keyPressEvent(event);
}

void MessageEdit::keyReleaseEvent(QKeyEvent* event)
{
    TextBox::keyReleaseEvent(event);
    // A held key repeats its press, not its release: only the real release counts.
    if (onKeyUp && !event->isAutoRepeat())
        onKeyUp(event);
}

namespace {

// The box's caret stays where the reader left it while entries arrive, even at the very
// end of the log: text inserted where it stands goes in after it. A caret that moved
// with every entry would make a screen reader lose its place.
void keepCaretOnInsert(QPlainTextEdit& edit)
{
    QTextCursor caret = edit.textCursor();
    caret.setKeepPositionOnInsert(true);
    edit.setTextCursor(caret);
}

} // namespace

ChatLogView::ChatLogView(QPlainTextEdit& edit) : m_edit(edit)
{
    keepCaretOnInsert(m_edit);
}

namespace {

// Marks the program's text in the log's document; what lacks it is a person's.
constexpr int kProgramTextProperty = QTextFormat::UserProperty + 1;

} // namespace

QTextCharFormat ChatLogView::programFormat()
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setForeground(QColor(Qt::yellow));
    format.setProperty(kProgramTextProperty, true);
    return format;
}

EntryOrigin ChatLogView::originOf(const QTextCharFormat& format)
{
    return format.boolProperty(kProgramTextProperty) ? EntryOrigin::Program : EntryOrigin::Message;
}

void ChatLogView::AppendEntry(const QByteArray& entry, EntryOrigin origin)
{
    const QByteArray inserted = m_tail.textToInsert(entry);
    m_tail.append(inserted);
    if (!inserted.isEmpty())
        insert(inserted, origin);
    if (!m_inBlock)
        emit entryShown(entry, origin);
}

void ChatLogView::insert(const QByteArray& inserted, EntryOrigin origin)
{
    QScrollBar* bar = m_edit.verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const int caretAnchor = m_edit.textCursor().anchor();
    // The document collapses CR LF into one line break and takes a lone LF or CR as
    // one too, so the bytes go in as they are.
    QTextCursor cursor(m_edit.document());
    cursor.movePosition(QTextCursor::End);
    const QString text = m_decoder.decode(inserted);
    cursor.insertText(text, origin == EntryOrigin::Program ? m_programFormat : m_messageFormat);
    if (m_edit.textCursor().anchor() != caretAnchor) {
        // The caret stayed where it was, but Qt moves the anchor of a caret at the end
        // with the text inserted there, which would select that text: put it back,
        // without moving the view.
        QTextCursor caret = m_edit.textCursor();
        const int position = caret.position();
        caret.setPosition(caretAnchor);
        caret.setPosition(position, QTextCursor::KeepAnchor);
        putCursor(m_edit, caret);
    }
    if (following) {
        // The box repaints all of itself after every change of its text, so moving the
        // pixels already shown up by a line (what scrolling does while the box can be
        // seen) is wasted work, three times per message. Move the view without it.
        QWidget* viewport = m_edit.viewport();
        const bool updates = viewport->updatesEnabled();
        viewport->setUpdatesEnabled(false);
        bar->setValue(bar->maximum());
        viewport->setUpdatesEnabled(updates);
    }
    emit textInserted(text, origin);
}

void ChatLogView::AppendMessageBlock(const MessageBlock& block)
{
    m_inBlock = true;
    ChatLog::AppendMessageBlock(block);
    m_inBlock = false;
    emit messageShown(block);
}

void ChatLogView::clear()
{
    m_edit.clear(); // a new document, with a new caret
    keepCaretOnInsert(m_edit);
    m_tail.clear();
    emit cleared();
}
