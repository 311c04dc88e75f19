#pragma once

#include "chat/chatlog.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

class LogText;

// What inserting `inserted` at the end of the log adds to the log's plain text
// (QPlainTextEdit::toPlainText): every line break the box makes of it (CR LF, a lone CR
// or LF, the Unicode line and paragraph separators) as one LF, and a no-break space as
// a space.
QString plainLogText(QString inserted);

// The chat log as a file holds it (a transcript, a saved log): the log's plain text, as
// UTF-8 with LF line ends, written so that a file, where no colour tells them apart,
// still tells the program's lines from what people wrote:
// - every line of a message, sent or received, starts with two spaces; the program's
//   own lines (the status lines, arrivals and departures, the header of each message)
//   start at the margin, and empty lines stay empty. A message cannot start a line the
//   way a program line or a header does.
// - control characters other than tab and line feed are written as "\x" and two
//   hexadecimal digits ("\x1b" for ESC, "\x07" for BEL), so that a terminal or a viewer
//   shows them instead of running them.
// - a backslash that would read as the start of such a code (one followed by "x" and two
//   hexadecimal digits, as in a message that shows the four characters \x1b) is itself
//   written as "\x5c"; every other backslash stays as it is. So "\x" and two hexadecimal
//   digits in a file always stand for one character, and everything else is the text.
// On the screen nothing of this shows: there the program's lines have a colour of their
// own, and a control character is drawn as the box draws it.
class LogFileText
{
public:
    // The file's text for `shown`, plain text of the log (plainLogText) that follows
    // what was given before, from an entry of `origin`. Nothing more follows on the line
    // where `shown` ends: the next text starts with a line break, as the log's inserted
    // texts do (ChatLogView::textInserted).
    QByteArray add(QStringView shown, EntryOrigin origin) { return add(shown, origin, {}); }
    // The file's text for what the log box holds from character `from` of its text on;
    // each part by who wrote it.
    QByteArray addShown(const LogText& log, qsizetype from = 0);
    // Whatever is given next starts on a line of its own: a line break, when needed.
    QByteArray endLine();
    // The next text goes on at the start of a line (a file that was opened anew).
    void startLine() { m_lineStart = true; }

private:
    // `following` is what comes after `shown` on the same line, as far as it is known.
    QByteArray add(QStringView shown, EntryOrigin origin, QStringView following);

    bool m_lineStart = true;
};
