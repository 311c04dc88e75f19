#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <utility>

// Code page 936 (GBK), the encoding of every chat text on the wire and in the log.
// Conversion to and from QString happens only where text enters or leaves a widget.
namespace cp936 {

// Whether this Qt build can convert code page 936 at all (it needs ICU). Checked once
// at start-up: without it the program cannot speak to its peers.
bool available();

// The code page 936 bytes of a text. A character that code page 936 cannot hold
// becomes "?", so what is shown as sent is exactly what goes out.
QByteArray encode(QStringView text);

// The text that code page 936 bytes stand for. Bytes that are not valid code page 936
// are shown as replacement characters, never refused.
QString decode(QByteArrayView bytes);

// A decoder for many texts, one after another: the same as decode(), without making
// a converter for each text. Held in place: ICU-backed converters must not be moved.
class Decoder
{
public:
    Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    QString decode(QByteArrayView bytes) { return m_decoder.decode(bytes); }

private:
    QStringDecoder m_decoder;
};

// The length of the longest prefix of `bytes` that ends on a character boundary: all
// of it, unless the last byte is the first half of a double-byte character.
qsizetype wholeCharacterLength(QByteArrayView bytes);

// Keeps one connection's incoming bytes whole: the first half of a double-byte
// character that ends one read is held back and put in front of the next read, so a
// character split by the network is shown whole at the start of the later text.
class StreamJoiner
{
public:
    QByteArray take(QByteArrayView chunk);
    // Gives up what is held back: the stream has ended.
    QByteArray flush() { return std::exchange(m_pending, {}); }

private:
    QByteArray m_pending;
};

} // namespace cp936
