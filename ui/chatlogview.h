#pragma once

#include "chat/chatlog.h"
#include "chat/cp936.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>

class QMenu;

// A multi-line text box of the chat window. Its selection shows only while it has the
// focus: a selection left behind in the log would otherwise stay highlighted while the
// user types elsewhere. The selection comes back when the keyboard brings the focus
// back.
class TextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QTextCursor m_hiddenSelection;
};

// The chat log box: read-only, and it tells when a mouse button is released over it,
// after it has handled the release itself (ending a selection, for instance).
//
// Read with the keyboard, it has a caret that the arrow keys, Home and End move, as a
// screen reader expects; assistive technology gets the log's text line by line, each
// character where it is on screen (see ui/chatlogaccessible.h).
class ChatLogEdit : public TextBox
{
    Q_OBJECT

public:
    explicit ChatLogEdit(QWidget* parent = nullptr);

    std::function<void(QMouseEvent*)> onMouseUp;
    // Adds the window's own entries to the box's context menu (Copy, Select All).
    std::function<void(QMenu&)> onContextMenu;

    // Where a paragraph of the log is, in the viewport's coordinates; laid out first if
    // it has not been yet. Costs a walk over the paragraphs between it and the first
    // one in view.
    QRectF blockArea(const QTextBlock& block) const
    {
        return blockBoundingGeometry(block).translated(contentOffset());
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // What is copied or dragged out of the log is its plain text only: the look of
    // the program's own lines stays in the log.
    QMimeData* createMimeDataFromSelection() const override;
};

// The input box: tells of every key release. Ctrl+Enter is the send key, so its press
// adds no line break.
class MessageEdit : public TextBox
{
    Q_OBJECT

public:
    using TextBox::TextBox;

    std::function<void(QKeyEvent*)> onKeyUp;

    // The box's text as code page 936 with CR LF line breaks; a character that code
    // page 936 cannot hold reads as "?".
    QByteArray textBytes() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// The chat log as the chat writes to it: each entry is inserted at the end of the
// box, costing the size of the entry however long the log is. The view follows new
// entries while it is scrolled to the bottom and stays put while the user reads
// further up.
//
// Lines the program writes are drawn bold and in their own colour; the text of
// messages keeps the box's own colour and weight. A peer chooses every byte of what
// it sends but never how it is drawn, so it cannot forge a header or a status line.
//
// What reaches the screen is told as it happens, for whatever else follows the
// conversation (a transcript, the desktop's notifications, a screen reader).
class ChatLogView : public QObject, public ChatLog
{
    Q_OBJECT

public:
    explicit ChatLogView(QPlainTextEdit& edit);

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;
    void AppendMessageBlock(const MessageBlock& block) override;
    // Empties the log; the next entry becomes its first line.
    void clear();

    // How the program's own lines are drawn: bold, in a yellow that reads as well on
    // the black log as the aqua of the messages (contrast 19:1). The format also says
    // that the program wrote the text, for whatever reads the log back.
    static QTextCharFormat programFormat();
    // Who wrote text of the log, by the format it was inserted with.
    static EntryOrigin originOf(const QTextCharFormat& format);

signals:
    // Text was put at the end of the box, exactly as it now shows there: an entry with
    // the line break that ends it or comes before it (see LogTail). All these texts one
    // after another are the log's text, as long as it is not cleared. `origin` is the
    // entry's.
    void textInserted(const QString& text, EntryOrigin origin);
    // An entry that is not part of a message block reached the log.
    void entryShown(const QByteArray& entry, EntryOrigin origin);
    // A message block reached the log, all three of its entries.
    void messageShown(const MessageBlock& block);
    // The log was emptied.
    void cleared();

private:
    void insert(const QByteArray& inserted, EntryOrigin origin);

    QPlainTextEdit& m_edit;
    LogTail m_tail;
    cp936::Decoder m_decoder;
    bool m_inBlock = false;
    const QTextCharFormat m_programFormat = programFormat();
    const QTextCharFormat m_messageFormat; // the box's own font and colour
};
