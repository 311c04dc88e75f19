#include "ui/chatlogview.h"

#include "chat/cp936.h"

#include <QDir>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextCursor>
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

// A queued entry is shown this much at a time, between looks at the clock.
constexpr qsizetype kPieceBytes = 16 * 1024;

// The text as the box holds it: every line break, CR LF, a lone CR or LF, one LF.
QString withLineFeeds(QString text)
{
    if (text.contains(u'\r')) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

} // namespace

ChatLogView::ChatLogView(ChatLogEdit& edit) : m_edit(edit)
{
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, [this] { show(QDeadlineTimer(kSliceMs)); });
}

ChatLogView::~ChatLogView() = default;

QTextCharFormat ChatLogView::programFormat()
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setForeground(QColor(Qt::yellow));
    return format;
}

QString ChatLogView::droppedNotice(const QString& keptIn)
{
    if (keptIn.isEmpty())
        return QStringLiteral("较早的聊天内容已移出窗口。\n");
    return QStringLiteral("较早的聊天内容已移出窗口，完整的记录仍在文件“%1”中。\n")
        .arg(QDir::toNativeSeparators(keptIn));
}

void ChatLogView::AppendEntry(const QByteArray& entry, EntryOrigin origin)
{
    const QByteArray inserted = m_tail.textToInsert(entry);
    m_tail.append(inserted);
    m_queuedBytes += inserted.size();
    Item item{inserted, origin, !m_inBlock || std::exchange(m_blockStarts, false), !m_inBlock,
              m_inBlock ? QByteArray() : entry, nullptr};
    m_queue.push_back(std::move(item));
    if (!m_inBlock)
        showSoon();
}

void ChatLogView::AppendMessageBlock(const MessageBlock& block)
{
    {
        const QScopedValueRollback inBlock(m_inBlock, true);
        m_blockStarts = true; // the block leaves the box as a whole, from its header on
        ChatLog::AppendMessageBlock(block);
    }
    m_queue.back().block = std::make_shared<MessageBlock>(block);
    showSoon();
}

void ChatLogView::showSoon()
{
    // Little enough to show within the call: at once, as a text box would.
    if (!m_showing && m_queuedBytes <= kAtOnceBytes)
        show(QDeadlineTimer(QDeadlineTimer::Forever));
    else if (!m_slices.isActive())
        m_slices.start();
}

void ChatLogView::showAll()
{
    m_slices.stop();
    show(QDeadlineTimer(QDeadlineTimer::Forever));
}

void ChatLogView::show(const QDeadlineTimer& deadline)
{
    // A handler of what is told may append again: the loop below takes that in turn.
    if (m_showing)
        return;
    const QScopedValueRollback showing(m_showing, true);
    while (!m_queue.empty()) {
        Item& item = m_queue.front();
        while (item.taken < item.inserted.size() && !deadline.hasExpired())
            showPiece(item);
        if (item.taken < item.inserted.size())
            break;
        const Item shown = std::move(item);
        m_queue.pop_front();
        if (shown.block)
            emit messageShown(*shown.block);
        else if (shown.tellEntry)
            emit entryShown(shown.entry, shown.origin);
        if (deadline.hasExpired())
            break;
    }
    if (!m_queue.empty() && !m_slices.isActive())
        m_slices.start();
}

void ChatLogView::showPiece(Item& item)
{
    const QByteArrayView rest = QByteArrayView(item.inserted).sliced(item.taken);
    qsizetype size = rest.size();
    if (size > kPieceBytes) // a double-byte character stays whole
        size = std::max<qsizetype>(cp936::wholeCharacterLength(rest.first(kPieceBytes)), 1);
    QString text = m_held + m_decoder.decode(rest.first(size));
    item.taken += size;
    m_queuedBytes -= size;
    // What the next piece decides waits for it: a CR that may be the start of CR LF, and
    // a backslash that a file may need to write out as the start of a code (see
    // LogFileText), which depends on the characters after it.
    qsizetype keep = text.size();
    if (item.taken < item.inserted.size()) {
        if (keep > 0 && text.at(keep - 1) == u'\r')
            --keep;
        for (qsizetype i = std::max<qsizetype>(0, text.size() - 3); i < text.size(); ++i) {
            if (text.at(i) == u'\\') {
                keep = std::min(keep, i);
                break;
            }
        }
    }
    m_held = text.mid(keep);
    text.truncate(keep);
    text = withLineFeeds(std::move(text));
    if (text.isEmpty())
        return;
    m_edit.append(text, item.origin, std::exchange(item.startsEntry, false));
    emit textInserted(text, item.origin);
    if (m_edit.logText().overBound())
        dropOldest();
}

void ChatLogView::dropOldest()
{
    const qsizetype leaving = m_edit.logText().dropEnd();
    if (leaving == 0)
        return;
    const QString keptIn = whereKept ? whereKept(leaving) : QString();
    m_droppedAllKept = m_droppedAllKept && !keptIn.isEmpty();
    const QString notice = droppedNotice(m_droppedAllKept ? keptIn : QString());
    const qsizetype removed = m_edit.dropOldest(notice);
    emit oldestDropped(removed, notice.size());
}

void ChatLogView::clear()
{
    // What arrived before the command is shown, and so reaches the transcript, first.
    showAll();
    m_edit.clear();
    m_tail.clear();
    m_droppedAllKept = true;
    emit cleared();
}
