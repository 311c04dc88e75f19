#include "bus/busconnection.h"

#include "bus/busqtloop.h"
#include "bus/localetext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const BusObject kBus{QStringLiteral(DBUS_SERVICE_DBUS), QStringLiteral(DBUS_PATH_DBUS),
                     QStringLiteral(DBUS_INTERFACE_DBUS)};

BusError takeError(DBusError& error)
{
    // The message of libdbus's own errors holds strerror's words, in the locale's set.
    BusError taken{QString::fromUtf8(error.name), localeText(error.message)};
    dbus_error_free(&error);
    return taken;
}

// Set once at the start, before any thread reads it.
QString& keptSessionAddress()
{
    static QString address;
    return address;
}

QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Which pending call of which connection a notification of libdbus is about.
struct PendingTag
{
    BusConnection* connection;
    quint64 serial;
};

void deleteTag(void* tag)
{
    delete static_cast<PendingTag*>(tag);
}

} // namespace

struct BusCallbacks
{
    static void pendingDone(DBusPendingCall* pending, void* data)
    {
        const auto* tag = static_cast<const PendingTag*>(data);
        tag->connection->answered(pending, tag->serial);
    }

    static DBusHandlerResult filter(DBusConnection* /*connection*/, DBusMessage* message, void* data)
    {
        return static_cast<BusConnection*>(data)->incoming(message) ? DBUS_HANDLER_RESULT_HANDLED
                                                                     : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
};

BusConnection::BusConnection(QObject* parent) : QObject(parent) {}

BusConnection::~BusConnection()
{
    tearDown();
}

QString BusConnection::address(Bus bus)
{
    if (bus == Bus::System) {
        const QString set = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        return set.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : set;
    }
    if (!keptSessionAddress().isEmpty())
        return keptSessionAddress();
    if (const QString set = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); !set.isEmpty())
        return set;
    // Where the user's session manager runs one bus for all of the user's sessions.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QByteArray path = runtime + "/bus";
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return {};
    char* escaped = dbus_address_escape_value(path.constData());
    const QString address = escaped ? QStringLiteral("unix:path=") + QString::fromUtf8(escaped) : QString();
    dbus_free(escaped);
    return address;
}

void BusConnection::keepSessionAddress(const QString& address)
{
    keptSessionAddress() = address;
}

void BusConnection::open(Bus bus, int timeoutMs)
{
    start(address(bus), timeoutMs);
}

void BusConnection::open(const QString& address, int timeoutMs)
{
    start(address, timeoutMs);
}

void BusConnection::start(const QString& address, int timeoutMs)
{
    tearDown();
    ++m_attempt;
    m_state = State::Connecting;
    m_uniqueName.clear();
    m_closeReason = {};
    m_subscriptions.clear();
    m_owners.clear();
    m_timeoutMs = timeoutMs;
    if (address.isEmpty()) {
        close(busmessage::error(DBUS_ERROR_NO_SERVER, QStringLiteral("There is no session bus")));
        return;
    }
    // Fails at once where nothing listens; otherwise the bus's answers come later.
    DBusError error = DBUS_ERROR_INIT;
    m_connection = dbus_connection_open_private(address.toUtf8().constData(), &error);
    if (!m_connection) {
        close(takeError(error));
        return;
    }
    // The program goes on without the bus.
    dbus_connection_set_exit_on_disconnect(m_connection, false);
    dbus_connection_add_filter(m_connection, &BusCallbacks::filter, this, nullptr);
    m_loop = std::make_unique<BusQtLoop>(m_connection);
    // The bus may take the connection and never answer at all, not even the
    // authentication before the Hello.
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { close(timedOut()); });
    m_deadline->start(timeoutMs);
    call(kBus, QStringLiteral("Hello"), {}, [this](const BusReply& reply) { welcomed(reply); }, timeoutMs);
}

BusError BusConnection::timedOut() const
{
    return busmessage::error(DBUS_ERROR_TIMEOUT, QStringLiteral("The bus did not answer within %1 ms").arg(m_timeoutMs));
}

void BusConnection::welcomed(const BusReply& reply)
{
    if (m_state != State::Connecting)
        return;
    if (reply.isError()) {
        close(reply.error.name == QLatin1String(DBUS_ERROR_NO_REPLY) ? timedOut() : reply.error);
        return;
    }
    m_uniqueName = reply.arguments.value(0).toString();
    dbus_bus_set_unique_name(m_connection, m_uniqueName.toUtf8().constData());
    m_deadline->stop();
    m_state = State::Connected;
    emit connected();
}

void BusConnection::call(const BusObject& object, const QString& method, const QVariantList& arguments,
                         ReplyHandler answered, int timeoutMs)
{
    BusError why = m_state == State::Closed
                       ? m_closeReason
                       : busmessage::error(DBUS_ERROR_DISCONNECTED, QStringLiteral("Not connected to a bus"));
    DBusPendingCall* pending = nullptr;
    if (m_connection) {
        if (DBusMessage* message = busmessage::methodCall(object, method, arguments, why)) {
            if (!dbus_connection_send_with_reply(m_connection, message, &pending, timeoutMs))
                why = busmessage::error(DBUS_ERROR_NO_MEMORY, QStringLiteral("Out of memory"));
            else if (!pending)
                why = busmessage::error(DBUS_ERROR_DISCONNECTED, QStringLiteral("The connection has closed"));
            dbus_message_unref(message);
        }
    }
    if (!pending) {
        answerLater(std::move(answered), {{}, why});
        return;
    }
    const quint64 serial = ++m_nextSerial;
    m_pending.emplace(serial, std::make_pair(pending, std::move(answered)));
    dbus_pending_call_set_notify(pending, &BusCallbacks::pendingDone, new PendingTag{this, serial}, deleteTag);
}

void BusConnection::send(const BusObject& object, const QString& method, const QVariantList& arguments)
{
    if (!m_connection)
        return;
    BusError why;
    if (DBusMessage* message = busmessage::methodCall(object, method, arguments, why)) {
        dbus_message_set_no_reply(message, true);
        dbus_connection_send(m_connection, message, nullptr);
        dbus_message_unref(message);
    }
}

void BusConnection::subscribe(const BusObject& object, const QString& signal, SignalHandler handler)
{
    m_subscriptions.push_back({object, signal, std::move(handler)});
    QString rule = QStringLiteral("type='signal'");
    if (!object.service.isEmpty())
        rule += QStringLiteral(",sender='%1'").arg(object.service);
    if (!object.path.isEmpty())
        rule += QStringLiteral(",path='%1'").arg(object.path);
    if (!object.interface.isEmpty())
        rule += QStringLiteral(",interface='%1'").arg(object.interface);
    rule += QStringLiteral(",member='%1'").arg(signal);
    call(kBus, QStringLiteral("AddMatch"), {rule}, [](const BusReply&) {});
    if (!object.service.isEmpty() && !object.service.startsWith(u':') && object.service != kBus.service)
        watchOwner(object.service);
}

// The bus routes a signal to us by the well-known name its sender owns; to tell which
// subscription it is for, the name's current owner is followed here as well.
void BusConnection::watchOwner(const QString& service)
{
    if (m_owners.contains(service))
        return;
    m_owners.insert(service, QString());
    call(kBus, QStringLiteral("AddMatch"),
         {QStringLiteral("type='signal',sender='%1',path='%2',interface='%1',member='NameOwnerChanged',arg0='%3'")
              .arg(kBus.service, kBus.path, service)},
         [](const BusReply&) {});
    // Answered before any signal that its owner sends from now on.
    call(kBus, QStringLiteral("GetNameOwner"), {service}, [this, service](const BusReply& reply) {
        if (!reply.isError())
            m_owners.insert(service, reply.arguments.value(0).toString());
    });
}

bool BusConnection::fromSubscribed(const Subscription& subscription, const BusSignal& signal) const
{
    const QString& service = subscription.object.service;
    if (service.isEmpty())
        return true;
    if (service.startsWith(u':') || service == kBus.service)
        return signal.sender == service;
    const QString owner = m_owners.value(service);
    return !owner.isEmpty() && owner == signal.sender;
}

bool BusConnection::flush(int timeoutMs)
{
    if (!m_connection)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (dbus_connection_has_messages_to_send(m_connection)) {
        if (deadline.hasExpired() || !dbus_connection_get_is_connected(m_connection))
            return false;
        dbus_connection_read_write(m_connection, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // What was read on the way waits for the event loop.
    if (m_loop)
        m_loop->scheduleDispatch();
    return true;
}

bool BusConnection::awaitAnswers(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_connection && !m_pending.empty() && !deadline.hasExpired() &&
           dbus_connection_get_is_connected(m_connection)) {
        dbus_connection_read_write_dispatch(m_connection, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // The answers went to this thread's event loop, which will not run again.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return m_pending.empty();
}

void BusConnection::answerLater(ReplyHandler answered, const BusReply& reply)
{
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt, answered = std::move(answered), reply] {
            if (attempt == m_attempt)
                answered(reply);
        },
        Qt::QueuedConnection);
}

void BusConnection::close(const BusError& why)
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_closeReason = why;
    for (auto& [serial, waiting] : std::exchange(m_pending, {})) {
        dbus_pending_call_cancel(waiting.first);
        dbus_pending_call_unref(waiting.first);
        answerLater(std::move(waiting.second), {{}, why});
    }
    releaseConnection();
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt, why] {
            if (attempt == m_attempt)
                emit closed(why);
        },
        Qt::QueuedConnection);
}

void BusConnection::tearDown()
{
    for (auto& [serial, waiting] : std::exchange(m_pending, {})) {
        dbus_pending_call_cancel(waiting.first);
        dbus_pending_call_unref(waiting.first);
    }
    releaseConnection();
}

void BusConnection::releaseConnection()
{
    if (m_deadline) {
        m_deadline->stop();
        m_deadline->deleteLater(); // its own timeout may be what closes the connection
        m_deadline = nullptr;
    }
    if (!m_connection)
        return;
    dbus_connection_remove_filter(m_connection, &BusCallbacks::filter, this);
    dbus_connection_close(m_connection);
    m_loop.reset();
    dbus_connection_unref(m_connection);
    m_connection = nullptr;
}

void BusConnection::answered(DBusPendingCall* pending, quint64 serial)
{
    const auto found = m_pending.find(serial);
    if (found == m_pending.end())
        return;
    ReplyHandler handler = std::move(found->second.second);
    m_pending.erase(found);
    BusReply reply;
    if (DBusMessage* message = dbus_pending_call_steal_reply(pending)) {
        reply = busmessage::reply(message);
        dbus_message_unref(message);
    } else {
        reply.error = busmessage::error(DBUS_ERROR_NO_REPLY, QStringLiteral("No reply"));
    }
    // libdbus holds a reference of its own while it tells.
    dbus_pending_call_unref(pending);
    answerLater(std::move(handler), reply);
}

bool BusConnection::incoming(DBusMessage* message)
{
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected") &&
        dbus_message_has_path(message, DBUS_PATH_LOCAL)) {
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt] {
                if (attempt == m_attempt)
                    close(busmessage::error(DBUS_ERROR_DISCONNECTED, QStringLiteral("The bus has closed the connection")));
            },
            Qt::QueuedConnection);
        return true;
    }
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL)
        deliver(message);
    return false;
}

// Runs as libdbus dispatches the signal, in the order of the messages: who owns a name
// is known here as of this signal. The handlers run from the event loop.
void BusConnection::deliver(DBusMessage* message)
{
    BusSignal signal{text(dbus_message_get_sender(message)), text(dbus_message_get_path(message)),
                     text(dbus_message_get_interface(message)), text(dbus_message_get_member(message)),
                     busargs::read(message)};
    if (signal.sender == kBus.service && signal.interface == kBus.interface &&
        signal.member == QLatin1String("NameOwnerChanged") && signal.arguments.size() == 3) {
        const QString name = signal.arguments[0].toString();
        if (m_owners.contains(name))
            m_owners.insert(name, signal.arguments[2].toString());
    }
    for (const Subscription& subscription : m_subscriptions) {
        if (subscription.signal != signal.member ||
            (!subscription.object.interface.isEmpty() && subscription.object.interface != signal.interface) ||
            (!subscription.object.path.isEmpty() && subscription.object.path != signal.path) ||
            !fromSubscribed(subscription, signal))
            continue;
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt, handler = subscription.handler, signal] {
                if (attempt == m_attempt)
                    handler(signal);
            },
            Qt::QueuedConnection);
    }
}
