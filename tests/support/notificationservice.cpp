/*
 * Plays a desktop notification server on D-Bus and keeps what clients ask of it. The exported
 * slots store their arguments and then go through record(), which logs the call and, while the
 * service is not answering, keeps the message so that answerHeld() or failHeld() can reply later.
 * Bubbles leave the shown set through closed(), which also tells the bus.
 */
#include "support/notificationservice.h"

#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage serviceSignal(const QString& name)
{
    return QDBusMessage::createSignal(kPath, kService, name);
}

} // namespace

// The first step that fails sets the error and ends the chain. The object is registered before the
// name is taken, so a client that sees the name finds the object there.
RecordingNotificationService::RecordingNotificationService(const QString& address,
                                                           const QString& connectionName,
                                                           QStringList capabilities)
    : m_bus(QDBusConnection::connectToBus(address, connectionName)), m_capabilities(std::move(capabilities))
{
    if (!m_bus.isConnected())
        m_error = QStringLiteral("cannot connect to %1: %2").arg(address, m_bus.lastError().message());
    else if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots))
        m_error = QStringLiteral("cannot register %1").arg(kPath);
    else if (!m_bus.registerService(kService))
        m_error = QStringLiteral("cannot own %1: %2").arg(kService, m_bus.lastError().message());
}

RecordingNotificationService::~RecordingNotificationService()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

// The delayed reply makes QtDBus ignore the slot's return value, so the caller waits until the
// held message is answered. Slots store their data before calling this, because listeners to
// called() read the newest entry.
void RecordingNotificationService::record(const QString& call, const QVariant& answer)
{
    calls << call;
    if (!m_answering) {
        setDelayedReply(true);
        m_held << Held{message(), answer};
    }
    emit called(call);
}

void RecordingNotificationService::answerHeld()
{
    m_answering = true;
    // The list is emptied before sending, so each held call gets one reply. An invalid answer
    // means the method returns nothing, as with CloseNotification.
    for (const Held& held : std::exchange(m_held, {}))
        m_bus.send(held.answer.isValid() ? held.call.createReply(held.answer) : held.call.createReply());
}

void RecordingNotificationService::failHeld(const QString& name, const QString& message)
{
    m_answering = true;
    for (const Held& held : std::exchange(m_held, {}))
        m_bus.send(held.call.createErrorReply(name, message));
}

QStringList RecordingNotificationService::GetCapabilities()
{
    record(QStringLiteral("GetCapabilities"), m_capabilities);
    return m_capabilities;
}

// With m_lastId at 3 and only bubble 2 on show, replacesId 2 answers 2, while 0 or 7 answers 4.
uint RecordingNotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                          const QString& summary, const QString& body,
                                          const QStringList& actions, const QVariantMap& hints,
                                          int expireTimeout)
{
    // As notification servers do: a bubble that is still shown is replaced in place,
    // under its id; otherwise a new one shows.
    const uint id = replacesId != 0 && shown.contains(replacesId) ? replacesId : ++m_lastId;
    shown.insert(id);
    notifies << NotifyCall{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id};
    record(QStringLiteral("Notify"), id);
    return id;
}

// An id that is not on show is still recorded and answered, but no signal follows. For a shown one
// the signal is sent before the slot returns, ahead of the method's reply.
void RecordingNotificationService::CloseNotification(uint id)
{
    closeRequests << id;
    record(QStringLiteral("CloseNotification %1").arg(id));
    if (shown.contains(id))
        closed(id, 3); // closed by a call to CloseNotification
}

void RecordingNotificationService::click(uint id, const QString& action)
{
    // The action goes out before the close signal, so a client that forgets a bubble on closing
    // still knows the id.
    QDBusMessage invoked = serviceSignal(QStringLiteral("ActionInvoked"));
    invoked << id << action;
    m_bus.send(invoked);
    if (shown.contains(id))
        closed(id, 2); // dismissed by the user
}

void RecordingNotificationService::dismiss(uint id)
{
    if (shown.contains(id))
        closed(id, 2);
}

void RecordingNotificationService::forgeActionInvoked(QDBusConnection& from, uint id, const QString& action)
{
    // The bus stamps the sender from the connection used, so this signal has the service's path
    // and interface but the unique name of `from`.
    QDBusMessage invoked = serviceSignal(QStringLiteral("ActionInvoked"));
    invoked << id << action;
    from.send(invoked);
}

void RecordingNotificationService::closed(uint id, uint reason)
{
    shown.remove(id);
    QDBusMessage signal = serviceSignal(QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}
