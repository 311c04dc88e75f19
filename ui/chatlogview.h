#pragma once

#include "chat/chatlog.h"

#include <QPlainTextEdit>
#include <QStringDecoder>
#include <functional>

// The chat log box: read-only, and it tells when a mouse button is released over it,
// after it has handled the release itself (ending a selection, for instance).
class ChatLogEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

    std::function<void(QMouseEvent*)> onMouseUp;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The input box: tells of every key release. Ctrl+Enter is the send key, so its press
// adds no line break.
class MessageEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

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
class ChatLogView : public ChatLog
{
public:
    explicit ChatLogView(QPlainTextEdit& edit);

    void AppendEntry(const QByteArray& entry) override;
    // Empties the log; the next entry becomes its first line.
    void clear();

private:
    QPlainTextEdit& m_edit;
    LogTail m_tail;
    QStringDecoder m_decoder; // held in place: ICU-backed decoders must not be moved
};
