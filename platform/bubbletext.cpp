#include "platform/bubbletext.h"

#include <QTextBoundaryFinder>

namespace {

bool reordersText(char16_t ch)
{
    return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

// Where a word ends near the cut, the line ends there rather than inside the word;
// "near" is this many characters back at most.
constexpr qsizetype kWordReach = 15;

} // namespace

QString bubbleLine(QStringView text, qsizetype maxCharacters)
{
    Q_ASSERT(maxCharacters >= 2); // room for a character and the ellipsis
    QString line;
    line.reserve(qMin(text.size(), maxCharacters * 2));
    bool space = false;
    for (const QChar ch : text) {
        if (ch.isSpace()) { // line breaks and tabs among them
            space = !line.isEmpty();
            continue;
        }
        if (ch.category() == QChar::Other_Control || reordersText(ch.unicode()))
            continue;
        if (space)
            line += u' ';
        space = false;
        line += ch;
    }

    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    qsizetype count = 0;
    qsizetype cut = -1; // after the last character that fits beside the "…"
    for (qsizetype at = characters.toNextBoundary(); at != -1; at = characters.toNextBoundary()) {
        ++count;
        if (count == maxCharacters - 1)
            cut = at;
        if (count > maxCharacters)
            break;
    }
    if (count <= maxCharacters)
        return line;

    const qsizetype wordEnd = line.lastIndexOf(u' ', cut);
    if (wordEnd > 0 && cut - wordEnd <= kWordReach)
        cut = wordEnd;
    return line.left(cut) + u'…';
}
