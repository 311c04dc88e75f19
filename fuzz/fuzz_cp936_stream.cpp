// A byte stream cut into reads at arbitrary places, as the network delivers it, going
// through the joiner that keeps double-byte characters whole. Whatever the cuts:
// - nothing is lost, added or reordered (the outputs and the final flush give the stream);
// - no output ends in the first half of a double-byte character;
// - decoding output by output shows the same text as decoding the whole stream at once;
// and what the log shows can be sent back: encoding the decoded text and decoding it
// again gives the text, with the replacement character turned into "?".

#include "chat/cp936.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

QByteArray describeChunks(const QByteArray& stream, const QList<QByteArray>& chunks)
{
    QByteArray out = "stream: " + hexOf(stream) + "\nchunks:";
    for (const QByteArray& chunk : chunks)
        out += "\n  [" + hexOf(chunk) + "]";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);

    // The cuts come from the end of the input, the stream is what remains.
    const int cutCount = provider.ConsumeIntegralInRange<int>(0, 24);
    QList<qsizetype> lengths;
    for (int i = 0; i < cutCount; ++i)
        lengths << provider.ConsumeIntegralInRange<qsizetype>(0, 40);
    const std::vector<std::uint8_t> rest = provider.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray stream(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));

    QList<QByteArray> chunks;
    qsizetype at = 0;
    for (qsizetype length : lengths) {
        chunks << stream.mid(at, length);
        at = qMin(at + length, stream.size());
    }
    chunks << stream.mid(at);

    cp936::StreamJoiner joiner;
    QList<QByteArray> outputs;
    for (const QByteArray& chunk : chunks) {
        const QByteArray out = joiner.take(chunk);
        FUZZ_CHECK(cp936::wholeCharacterLength(out) == out.size(),
                   "output ends inside a character: " + hexOf(out) + "\n" + describeChunks(stream, chunks));
        outputs << out;
    }
    const QByteArray held = joiner.flush();
    FUZZ_CHECK(held.isEmpty() || (held.size() == 1 && isLeadByte(held[0])),
               "flush gave more than a lone lead byte: " + hexOf(held) + "\n" + describeChunks(stream, chunks));
    FUZZ_CHECK(joiner.flush().isEmpty(), describeChunks(stream, chunks));

    QByteArray joined = outputs.join();
    joined += held;
    FUZZ_CHECK(joined == stream, "joined: " + hexOf(joined) + "\n" + describeChunks(stream, chunks));

    // wholeCharacterLength cuts at most one byte, and only a lead byte.
    const qsizetype whole = cp936::wholeCharacterLength(stream);
    FUZZ_CHECK(whole == stream.size() || (whole == stream.size() - 1 && isLeadByte(stream.back())),
               "wholeCharacterLength " + QByteArray::number(whole) + " of " + hexOf(stream));

    const QString atOnce = cp936::decode(stream);
    QString piecewise;
    for (const QByteArray& out : outputs)
        piecewise += cp936::decode(out);
    piecewise += cp936::decode(held);
    FUZZ_CHECK(piecewise == atOnce, "decoded at once:  " + codeUnitsOf(atOnce) + "\ndecoded per read: " +
                                        codeUnitsOf(piecewise) + "\n" + describeChunks(stream, chunks));

    const QByteArray sentBack = cp936::encode(atOnce);
    FUZZ_CHECK(cp936::wholeCharacterLength(sentBack) == sentBack.size(), "encoded: " + hexOf(sentBack));
    QString shown = atOnce;
    shown.replace(QChar::ReplacementCharacter, u'?');
    const QString roundTrip = cp936::decode(sentBack);
    FUZZ_CHECK(roundTrip == shown, "stream: " + hexOf(stream) + "\nshown:      " + codeUnitsOf(shown) +
                                       "\nround trip: " + codeUnitsOf(roundTrip));
    return 0;
}
