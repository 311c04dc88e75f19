#include "shell/terminaltext.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdio>
#include <io.h>
#include <utility>
#include <windows.h>

// The console takes UTF-16 whatever its code page, so Chinese shows in a console of code
// page 437 as well as of 936; what is redirected to a file or a pipe is UTF-8. Other
// character sets are converted through Qt's ICU codecs, by their names.
//
// The program has windows, so it has no console of its own. Started from one (cmd,
// PowerShell), it takes its parent's: what it writes (--help, --version, --check) shows
// there, and Ctrl+C, Ctrl+Break and closing that console reach it as the console's
// events (shell/endsignals_win.cpp). Started from Explorer there is none, and nothing
// opens. The console's own shells do not wait for a program with windows: its text comes
// after their next prompt.

namespace {

bool isValid(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void attachToTheParentsConsole()
{
    static bool attached = false;
    if (std::exchange(attached, true) || GetConsoleWindow())
        return;
    // What the parent redirected to a file or a pipe stays there.
    constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE given[3];
    for (int i = 0; i < 3; ++i)
        given[i] = GetStdHandle(kStandard[i]);
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    for (int i = 0; i < 3; ++i) {
        if (isValid(given[i]) && GetFileType(given[i]) != FILE_TYPE_UNKNOWN) {
            SetStdHandle(kStandard[i], given[i]);
            continue;
        }
        const HANDLE console = CreateFileW(i == 0 ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (isValid(console))
            SetStdHandle(kStandard[i], console);
    }
}

} // namespace

TerminalText::TerminalText(const QByteArray& codeset) : m_codeset(codeset) {}

TerminalText TerminalText::fromEnvironment()
{
    attachToTheParentsConsole();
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
    // The C library's stream, where it has one; a program with windows has none for the
    // console it attached to, which the process's standard handles reach.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    const bool hasStream = isValid(handle);
    if (!hasStream && (stream == stdout || stream == stderr))
        handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (isValid(handle) && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
        // The console's own line ends.
        const std::wstring wide = QString(text).replace(u'\n', QLatin1String("\r\n")).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = encode(text);
    if (hasStream) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    } else if (isValid(handle)) {
        DWORD written = 0;
        WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    }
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
