/*
 * Puts a set of questions to a bus and sorts the outcome into answered, unreachable or silent,
 * blocking the caller for the time limit at most. The entry point hands the work to a background
 * thread, which opens a private connection, queues the calls behind the Hello and then turns the
 * connection by hand until the tally of open calls is zero and the bus has welcomed it. The result
 * travels back through shared memory that the caller reads only if the thread finished in time.
 */
#include "bus/busprobe.h"

#include "background/backgroundthread.h"
#include "bus/localetext.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Tally shared by the calls of one probe: ask() counts up, the reply callback counts down.
struct Asking
{
    int unanswered = 0;
    QString why;

    static int answered(sd_bus_message* reply, void* asking, sd_bus_error*)
    {
        auto* self = static_cast<Asking*>(asking);
        --self->unanswered;
        // An error reply counts as an answer too; with several, the last one's message stays.
        if (const sd_bus_error* failed = sd_bus_message_get_error(reply))
            self->why = QString::fromUtf8(failed->message);
        return 0;
    }
};

int ask(sd_bus* bus, const BusQuestion& question, Asking& asking)
{
    sd_bus_message* message = nullptr;
    // sd-bus takes null for a field left out, but refuses an empty string as an invalid name.
    const auto orNull = [](const QByteArray& text) { return text.isEmpty() ? nullptr : text.constData(); };
    int made = sd_bus_message_new_method_call(bus, &message, orNull(question.object.service),
                                              question.object.path.constData(),
                                              orNull(question.object.interface), question.method.constData());
    if (made >= 0)
        made = sd_bus_message_set_auto_start(message, false);
    for (const QByteArray& argument : question.arguments) {
        if (made >= 0)
            made = sd_bus_message_append(message, "s", argument.constData());
    }
    // Floating: gone with the connection. The probe's deadline decides, not the call's.
    if (made >= 0)
        made = sd_bus_call_async(bus, nullptr, message, &Asking::answered, &asking, 0);
    sd_bus_message_unref(message);
    if (made >= 0)
        ++asking.unanswered;
    return made;
}

BusProbe probe(const QByteArray& address, const std::vector<BusQuestion>& questions, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.constData());
    sd_bus_set_bus_client(bus, true); // the Hello goes out first
    if (const int started = sd_bus_start(bus); started < 0) {
        sd_bus_unref(bus);
        // A bus whose queue of connections is full takes none: it does not answer.
        return {started == -EAGAIN ? BusProbe::Result::Silent : BusProbe::Result::Unreachable,
                localeText(std::strerror(-started))};
    }
    Asking asking;
    BusProbe result{BusProbe::Result::Answered, {}};
    for (const BusQuestion& question : questions) {
        // A question that could not be sent adds nothing to the tally, so the loop does not wait
        // for it.
        if (const int made = ask(bus, question, asking); made < 0)
            result.why = localeText(std::strerror(-made));
    }
    // Without questions this still waits for the bus to welcome the connection.
    while ((asking.unanswered > 0 || sd_bus_is_ready(bus) <= 0) && sd_bus_is_open(bus) > 0 &&
           !deadline.hasExpired()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            break;
        // Sleeps only once nothing is left to process. The wait is in microseconds: 250 ms left
        // gives 250000.
        if (processed == 0)
            sd_bus_wait(bus, uint64_t(std::max<qint64>(1, deadline.remainingTime())) * 1000);
    }
    // A bus that shuts the connection has answered too: nobody waits for it.
    if (sd_bus_is_open(bus) > 0 && (asking.unanswered > 0 || sd_bus_is_ready(bus) <= 0))
        result = {BusProbe::Result::Silent, QStringLiteral("No answer within %1 ms").arg(timeoutMs)};
    else if (result.why.isEmpty())
        result.why = asking.why;
    // Calls still open point at `asking`, so the connection has to go before it does.
    sd_bus_close_unref(bus);
    return result;
}

} // namespace

BusProbe probeBus(const QString& address, const std::vector<BusQuestion>& questions, int timeoutMs)
{
    // Shared: a thread that is still asking may outlive the wait.
    const auto result = std::make_shared<BusProbe>();
    // On false the thread may still be writing `*result`, so a fresh value is returned instead.
    if (!BackgroundThread::runOnce(
            QStringLiteral("bus probe"),
            [result, address = address.toUtf8(), questions, timeoutMs] {
                *result = probe(address, questions, timeoutMs);
            },
            QDeadlineTimer(timeoutMs)))
        return {BusProbe::Result::Silent, QStringLiteral("No answer within %1 ms").arg(timeoutMs)};
    return *result;
}
