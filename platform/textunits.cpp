#include "platform/textunits.h"

#include <QList>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace textunits {

namespace {

// Where the units begin and end, the text's start and end always among them: every
// boundary between characters (grapheme clusters), or the starts and ends of words or
// sentences. The stretch between two neighbours is one unit.
QList<int> boundaries(const QString& text, QAccessible::TextBoundaryType boundaryType)
{
    QList<int> found{0};
    const auto add = [&](qsizetype position) {
        if (found.last() != position)
            found.append(static_cast<int>(position));
    };
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Word;
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        type = QTextBoundaryFinder::Grapheme;
        break;
    case QAccessible::WordBoundary:
        break;
    case QAccessible::SentenceBoundary:
        type = QTextBoundaryFinder::Sentence;
        break;
    default: // lines, paragraphs, the whole text
        add(text.size());
        return found;
    }
    QTextBoundaryFinder finder(type, text);
    while (finder.toNextBoundary() > 0) {
        const bool itemEdge =
            finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
        if (type == QTextBoundaryFinder::Grapheme || itemEdge)
            add(finder.position());
    }
    add(text.size());
    return found;
}

} // namespace

QString unit(const QString& text, int offset, QAccessible::TextBoundaryType boundaryType, Side side,
             int* startOffset, int* endOffset)
{
    const QList<int> edges = boundaries(text, boundaryType);
    // The number of the unit that holds the offset; at or past the text's end, the
    // number after the last unit.
    const auto after = std::upper_bound(edges.cbegin(), edges.cend(), std::max(offset, 0));
    const qsizetype units = edges.size() - 1;
    qsizetype wanted = std::distance(edges.cbegin(), after) - 1;
    if (side == Side::Before)
        --wanted;
    else if (side == Side::After)
        ++wanted;
    if (wanted < 0 || wanted >= units) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = edges[wanted];
    *endOffset = edges[wanted + 1];
    return text.mid(*startOffset, *endOffset - *startOffset);
}

} // namespace textunits
