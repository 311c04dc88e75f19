#include "ui/logfiletext.h"

#include "ui/logtext.h"

#include <algorithm>
#include <utility>

namespace {

// The box's text document keeps the characters below as they are inserted, except
// these: line breaks become paragraph ends, and QTextDocument::toPlainText gives a
// paragraph end, a line separator and the frame marks as LF, a no-break space as a
// space.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xFDD0: // QTextBeginningOfFrame
    case 0xFDD1: // QTextEndOfFrame
        return true;
    default:
        return false;
    }
}

// The C0 controls but tab and line feed, DEL, and the C1 controls: what a terminal may
// take as a command.
bool writtenOut(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7F && c < 0xA0);
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether the backslash at `at` of `text`, with `following` after the text on its line,
// reads as the start of a written-out character: "x" and two hexadecimal digits, in
// either case, follow it.
bool startsCode(QStringView text, qsizetype at, QStringView following)
{
    const auto after = [&](qsizetype n) {
        const qsizetype i = at + n;
        if (i < text.size())
            return text[i];
        return i - text.size() < following.size() ? following[i - text.size()] : QChar();
    };
    return after(1) == u'x' && isHexDigit(after(2)) && isHexDigit(after(3));
}

} // namespace

QString plainLogText(QString inserted)
{
    // Most text has nothing to change: it is not copied then.
    if (std::none_of(inserted.cbegin(), inserted.cend(), [](QChar c) {
            return c == u'\r' || c == QChar::Nbsp || (c != u'\n' && isLineBreak(c));
        }))
        return inserted;
    qsizetype out = 0;
    for (qsizetype in = 0; in < inserted.size(); ++in) {
        QChar c = inserted.at(in);
        if (c == u'\r' && in + 1 < inserted.size() && inserted.at(in + 1) == u'\n')
            ++in; // CR LF is one line break
        if (isLineBreak(c))
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
        inserted[out++] = c;
    }
    inserted.truncate(out);
    return inserted;
}

QByteArray LogFileText::add(QStringView shown, EntryOrigin origin, QStringView following)
{
    QString text;
    text.reserve(shown.size() + 2);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        if (c == u'\n') {
            text += c;
            m_lineStart = true;
            continue;
        }
        if (std::exchange(m_lineStart, false) && origin == EntryOrigin::Message)
            text += QLatin1String("  ");
        if (writtenOut(c.unicode())) {
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (c == u'\\' && startsCode(shown, i, following)) {
            // Only the backslash that a reader would take for the start of a code is
            // written out, rather than every backslash doubled: a path (C:\Users\xiaoming)
            // or a ¯\_(ツ)_/¯ in a message stays as it was typed, and "\x" with two
            // hexadecimal digits still always means one character. The text after the
            // backslash decides as the file shows it: what is written out there starts
            // with a backslash, never with "x" or a digit.
            text += QLatin1String("\\x5c");
        } else {
            text += c;
        }
    }
    return text.toUtf8();
}

QByteArray LogFileText::addShown(const LogText& log, qsizetype from)
{
    QByteArray text;
    for (const LogText::Span& span : log.spans(from, log.size())) {
        // What follows on the same line decides how a backslash at the end is written.
        QString following = log.text(span.end, span.end + 3);
        if (const qsizetype lineBreak = following.indexOf(u'\n'); lineBreak >= 0)
            following.truncate(lineBreak);
        text += add(log.text(span.start, span.end), span.origin, following);
    }
    return text;
}

QByteArray LogFileText::endLine()
{
    return m_lineStart ? QByteArray() : add(u"\n", EntryOrigin::Program);
}
