#include "ui/logannouncements.h"

#include "chat/cp936.h"
#include "chat/entries.h"
#include "platform/announcer.h"
#include "ui/chatlogview.h"

namespace spoken {
namespace {

// The text of an entry as the log shows it (up to its first zero byte), with line
// breaks as spaces, cut after kMostCharacters. Only as many bytes are decoded as can
// make those characters: a message may be megabytes long.
QString speakable(QByteArrayView bytes)
{
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes = bytes.first(zero);
    // A character takes one or two bytes: these make at least one more character than
    // is said, so a character cut in two at the end is never said.
    const qsizetype enough = 2 * qsizetype(kMostCharacters) + 2;
    const bool cut = bytes.size() > enough;
    QString text = cp936::decode(bytes.first(qMin(bytes.size(), enough))).simplified();
    if (cut || text.size() > kMostCharacters) {
        text.truncate(kMostCharacters);
        text += QStringLiteral("……");
    }
    return text;
}

} // namespace

QString entry(const QByteArray& entry)
{
    return speakable(entry);
}

QString message(const MessageBlock& block)
{
    const QByteArray& who = block.sender.isEmpty() ? block.senderAddress : block.sender;
    const QString header = cp936::decode(entries::receivedFrom(who));
    const QString body = speakable(block.body);
    return body.isEmpty() ? header : header + u' ' + body;
}

} // namespace spoken

void announceLog(ChatLogView& log, Announcer& announcer)
{
    QObject::connect(
        &log, &ChatLogView::entryShown, &announcer,
        [&announcer](const QByteArray& entry, EntryOrigin) { announcer.announce(spoken::entry(entry)); });
    QObject::connect(&log, &ChatLogView::messageShown, &announcer, [&announcer](const MessageBlock& block) {
        if (block.author == MessageAuthor::Peer)
            announcer.announce(spoken::message(block));
    });
}
