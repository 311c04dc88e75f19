#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

// The port box accepts a signed 32-bit integer in the forms people have typed into it
// for years: leading spaces, then decimal with an optional sign ("+80", "-1") or
// hexadecimal behind "$", "x", "X", "0x" or "0X" (up to eight significant digits, read
// as two's complement). Nothing may follow the digits.
std::optional<qint32> parsePortText(QStringView text);

// As parsePortText, but a text that is not a valid integer raises ConversionError
// "'<text>' is not a valid integer value".
qint32 portTextToInt(const QString& text);

// The TCP port that a port value stands for: its low 16 bits, so 10000 + 65536 is
// 10000 and -1 is 65535.
inline quint16 tcpPortOf(qint32 port)
{
    return static_cast<quint16>(port & 0xFFFF);
}
