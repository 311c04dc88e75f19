#pragma once

#include <QString>

// What the C library writes (strerror's words, which the reasons of our D-Bus connections
// hold) is in the character set of the process's locale, which is not UTF-8 everywhere (a
// zh_CN.GBK terminal, for one); Qt's own 8-bit conversions assume UTF-8 whatever the
// locale says. This reads such text as the locale's LC_CTYPE writes it; bytes that are
// no text there become U+FFFD. A locale of plain ASCII (the C locale) counts as UTF-8,
// of which it is a part.
QString localeText(const char* text);
