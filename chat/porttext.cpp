/*
 * Turns typed port text into a signed 32-bit value. parsePortText skips leading spaces and picks
 * the hexadecimal or decimal parser by prefix; each rejects the whole text at the first bad
 * character or on overflow, and portTextToInt turns that rejection into an exception.
 */
#include "chat/porttext.h"

#include "chat/errors.h"

namespace {

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isDecimalDigit(QChar c)
{
    // ASCII only: full-width and other script digits are not accepted.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

std::optional<qint32> parseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    int significant = 0;
    for (QChar c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // Leading zeros are not counted: "$0000000050" gives 80, while a ninth significant digit
        // would not fit in 32 bits.
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<quint32>(d);
    }
    // The bits are reinterpreted, so "$FFFFFFFF" gives -1.
    return static_cast<qint32>(value);
}

std::optional<qint32> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The negative range reaches one further: "-2147483648" passes and "2147483648" fails.
    // Checking after each digit also keeps the 64-bit magnitude from overflowing.
    const qint64 limit = negative ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 magnitude = 0;
    for (QChar c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<qint32> parsePortText(QStringView text)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.mid(1);

    // A sign before a prefix is not hexadecimal: "-$5" reaches parseDecimal, which fails at the
    // "$".
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        return parseHex(text.mid(1));
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return parseHex(text.mid(2));
    return parseDecimal(text);
}

qint32 portTextToInt(const QString& text)
{
    if (const auto value = parsePortText(text))
        return *value;
    throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
