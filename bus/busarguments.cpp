/*
 * Converts between lists of Qt values and the arguments of a D-Bus message, in both directions. On
 * the way out, append() hands each argument to a Writer, which picks the D-Bus type from the
 * QVariant's type and recurses into containers; signatureOf() supplies the type text that libdbus
 * needs before a variant is opened, so it and Writer::write() must agree on each type. On the way
 * in, read() walks the message with an iterator and readValue() turns each value, nested ones
 * included, into a QVariant. The two directions are not exact mirrors, since variants and object
 * paths lose their wrapper when read.
 */
#include "bus/busarguments.h"

#include <QStringList>
#include <QVariantMap>
#include <dbus/dbus.h>

namespace {

// The D-Bus signature of a value as append() writes it; empty for a type it cannot write.
QByteArray signatureOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return "b";
    case QMetaType::UChar:
        return "y";
    case QMetaType::Short:
        return "n";
    case QMetaType::UShort:
        return "q";
    case QMetaType::Int:
        return "i";
    case QMetaType::UInt:
        return "u";
    // Both kinds of signed long travel as 64 bits, whatever width the platform gives long; write()
    // widens them in the same way.
    case QMetaType::Long:
    case QMetaType::LongLong:
        return "x";
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return "t";
    case QMetaType::Double:
        return "d";
    case QMetaType::QString:
        return "s";
    case QMetaType::QByteArray:
        return "ay";
    case QMetaType::QStringList:
        return "as";
    case QMetaType::QVariantMap:
        return "a{sv}";
    case QMetaType::QVariantList:
        return "av";
    default:
        break;
    }
    // These types get their ids at run time, so they cannot be case labels in the switch above.
    if (value.typeId() == qMetaTypeId<BusObjectPath>())
        return "o";
    if (value.typeId() == qMetaTypeId<BusVariant>())
        return "v";
    if (value.typeId() == qMetaTypeId<QMap<QString, QString>>())
        return "a{ss}";
    if (value.typeId() == qMetaTypeId<BusStruct>() && !value.value<BusStruct>().fields.isEmpty()) {
        QByteArray signature = "(";
        // The loop may run over a member of the returned copy, because binding to the member keeps
        // that whole temporary alive until the loop ends. A structure of a QString and a
        // QVariantMap gives "(sa{sv})".
        for (const QVariant& field : value.value<BusStruct>().fields) {
            const QByteArray inner = signatureOf(field);
            // One field that cannot be written makes the whole structure unwritable, rather than
            // leaving a signature with a gap.
            if (inner.isEmpty())
                return {};
            signature += inner;
        }
        return signature + ')';
    }
    return {};
}

// Appends values through libdbus iterators. Each function returns false on failure, and each
// failure starts in fail(), so a false result goes with a non-empty error.
class Writer
{
public:
    QString error;

    // Writes one value at the iterator, which libdbus then moves on, so calling it repeatedly with
    // the same iterator appends values in order. A type added here needs its signature in
    // signatureOf() too, or it cannot be put in a variant.
    bool write(DBusMessageIter* at, const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::Bool: {
            // libdbus reads as many bytes as the D-Bus type has through the pointer it is given. A
            // dbus_bool_t has four, so the address of a one-byte bool would not do; the cases
            // below use exact-width locals for the same reason.
            const dbus_bool_t b = value.toBool();
            return basic(at, DBUS_TYPE_BOOLEAN, &b);
        }
        case QMetaType::UChar: {
            const unsigned char y = value.value<uchar>();
            return basic(at, DBUS_TYPE_BYTE, &y);
        }
        case QMetaType::Short: {
            const dbus_int16_t n = value.value<short>();
            return basic(at, DBUS_TYPE_INT16, &n);
        }
        case QMetaType::UShort: {
            const dbus_uint16_t q = value.value<ushort>();
            return basic(at, DBUS_TYPE_UINT16, &q);
        }
        case QMetaType::Int: {
            const dbus_int32_t i = value.toInt();
            return basic(at, DBUS_TYPE_INT32, &i);
        }
        case QMetaType::UInt: {
            const dbus_uint32_t u = value.toUInt();
            return basic(at, DBUS_TYPE_UINT32, &u);
        }
        case QMetaType::Long:
        case QMetaType::LongLong: {
            const dbus_int64_t x = value.toLongLong();
            return basic(at, DBUS_TYPE_INT64, &x);
        }
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const dbus_uint64_t t = value.toULongLong();
            return basic(at, DBUS_TYPE_UINT64, &t);
        }
        case QMetaType::Double: {
            const double d = value.toDouble();
            return basic(at, DBUS_TYPE_DOUBLE, &d);
        }
        case QMetaType::QString:
            return string(at, DBUS_TYPE_STRING, value.toString());
        case QMetaType::QByteArray:
            return bytes(at, value.toByteArray());
        case QMetaType::QStringList:
            return container(at, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* in) {
                for (const QString& item : value.toStringList()) {
                    if (!string(in, DBUS_TYPE_STRING, item))
                        return false;
                }
                return true;
            });
        case QMetaType::QVariantMap:
            // The array is opened with its element signature, so an empty map still has a complete
            // type on the wire.
            return container(at, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* in) {
                const QVariantMap map = value.toMap();
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    const bool written = container(in, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                        return string(entry, DBUS_TYPE_STRING, it.key()) && variant(entry, it.value());
                    });
                    if (!written)
                        return false;
                }
                return true;
            });
        case QMetaType::QVariantList:
            // Every item gets its own variant, which lets the list mix types: {1, "a"} becomes a
            // variant with "i" and one with "s". An item that is a BusVariant ends up as a variant
            // within a variant.
            return container(at, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* in) {
                for (const QVariant& item : value.toList()) {
                    if (!variant(in, item))
                        return false;
                }
                return true;
            });
        default:
            break;
        }
        if (value.typeId() == qMetaTypeId<BusObjectPath>()) {
            const QString path = value.value<BusObjectPath>().path;
            // The path is checked first because libdbus takes a malformed one, such as "a/b"
            // without its leading slash, for a programming error and not for an ordinary failure
            // it would report.
            DBusError invalid = DBUS_ERROR_INIT;
            if (!dbus_validate_path(path.toUtf8().constData(), &invalid)) {
                dbus_error_free(&invalid);
                return fail(QStringLiteral("\"%1\" is not an object path").arg(path));
            }
            return string(at, DBUS_TYPE_OBJECT_PATH, path);
        }
        if (value.typeId() == qMetaTypeId<BusVariant>())
            return variant(at, value.value<BusVariant>().value);
        if (value.typeId() == qMetaTypeId<QMap<QString, QString>>()) {
            return container(at, DBUS_TYPE_ARRAY, "{ss}", [&](DBusMessageIter* in) {
                const auto map = value.value<QMap<QString, QString>>();
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    const bool written =
                        container(in, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                            return string(entry, DBUS_TYPE_STRING, it.key()) &&
                                   string(entry, DBUS_TYPE_STRING, it.value());
                        });
                    if (!written)
                        return false;
                }
                return true;
            });
        }
        if (value.typeId() == qMetaTypeId<BusStruct>()) {
            // D-Bus has no empty structure.
            if (value.value<BusStruct>().fields.isEmpty())
                return fail(QStringLiteral("a structure without fields"));
            // No signature is passed for a structure or a dictionary entry: libdbus works it out
            // from the fields as they are written.
            return container(at, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* in) {
                for (const QVariant& field : value.value<BusStruct>().fields) {
                    if (!write(in, field))
                        return false;
                }
                return true;
            });
        }
        // An invalid QVariant also arrives here; its meta type has no name, hence the "(none)".
        return fail(QStringLiteral("D-Bus has no type for a value of type %1")
                        .arg(QLatin1String(value.metaType().name() ? value.metaType().name() : "(none)")));
    }

private:
    bool fail(const QString& why)
    {
        // Keeps the first reason, the one closest to the value that failed.
        if (error.isEmpty())
            error = why;
        return false;
    }

    // For numbers, value points to the number itself; for strings and object paths it points to a
    // char pointer, as string() passes it.
    bool basic(DBusMessageIter* at, int type, const void* value)
    {
        return dbus_message_iter_append_basic(at, type, value) || fail(QStringLiteral("out of memory"));
    }

    bool string(DBusMessageIter* at, int type, const QString& text)
    {
        // Always valid UTF-8: libdbus ends the program on anything else.
        const QByteArray utf8 = text.toUtf8();
        // Points into utf8, which therefore has to live until basic() returns; libdbus has copied
        // the text by then.
        const char* data = utf8.constData();
        return basic(at, type, &data);
    }

    bool bytes(DBusMessageIter* at, const QByteArray& data)
    {
        return container(at, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* in) {
            // The bytes are appended as one block instead of one call for each, and libdbus wants
            // the address of the pointer, not the pointer.
            const char* begin = data.constData();
            return dbus_message_iter_append_fixed_array(in, DBUS_TYPE_BYTE, &begin, int(data.size())) ||
                   fail(QStringLiteral("out of memory"));
        });
    }

    // Wraps the value in a variant whose signature is fixed before the content is written, so
    // write() must then produce exactly that type.
    bool variant(DBusMessageIter* at, const QVariant& value)
    {
        const QByteArray signature = signatureOf(value);
        if (signature.isEmpty())
            return write(at, value); // says why
        return container(at, DBUS_TYPE_VARIANT, signature.constData(),
                         [&](DBusMessageIter* in) { return write(in, value); });
    }

    // Opens a container, lets fill write the content through the inner iterator, and closes it.
    // Until the close, the outer iterator must not be used, which is why the callbacks write only
    // to the iterator they receive.
    template <typename Fill> bool container(DBusMessageIter* at, int type, const char* signature, Fill fill)
    {
        DBusMessageIter in;
        if (!dbus_message_iter_open_container(at, type, signature, &in))
            return fail(QStringLiteral("out of memory"));
        if (!fill(&in)) {
            // An opened container has to be closed or abandoned to free what libdbus holds for it.
            // After abandoning, the message can no longer be completed and is only fit to be
            // dropped.
            dbus_message_iter_abandon_container(at, &in);
            return false;
        }
        return dbus_message_iter_close_container(at, &in) || fail(QStringLiteral("out of memory"));
    }
};

// T must have exactly the width of the D-Bus type at the iterator, since libdbus stores that many
// bytes. For strings the result points into the message and has to be copied before the message is
// released.
template <typename T> T basicValue(DBusMessageIter* at)
{
    T value{};
    dbus_message_iter_get_basic(at, &value);
    return value;
}

// Reads the value at the iterator without moving past it; the caller steps on with
// dbus_message_iter_next().
QVariant readValue(DBusMessageIter* at)
{
    switch (dbus_message_iter_get_arg_type(at)) {
    case DBUS_TYPE_BOOLEAN:
        return bool(basicValue<dbus_bool_t>(at));
    case DBUS_TYPE_BYTE:
        return QVariant::fromValue<uchar>(basicValue<unsigned char>(at));
    case DBUS_TYPE_INT16:
        return QVariant::fromValue<short>(basicValue<dbus_int16_t>(at));
    case DBUS_TYPE_UINT16:
        return QVariant::fromValue<ushort>(basicValue<dbus_uint16_t>(at));
    case DBUS_TYPE_INT32:
        return int(basicValue<dbus_int32_t>(at));
    case DBUS_TYPE_UINT32:
        return uint(basicValue<dbus_uint32_t>(at));
    case DBUS_TYPE_INT64:
        return qlonglong(basicValue<dbus_int64_t>(at));
    case DBUS_TYPE_UINT64:
        return qulonglong(basicValue<dbus_uint64_t>(at));
    case DBUS_TYPE_DOUBLE:
        return basicValue<double>(at);
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
        return QString::fromUtf8(basicValue<const char*>(at));
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter in;
        dbus_message_iter_recurse(at, &in);
        // The wrapper is dropped, however deeply nested: a variant holding a variant holding the
        // number 5 reads as plain 5.
        return readValue(&in);
    }
    case DBUS_TYPE_STRUCT: {
        QVariantList fields;
        DBusMessageIter in;
        for (dbus_message_iter_recurse(at, &in); dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INVALID;
             dbus_message_iter_next(&in))
            fields << readValue(&in);
        return fields;
    }
    case DBUS_TYPE_ARRAY:
        break;
    default: // a file descriptor (reading it would copy it), or nothing
        return {};
    }

    DBusMessageIter in;
    dbus_message_iter_recurse(at, &in);
    // The element type comes from the array's signature, not from a first element, so an empty
    // array still yields the right kind of container.
    switch (dbus_message_iter_get_element_type(at)) {
    case DBUS_TYPE_BYTE: {
        const char* data = nullptr;
        int size = 0;
        dbus_message_iter_get_fixed_array(&in, &data, &size);
        // Copies the bytes, because data points into the message.
        return QByteArray(data, size);
    }
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH: {
        QStringList items;
        for (; dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INVALID; dbus_message_iter_next(&in))
            items << QString::fromUtf8(basicValue<const char*>(&in));
        return items;
    }
    case DBUS_TYPE_DICT_ENTRY: {
        QVariantMap map;
        for (; dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INVALID; dbus_message_iter_next(&in)) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&in, &entry);
            // Keys of other basic types become text, so key 7 of an a{us} is "7". If a key occurs
            // twice, the later entry replaces the earlier one.
            const QString key = readValue(&entry).toString();
            dbus_message_iter_next(&entry);
            map.insert(key, readValue(&entry));
        }
        return map;
    }
    // Covers arrays of numbers, variants, structures and arrays; an a(si) becomes a list of
    // two-item lists.
    default: {
        QVariantList items;
        for (; dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INVALID; dbus_message_iter_next(&in))
            items << readValue(&in);
        return items;
    }
    }
}

} // namespace

namespace busargs {

// Stops at the first argument that cannot be written. The message may then already hold the
// arguments before it, so the caller must discard it and not send it.
QString append(DBusMessage* message, const QVariantList& arguments)
{
    DBusMessageIter at;
    dbus_message_iter_init_append(message, &at);
    Writer writer;
    for (const QVariant& argument : arguments) {
        if (!writer.write(&at, argument))
            return writer.error;
    }
    return {};
}

// Gives one entry for each argument, even for one that cannot be represented, so positions in the
// list match positions in the message.
QVariantList read(DBusMessage* message)
{
    QVariantList arguments;
    DBusMessageIter at;
    // False here means that the message has no arguments.
    if (!dbus_message_iter_init(message, &at))
        return arguments;
    for (; dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_INVALID; dbus_message_iter_next(&at))
        arguments << readValue(&at);
    return arguments;
}

} // namespace busargs
