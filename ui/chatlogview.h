#pragma once

#include "chat/chatlog.h"
#include "chat/cp936.h"
#include "ui/chatlogedit.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QDeadlineTimer>
#include <QTextCursor>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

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

// The chat log as the chat writes to it. Each entry goes to the end of the log box; what
// arrives faster than the box can take it waits in a queue and is shown in slices of a
// few milliseconds at each turn of the event loop, so that the window answers whatever
// a peer sends; a long queue stops the reading from the network (backpressure,
// ChatLog::unshownBytes). The queue keeps the order of everything, and each message block stays
// whole under its header. A short entry with nothing before it in the queue is shown at
// once, within the call.
//
// The box holds a bounded text (LogText): once it is past its bound, the oldest entries
// and blocks leave it, and one program line at the top says so, and where they still are
// when a transcript keeps them.
//
// Lines the program writes are drawn bold and in their own colour; the text of messages
// keeps the box's own colour and weight. A peer chooses every byte of what it sends but
// never how it is drawn, so it cannot forge a header or a status line.
//
// What reaches the screen is told as it happens, for whatever else follows the
// conversation (a transcript, the desktop's notifications, a screen reader).
class ChatLogView : public QObject, public ChatLog
{
    Q_OBJECT

public:
    explicit ChatLogView(ChatLogEdit& edit);
    ~ChatLogView() override;

    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override;
    void AppendMessageBlock(const MessageBlock& block) override;
    qsizetype unshownBytes() const override { return m_queuedBytes; }
    // Whether everything given to the log is on screen.
    bool caughtUp() const { return m_queue.empty(); }
    // Shows all that waits, at once: for Clear, Save and the end, which work on all that
    // arrived before them.
    void showAll();
    // Empties the log; the next entry becomes its first line.
    void clear();

    // Where the text that leaves the box is still kept: given how many characters from
    // the log's start leave, the file that holds them, or empty where none does.
    std::function<QString(qsizetype characters)> whereKept;

    // How the program's own lines are drawn: bold, in a yellow that reads as well on
    // the black log as the aqua of the messages (contrast 19:1).
    static QTextCharFormat programFormat();
    // The program line that stands where the oldest entries left the box.
    static QString droppedNotice(const QString& keptIn);

    // How long one slice may show queued text, and how much text is shown at once in
    // the call that brings it.
    static constexpr int kSliceMs = 4;
    static constexpr qsizetype kAtOnceBytes = 64 * 1024;

signals:
    // Text was put at the end of the box, exactly as it now shows there (line breaks as
    // LF): an entry with the line break that ends it or comes before it (see LogTail),
    // or a part of one. All these texts one after another are the log's text, as long
    // as it is not cleared and nothing leaves.
    void textInserted(const QString& text, EntryOrigin origin);
    // An entry that is not part of a message block reached the log.
    void entryShown(const QByteArray& entry, EntryOrigin origin);
    // A message block reached the log, all three of its entries.
    void messageShown(const MessageBlock& block);
    // The log was emptied.
    void cleared();
    // The oldest `removed` characters of the log's text left; `added` characters (the
    // notice) stand in their place.
    void oldestDropped(qsizetype removed, qsizetype added);

private:
    struct Item
    {
        QByteArray inserted; // by the rule of LogTail
        EntryOrigin origin;
        bool startsEntry;
        bool tellEntry;                      // an entry outside a block
        QByteArray entry;                    // to tell of
        std::shared_ptr<MessageBlock> block; // to tell of, on a block's last entry
        qsizetype taken = 0;
    };

    void showSoon();
    void show(const QDeadlineTimer& deadline);
    void showPiece(Item& item);
    void dropOldest();

    ChatLogEdit& m_edit;
    LogTail m_tail;
    cp936::Decoder m_decoder;
    std::deque<Item> m_queue;
    qsizetype m_queuedBytes = 0;
    QString m_held; // decoded text that waits for what follows it
    QTimer m_slices;
    bool m_showing = false;
    bool m_inBlock = false;
    bool m_blockStarts = false;
    bool m_droppedAllKept = true; // since the last clear
};
