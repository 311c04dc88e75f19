#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

// Text as the terminal that started the program reads and writes it: in the character
// set of the C library's locale, which is not UTF-8 everywhere (a zh_CN.GBK or GB18030
// terminal, for one). Qt's own 8-bit conversions assume UTF-8 whatever the locale says,
// so the command line's arguments and what is printed before the application object
// exists go through here. On Windows the console takes UTF-16 whatever its code page
// (WriteConsoleW), and what is redirected to a file or a pipe is UTF-8.
class TerminalText
{
public:
    // codeset as nl_langinfo(CODESET) names it. A locale of plain ASCII (the C locale)
    // counts as UTF-8, of which it is a part, as Qt itself takes it.
    explicit TerminalText(const QByteArray& codeset);

    // The character set of LC_CTYPE as the environment sets it (the locale is set for
    // the whole process, as the application object would set it anyway); UTF-8 where
    // that locale is not installed. On Windows: the console of the program's parent,
    // which the program takes where there is one (cmd, PowerShell; not Explorer).
    static TerminalText fromEnvironment();

    const QByteArray& codeset() const { return m_codeset; }
    // A character the terminal's set lacks is written as '?'.
    QByteArray encode(const QString& text) const;
    // Bytes that are no text in the terminal's set become U+FFFD.
    QString decode(const QByteArray& bytes) const;
    // Writes `text` to `stream` (stdout or stderr) as the terminal shows it.
    void write(std::FILE* stream, const QString& text) const;

private:
    bool isUtf8() const;

    QByteArray m_codeset;
};

// The program's arguments as they were typed: as text, and as the bytes that a file name
// among them has for the file system (platform/filenames.h).
struct TypedArguments
{
    QStringList text;
    QList<QByteArray> bytes;
};
TypedArguments typedArguments(int argc, char** argv, const TerminalText& terminal);
