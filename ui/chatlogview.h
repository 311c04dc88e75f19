#pragma once

#include "chat/chatlog.h"

#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>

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
    // Moves the box's cursor without scrolling the box.
    void putCursor(const QTextCursor& cursor);

    QTextCursor m_hiddenSelection;
};

// The chat log box: read-only, and it tells when a mouse button is released over it,
// after it has handled the release itself (ending a selection, for instance).
class ChatLogEdit : public TextBox
{
    Q_OBJECT

public:
    using TextBox::TextBox;

    std::function<void(QMouseEvent*)> onMouseUp;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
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
class ChatLogView : public ChatLog
{
public:
    explicit ChatLogView(QPlainTextEdit& edit);

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;
    // Empties the log; the next entry becomes its first line.
    void clear();

    // How the program's own lines are drawn: bold, in a yellow that reads as well on
    // the black log as the aqua of the messages (contrast 19:1).
    static QTextCharFormat programFormat();

private:
    QPlainTextEdit& m_edit;
    LogTail m_tail;
    QStringDecoder m_decoder; // held in place: ICU-backed decoders must not be moved
    const QTextCharFormat m_programFormat = programFormat();
    const QTextCharFormat m_messageFormat; // the box's own font and colour
};
