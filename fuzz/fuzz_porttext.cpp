// The port box's text against a reference parser that reads the rules literally:
// spaces, then a sign and decimal digits or a hex prefix and hex digits, nothing after.

#include "chat/errors.h"
#include "chat/porttext.h"
#include "fuzzcheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Works on the digit strings themselves (leading zeros stripped, length compared)
// instead of accumulating, so it cannot share an overflow mistake with the parser.
std::optional<std::int32_t> referenceParse(const std::u16string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    const std::u16string rest = text.substr(i);

    std::u16string digits;
    bool hex = false;
    bool negative = false;
    if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        hex = true;
        digits = rest.substr(2);
    } else if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
        hex = true;
        digits = rest.substr(1);
    } else if (!rest.empty() && (rest[0] == u'+' || rest[0] == u'-')) {
        negative = rest[0] == u'-';
        digits = rest.substr(1);
    } else {
        digits = rest;
    }

    if (digits.empty())
        return std::nullopt;
    for (char16_t c : digits) {
        if (hex ? !isHexDigit(c) : !(c >= u'0' && c <= u'9'))
            return std::nullopt;
    }

    const std::size_t firstNonZero = digits.find_first_not_of(u'0');
    const std::u16string significant =
        firstNonZero == std::u16string::npos ? std::u16string() : digits.substr(firstNonZero);

    if (hex) {
        if (significant.size() > 8)
            return std::nullopt;
        std::uint32_t value = 0;
        for (char16_t c : significant) {
            const std::uint32_t d = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
            value = value * 16 + d;
        }
        return static_cast<std::int32_t>(value);
    }

    // Ten digits at most, and a ten-digit number is compared as text with the limit.
    const std::u16string limit = negative ? u"2147483648" : u"2147483647";
    if (significant.size() > limit.size() || (significant.size() == limit.size() && significant > limit))
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (char16_t c : significant)
        magnitude = magnitude * 10 + (c - u'0');
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

QByteArray describe(const QString& text, std::optional<std::int32_t> expected, std::optional<std::int32_t> got)
{
    auto show = [](std::optional<std::int32_t> v) {
        return v ? QByteArray::number(*v) : QByteArray("invalid");
    };
    return "text (UTF-16): " + codeUnitsOf(text) + "\nreference: " + show(expected) + "\nparsePortText: " + show(got);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks how the rest becomes text: Latin-1 reaches every ASCII
    // pattern cheaply, UTF-8 brings in full-width digits and other scripts.
    if (size == 0)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text = (data[0] & 1) ? QString::fromUtf8(bytes, length) : QString::fromLatin1(bytes, length);

    const std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
    const std::optional<std::int32_t> expected = referenceParse(units);
    const std::optional<qint32> got = parsePortText(text);
    FUZZ_CHECK(expected == got, describe(text, expected, got));

    try {
        const qint32 value = portTextToInt(text);
        FUZZ_CHECK(expected && *expected == value, describe(text, expected, value));
    } catch (const ConversionError& error) {
        FUZZ_CHECK(!expected, describe(text, expected, std::nullopt));
        const QString message = QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value");
        FUZZ_CHECK(error.message() == message, "message: " + error.message().toUtf8());
    }
    return 0;
}
