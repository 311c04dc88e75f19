#pragma once

#include <QString>
#include <QtGlobal>

// Text that someone else chose (an argument, a host name, a program's name, a reason a
// library gives), as a message or a line of the connection check shows it: control,
// format and line-separating characters written out ("\x1b", "\u202e", "\U000e0041"),
// so that showing it can neither move a terminal's cursor, clear or retitle the
// terminal, nor turn the line around in a window; and cut after `limit` characters of
// what is written, "…" marking the cut.
inline constexpr qsizetype maxShownText = 200;
QString shownText(const QString& text, qsizetype limit = maxShownText);
// Escaped as shownText() escapes, but never cut: for what the program put together
// itself around such text.
QString escapedText(const QString& text);
