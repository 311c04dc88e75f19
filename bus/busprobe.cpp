#include "bus/busprobe.h"

#include "background/backgroundthread.h"

#include <QDeadlineTimer>
#include <dbus/dbus.h>
#include <memory>

namespace {

// Asks and waits for the answer, until the deadline. Returns whether it came in time;
// an error answer sets `why` and counts as an answer.
bool answered(DBusConnection* connection, DBusMessage* message, const QDeadlineTimer& deadline, QString& why)
{
    dbus_message_set_auto_start(message, false);
    DBusError error = DBUS_ERROR_INIT;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection, message, int(qMax<qint64>(1, deadline.remainingTime())), &error);
    dbus_message_unref(message);
    if (reply) {
        dbus_message_unref(reply);
        return true;
    }
    why = QString::fromUtf8(error.message);
    // A bus that shuts the connection has answered too: nobody waits for it.
    const bool silent =
        dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT);
    dbus_error_free(&error);
    return !silent;
}

BusProbe ask(const QByteArray& address, const std::vector<BusQuestion>& questions, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    BusProbe probe;
    DBusError error = DBUS_ERROR_INIT;
    DBusConnection* connection = dbus_connection_open_private(address.constData(), &error);
    if (!connection) {
        probe.result = BusProbe::Result::Unreachable;
        probe.why = QString::fromUtf8(error.message);
        dbus_error_free(&error);
        return probe;
    }
    dbus_connection_set_exit_on_disconnect(connection, false);
    // Our own Hello: dbus_bus_register() would wait 25 s for it.
    bool inTime = answered(connection,
                           dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"),
                           deadline, probe.why);
    for (auto question = questions.begin(); inTime && question != questions.end(); ++question) {
        BusError invalid;
        if (DBusMessage* message =
                busmessage::methodCall(question->object, question->method, question->arguments, invalid))
            inTime = answered(connection, message, deadline, probe.why);
        else
            probe.why = invalid.message;
    }
    probe.result = inTime ? BusProbe::Result::Answered : BusProbe::Result::Silent;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return probe;
}

} // namespace

BusProbe probeBus(const QString& address, const std::vector<BusQuestion>& questions, int timeoutMs)
{
    // Shared: a thread that is still asking may outlive the wait.
    const auto probe = std::make_shared<BusProbe>();
    if (!BackgroundThread::runOnce(
            QStringLiteral("bus probe"),
            [probe, address = address.toUtf8(), questions, timeoutMs] { *probe = ask(address, questions, timeoutMs); },
            QDeadlineTimer(timeoutMs)))
        return {BusProbe::Result::Silent, QStringLiteral("No answer within %1 ms").arg(timeoutMs)};
    return *probe;
}
