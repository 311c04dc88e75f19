#include "chat/cp936.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace cp936 {
namespace {

constexpr const char* kCodecName = "GBK";

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

} // namespace

bool available()
{
    return QStringEncoder(kCodecName).isValid() && QStringDecoder(kCodecName).isValid();
}

QByteArray encode(QStringView text)
{
    // A fresh converter per call: the ICU-backed converters carry state and must not
    // be shared or copied; creating one is cheap next to the conversion itself.
    QStringEncoder encoder(kCodecName, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString decode(QByteArrayView bytes)
{
    QStringDecoder decoder(kCodecName, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

Decoder::Decoder() : m_decoder(kCodecName, QStringConverter::Flag::Stateless) {}

qsizetype wholeCharacterLength(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!isLeadByte(b)) {
            ++i;
        } else if (i + 1 == n) {
            return i; // a lead byte whose second half has not arrived yet
        } else if (isTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            ++i; // a broken pair: the lead byte stands alone, the next byte is its own
        }
    }
    return n;
}

QByteArray StreamJoiner::take(QByteArrayView chunk)
{
    QByteArray bytes = std::exchange(m_pending, {});
    bytes.append(chunk);
    const qsizetype whole = wholeCharacterLength(bytes);
    if (whole < bytes.size()) {
        m_pending = bytes.sliced(whole);
        bytes.truncate(whole);
    }
    return bytes;
}

} // namespace cp936
