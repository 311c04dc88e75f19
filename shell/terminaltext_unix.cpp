/*
 * Converts between Qt's strings and the terminal's character set with iconv, always by way of
 * UTF-8. The codeset found in the environment decides the path: names that count as UTF-8 use Qt's
 * own conversion, others go through convert(), which replaces what it cannot convert and carries
 * on.
 */
#include "shell/terminaltext.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>

namespace {

// Converts with iconv; where a sequence cannot be converted, puts replacement in its
// place and skips one character of the input (as skipped tells for its first byte).
QByteArray convert(const QByteArray& input, const char* to, const char* from, const QByteArray& replacement,
                   qsizetype (*skipped)(char first))
{
    const iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return {};
    QByteArray output;
    char buffer[256];
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = size_t(input.size());
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        // Read at once, before append() can change errno.
        const int error = errno;
        output.append(buffer, out - buffer);
        // E2BIG only means that the buffer is full: its contents are already saved and `in` has
        // moved on, so the next round continues from there.
        if (done != size_t(-1) || error == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end.
        output += replacement;
        // Kept between 1 and inLeft, so the loop always advances and never runs past a sequence
        // cut off at the end.
        const size_t skip = qMin(inLeft, size_t(qMax<qsizetype>(1, skipped(*in))));
        in += skip;
        inLeft -= skip;
        // Puts the converter back into its initial state before it reads on after the gap.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // The end of a character set with shift states.
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &out, &outLeft);
    output.append(buffer, out - buffer);
    iconv_close(converter);
    return output;
}

// Lets encode() write one '?' for a whole character: the euro sign, E2 82 AC, starts with a byte
// from 0xE0 up, so 3 bytes are skipped.
qsizetype utf8SequenceLength(char first)
{
    const auto byte = static_cast<unsigned char>(first);
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

// For decode(): the length of a broken sequence in the terminal's set is unknown, so the next byte
// is tried as a new start.
qsizetype oneByte(char)
{
    return 1;
}

} // namespace

TerminalText::TerminalText(const QByteArray& codeset) : m_codeset(codeset) {}

TerminalText TerminalText::fromEnvironment()
{
    if (!std::setlocale(LC_CTYPE, ""))
        return TerminalText("UTF-8");
    return TerminalText(nl_langinfo(CODESET));
}

bool TerminalText::isUtf8() const
{
    // An empty name and the names of plain ASCII count as UTF-8 too.
    const QByteArray name = m_codeset.toUpper();
    return name.isEmpty() || name == "UTF-8" || name == "UTF8" || name == "ANSI_X3.4-1968" ||
           name == "ASCII" || name == "US-ASCII";
}

QByteArray TerminalText::encode(const QString& text) const
{
    if (isUtf8())
        return text.toUtf8();
    const QByteArray converted =
        convert(text.toUtf8(), m_codeset.constData(), "UTF-8", "?", utf8SequenceLength);
    // Null when iconv_open refuses the codeset: the text then goes out as UTF-8 instead of being
    // lost.
    return converted.isNull() && !text.isEmpty() ? text.toUtf8() : converted;
}

QString TerminalText::decode(const QByteArray& bytes) const
{
    if (isUtf8())
        return QString::fromUtf8(bytes);
    const QByteArray converted = convert(bytes, "UTF-8", m_codeset.constData(), "\xEF\xBF\xBD", oneByte);
    return QString::fromUtf8(converted.isNull() && !bytes.isEmpty() ? bytes : converted);
}

void TerminalText::write(std::FILE* stream, const QString& text) const
{
    std::fputs(encode(text).constData(), stream);
}

TypedArguments typedArguments(int argc, char** argv, const TerminalText& terminal)
{
    TypedArguments typed;
    for (int i = 0; i < argc; ++i) {
        // Both lists grow together, so an index means the same argument in each, with the
        // program's name at 0.
        typed.bytes << QByteArray(argv[i]);
        typed.text << terminal.decode(typed.bytes.last());
    }
    return typed;
}
