#include "shell/terminaltext.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdio>
#include <io.h>
#include <windows.h>

// The console takes UTF-16 whatever its code page, so Chinese shows in a console of code
// page 437 as well as of 936; what is redirected to a file or a pipe is UTF-8. Other
// character sets are converted through Qt's ICU codecs, by their names.

TerminalText::TerminalText(const QByteArray& codeset) : m_codeset(codeset) {}

TerminalText TerminalText::fromEnvironment()
{
    return TerminalText("UTF-8");
}

bool TerminalText::isUtf8() const
{
    const QByteArray name = m_codeset.toUpper();
    return name.isEmpty() || name == "UTF-8" || name == "UTF8" || name == "ANSI_X3.4-1968" || name == "ASCII" ||
           name == "US-ASCII";
}

QByteArray TerminalText::encode(const QString& text) const
{
    if (isUtf8())
        return text.toUtf8();
    QStringEncoder encoder(m_codeset.constData(), QStringConverter::Flag::Stateless);
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toUtf8();
}

QString TerminalText::decode(const QByteArray& bytes) const
{
    if (isUtf8())
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(m_codeset.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromUtf8(bytes);
    // ICU keeps half a character at the end back for more that never comes: a line
    // break after it, which no character set a terminal uses has as a second half, makes
    // it the replacement character it is.
    QString text = decoder.decode(bytes + '\n');
    text.chop(1);
    return text;
}

void TerminalText::write(std::FILE* stream, const QString& text) const
{
    std::fflush(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
        // The console's own line ends.
        const std::wstring wide = QString(text).replace(u'\n', QLatin1String("\r\n")).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = encode(text);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

TypedArguments typedArguments(int, char**, const TerminalText&)
{
    // argv holds the arguments in the ANSI code page, which loses what it cannot hold:
    // the command line as typed is UTF-16.
    TypedArguments typed;
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            typed.text << QString::fromWCharArray(arguments[i]);
            typed.bytes << typed.text.last().toUtf8();
        }
        LocalFree(arguments);
    }
    return typed;
}
