/*
 * Answers what text stands before, at or after an offset, building on the subclass's
 * characterCount(), textOf() and spans. The three offset queries meet in textAround(), which hands
 * lines and paragraphs to lineOrParagraph() and characters, words and sentences to inStretch().
 * The latter takes one stretch of the text, lets unitOf() pick a unit between the edges that
 * boundaries() finds, and shifts the result back to offsets in the whole text. No state is kept
 * between calls, and the offset pointers are written without a check, so they must not be null.
 */
#include "platform/accessibletext.h"

#include <QList>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

// Where the units begin and end, the text's start and end always among them: every
// boundary between characters (grapheme clusters), or the starts and ends of words or
// sentences. The stretch between two neighbours is one unit.
QList<int> boundaries(const QString& text, QAccessible::TextBoundaryType boundaryType)
{
    QList<int> found{0};
    const auto add = [&](qsizetype position) {
        // Positions arrive in ascending order, so comparing with the last one is enough to keep
        // the edges distinct. No unit is therefore empty, and an empty text keeps the single edge
        // 0, which makes no unit at all.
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
        // Word and sentence breaks count only where an item starts or ends. In "ab, cd" the break
        // between the comma and the space is neither, so the edges are 0, 2, 4, 6 and ", " is one
        // unit.
        if (type == QTextBoundaryFinder::Grapheme || itemEdge)
            add(finder.position());
    }
    // Trailing spaces end no item, so the loop can stop short of the text's end; without this edge
    // they would belong to no unit.
    add(text.size());
    return found;
}

} // namespace

QString AccessibleText::unitOf(const QString& text, int offset, QAccessible::TextBoundaryType boundaryType,
                               Side side, int* startOffset, int* endOffset)
{
    const QList<int> edges = boundaries(text, boundaryType);
    // The number of the unit that holds the offset; at or past the text's end, the
    // number after the last unit.
    const auto after = std::upper_bound(edges.cbegin(), edges.cend(), std::max(offset, 0));
    const qsizetype units = edges.size() - 1;
    // With "ab cd" the edges are 0, 2, 3, 5. Offset 2 has edge 3 as the first one above it, at
    // index 2, so it lies in unit 1, the space. Offset 5 gives 3, one past the last unit: nothing
    // is at it, but the unit before it is "cd".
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

void* AccessibleText::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is a second base class, so the void pointer must be made from that base
    // and not from plain `this`.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AccessibleText::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = qBound(0, startOffset, count);
    // The start is already bounded here and serves as the lower limit, so an end before it gives
    // an empty range: 5 to 2 becomes 5 to 5.
    endOffset = endOffset < 0 ? count : qBound(startOffset, endOffset, count);
    return textOf(startOffset, endOffset);
}

AccessibleText::Span AccessibleText::lineAt(int) const
{
    return {0, characterCount()};
}

AccessibleText::Span AccessibleText::paragraphAt(int) const
{
    return {0, characterCount()};
}

// With this default the stretch touches both ends of the text, so inStretch() never moves on to a
// neighbour.
AccessibleText::Span AccessibleText::stretchAt(int) const
{
    return {0, characterCount()};
}

QString AccessibleText::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const
{
    return textAround(offset, Side::Before, boundaryType, startOffset, endOffset);
}

QString AccessibleText::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const
{
    return textAround(offset, Side::After, boundaryType, startOffset, endOffset);
}

QString AccessibleText::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const
{
    return textAround(offset, Side::At, boundaryType, startOffset, endOffset);
}

void AccessibleText::addSelection(int startOffset, int endOffset)
{
    // Selection 0 is the only one there can be, so adding one sets that one.
    setSelection(0, startOffset, endOffset);
}

QString AccessibleText::attributes(int offset, int* startOffset, int* endOffset) const
{
    const Span paragraph = paragraphAt(qBound(0, offset, characterCount()));
    *startOffset = paragraph.start;
    *endOffset = paragraph.end;
    return {};
}

QString AccessibleText::spanText(Span span, int* startOffset, int* endOffset) const
{
    *startOffset = span.start;
    *endOffset = span.end;
    return text(span.start, span.end);
}

QString AccessibleText::textAround(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                   int* startOffset, int* endOffset) const
{
    switch (boundaryType) {
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        return lineOrParagraph(offset, side, boundaryType, startOffset, endOffset);
    case QAccessible::NoBoundary:
        // The whole text is the one unit: nothing comes before or after it.
        if (side == Side::At)
            return spanText({0, characterCount()}, startOffset, endOffset);
        *startOffset = *endOffset = side == Side::Before ? 0 : characterCount();
        return {};
    default:
        return inStretch(offset, side, boundaryType, startOffset, endOffset);
    }
}

QString AccessibleText::lineOrParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    const auto spanAt = [&](int at) {
        at = qBound(0, at, count);
        return boundaryType == QAccessible::LineBoundary ? lineAt(at) : paragraphAt(at);
    };
    Span span = spanAt(offset);
    if (side == Side::Before) {
        // Having no neighbour is reported as an empty range at the text's start or end, unlike the
        // -1 offsets of unitOf().
        if (span.start == 0) {
            *startOffset = *endOffset = 0;
            return {};
        }
        // Spans include their line break, so the offset just before this one lies in the previous
        // span. In "ab\ncd", offset 4 is in 3 to 5, and offset 2 leads to 0 to 3.
        span = spanAt(span.start - 1);
    } else if (side == Side::After) {
        if (span.end >= count) {
            *startOffset = *endOffset = count;
            return {};
        }
        span = spanAt(span.end);
    }
    return spanText(span, startOffset, endOffset);
}

QString AccessibleText::inStretch(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                                  int* startOffset, int* endOffset) const
{
    const auto ask = [&](Span stretch, Side askedSide, int at) {
        const QString found =
            unitOf(text(stretch.start, stretch.end), at, boundaryType, askedSide, startOffset, endOffset);
        // unitOf() counts from the start of the stretch. Its -1 for no unit must stay as it is, or
        // it would turn into a plausible offset.
        if (*startOffset >= 0) {
            *startOffset += stretch.start;
            *endOffset += stretch.start;
        }
        return found;
    };
    const int count = characterCount();
    offset = qBound(0, offset, count);
    const Span stretch = stretchAt(offset);
    const QString found = ask(stretch, side, offset - stretch.start);
    if (!found.isEmpty() || side == Side::At)
        return found;
    // Nothing more in this stretch: the nearest unit of the one before or after.
    if (side == Side::Before && stretch.start > 0) {
        const Span previous = stretchAt(stretch.start - 1);
        // The last character's offset is asked for, since at the stretch's length unitOf() finds
        // nothing. For a previous stretch from 4 to 10 that is offset 5 within it.
        return ask(previous, Side::At, previous.end - previous.start - 1);
    }
    if (side == Side::After && stretch.end < count)
        return ask(stretchAt(stretch.end), Side::At, 0);
    return found;
}
