/*
 * Goes through the text by code point, not UTF-16 unit, and joins pieces that are either the
 * character itself or its escape of 2, 4 or 8 hex digits.
 */
#include "chat/showntext.h"

#include <QList>
#include <limits>

QString shownText(const QString& text, qsizetype limit)
{
    QString shown;
    for (const char32_t c : text.toUcs4()) {
        QString written;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            written = c < 0x100     ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                      : c < 0x10000 ? QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'))
                                    : QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
            break;
        default:
            written = QStringView(QChar::fromUcs4(c)).toString();
            break;
        }
        // An escape goes in whole or not at all: with limit 5, "abc" plus "\x1b" would make 7, so
        // the result is "abc…", the mark not counted.
        if (shown.size() + written.size() > limit)
            return shown + QChar(0x2026);
        shown += written;
    }
    return shown;
}

QString escapedText(const QString& text)
{
    return shownText(text, std::numeric_limits<qsizetype>::max());
}
