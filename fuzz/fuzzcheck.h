#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A failed property is a finding like a crash: print what differs and abort, so
// libFuzzer saves the input as crash-<hash> and stops.
[[noreturn]] inline void fuzzFail(const char* what, const QByteArray& detail, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                    \
    do {                                                                                                 \
        if (!(condition))                                                                                \
            fuzzFail(#condition, (detail), __FILE__, __LINE__);                                          \
    } while (false)

inline QByteArray hexOf(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

inline QByteArray codeUnitsOf(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0') + ' ';
    return out;
}
