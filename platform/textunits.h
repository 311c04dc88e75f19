#pragma once

#include <QAccessible>
#include <QString>

// The characters, words and sentences of a text, as a screen reader asks for them: the
// unit before, at or after an offset, with its start and end (both -1 where there is
// none). QAccessibleTextInterface's own rules for them never return for some offsets
// (Qt 6.4): one at the text's end, or at its start where no word begins there, as with
// a Chinese character or a space. A screen reader asks for the word at the caret all the
// time, so those rules froze the program; every text interface of ours asks here.
//
// Lines and paragraphs are the caller's business; asked for here, the whole text is one
// unit. Chinese characters make no words of their own: they belong to the stretch up to
// the next word, and so do spaces and punctuation between words.
namespace textunits {

enum class Side
{
    Before,
    At,
    After
};

QString unit(const QString& text, int offset, QAccessible::TextBoundaryType boundaryType, Side side,
             int* startOffset, int* endOffset);

} // namespace textunits
