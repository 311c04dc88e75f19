#pragma once

#include <QString>
#include <QStringView>

// A text as one line of a desktop bubble: line breaks and tabs become spaces, runs of
// spaces one space, and control characters go (the C0 and C1 controls and the
// characters that reorder bidirectional text, which would turn the line around).
// A line longer than `maxCharacters` is cut after a whole character (a letter with
// its accents, an emoji with its modifiers), at the end of a word where one ends
// near the cut, and ends with "…" within the limit.
QString bubbleLine(QStringView text, qsizetype maxCharacters);
