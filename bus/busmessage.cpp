/*
 * Builds outgoing D-Bus method calls from Qt values and turns replies back into them; a call that
 * cannot be built yields null and a filled BusError.
 */
#include "bus/busmessage.h"

#include <dbus/dbus.h>

namespace {

bool valid(dbus_bool_t (*validate)(const char*, DBusError*), const QString& text, BusError& why,
           const char* what)
{
    DBusError error = DBUS_ERROR_INIT;
    if (validate(text.toUtf8().constData(), &error))
        return true;
    dbus_error_free(&error);
    // Quotes the rejected text instead of libdbus's own words: method "a b" gives "a b" is not a
    // valid method name.
    why = busmessage::error(DBUS_ERROR_INVALID_ARGS,
                            QStringLiteral("\"%1\" is not a valid %2").arg(text, QLatin1String(what)));
    return false;
}

} // namespace

namespace busmessage {

BusError error(const char* name, const QString& message)
{
    return {QLatin1String(name), message};
}

DBusMessage* methodCall(const BusObject& object, const QString& method, const QVariantList& arguments,
                        BusError& why)
{
    // An empty service or interface skips its check; path and method are checked regardless. The
    // first failure ends the chain, so `why` describes that one.
    if ((!object.service.isEmpty() && !valid(dbus_validate_bus_name, object.service, why, "bus name")) ||
        !valid(dbus_validate_path, object.path, why, "object path") ||
        (!object.interface.isEmpty() && !valid(dbus_validate_interface, object.interface, why, "interface name")) ||
        !valid(dbus_validate_member, method, why, "method name"))
        return nullptr;
    const QByteArray service = object.service.toUtf8();
    const QByteArray interface = object.interface.toUtf8();
    // An absent service or interface must be null here, since an empty string is not a valid name.
    DBusMessage* message = dbus_message_new_method_call(
        service.isEmpty() ? nullptr : service.constData(), object.path.toUtf8().constData(),
        interface.isEmpty() ? nullptr : interface.constData(), method.toUtf8().constData());
    if (!message) {
        why = error(DBUS_ERROR_NO_MEMORY, QStringLiteral("Out of memory"));
        return nullptr;
    }
    if (const QString failed = busargs::append(message, arguments); !failed.isEmpty()) {
        // The message is still ours to release here; on success its reference passes to the
        // caller.
        dbus_message_unref(message);
        why = error(DBUS_ERROR_INVALID_ARGS, failed);
        return nullptr;
    }
    return message;
}

BusReply reply(DBusMessage* message)
{
    BusReply reply;
    reply.arguments = busargs::read(message);
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
        reply.error.name = QString::fromUtf8(dbus_message_get_error_name(message));
        // The text is the error's first argument, and stays empty when there is none.
        reply.error.message = reply.arguments.value(0).toString();
    }
    return reply;
}

} // namespace busmessage
