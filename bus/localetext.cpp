/*
 * Turns C library text into a QString by one of two routes: fromUtf8 for the whole text when the
 * locale's codeset is UTF-8 or ASCII, otherwise mbrtowc, one character at a time.
 */
#include "bus/localetext.h"

#include <QByteArray>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

QString localeText(const char* text)
{
    if (!text)
        return {};
    const QByteArray codeset = QByteArray(nl_langinfo(CODESET)).toUpper();
    if (codeset == "UTF-8" || codeset == "UTF8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII")
        return QString::fromUtf8(text);
    QString read;
    std::mbstate_t state{};
    std::size_t left = std::strlen(text);
    while (left > 0) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, text, left, &state);
        if (used == std::size_t(-1) || used == std::size_t(-2)) {
            // Not a character of the locale's set, or one cut off at the end.
            read += QChar(QChar::ReplacementCharacter);
            // Only one byte is given up, so decoding resumes at the very next one. The state is
            // reset because a failed mbrtowc leaves it unspecified or holding half a character.
            ++text;
            --left;
            state = {};
            continue;
        }
        if (used == 0)
            break;
        read += QString::fromWCharArray(&wide, 1);
        text += used;
        left -= used;
    }
    return read;
}
