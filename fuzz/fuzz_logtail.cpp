// Entries appended one by one through LogTail, which remembers only the log's last two
// bytes, against a log rebuilt in full that applies the append rule by reading its
// whole text: empty or ending in CR LF gives entry + CR LF, anything else CR LF +
// entry; the inserted text stops at its first zero byte. Clear empties both.

#include "chat/chatlog.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

QByteArray referenceAppend(const QByteArray& log, const QByteArray& entry)
{
    QByteArray inserted;
    if (log.isEmpty() || log.endsWith("\r\n"))
        inserted = entry + "\r\n";
    else
        inserted = "\r\n" + entry;
    const qsizetype zero = inserted.indexOf('\0');
    return log + (zero < 0 ? inserted : inserted.left(zero));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);

    LogTail tail;
    QByteArray log;       // what the log view would hold, built from what LogTail says
    QByteArray reference; // rebuilt from the rule alone
    QByteArray history;
    while (provider.remaining_bytes() > 0) {
        if (provider.ConsumeIntegralInRange<int>(0, 15) == 0) {
            tail.clear();
            log.clear();
            reference.clear();
            history += "clear\n";
            continue;
        }
        const std::string text = provider.ConsumeRandomLengthString(48);
        const QByteArray entry(text.data(), static_cast<qsizetype>(text.size()));
        history += "append " + hexOf(entry) + "\n";

        const QByteArray inserted = tail.textToInsert(entry);
        tail.append(inserted);
        log += inserted;
        reference = referenceAppend(reference, entry);

        FUZZ_CHECK(log == reference, history + "log:       " + hexOf(log) + "\nreference: " + hexOf(reference));
        FUZZ_CHECK(tail.endsWithLineBreak() == (reference.isEmpty() || reference.endsWith("\r\n")),
                   history + "reference: " + hexOf(reference));
    }
    return 0;
}
