#include "platform/screenreaderkeys.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

namespace {

// The accessibility registry's key hand-over, as at-spi2-core defines it.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kControllerPath = QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller");
const QString kControllerInterface = QStringLiteral("org.a11y.atspi.DeviceEventController");
constexpr quint32 kKeyPressed = 0;
constexpr quint32 kKeyReleased = 1;
constexpr int kShift = 1 << 0;
constexpr int kControl = 1 << 2;
constexpr int kAlt = 1 << 3;
constexpr int kMeta = 1 << 4;

// The name of the connection to the accessibility bus that Qt's bridge makes: the keys
// go the way everything else the bridge says goes.
const QString kBridgeConnection = QStringLiteral("a11y");

// The modifiers held with the key, as Qt's bridge tells them: a modifier key's own
// modifier does not count for that key.
qint16 heldModifiers(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers held = key.modifiers();
    int modifiers = 0;
    if (held & Qt::ShiftModifier && key.key() != Qt::Key_Shift)
        modifiers |= kShift;
    if (held & Qt::ControlModifier && key.key() != Qt::Key_Control)
        modifiers |= kControl;
    if (held & Qt::AltModifier && key.key() != Qt::Key_Alt)
        modifiers |= kAlt;
    if (held & Qt::MetaModifier && key.key() != Qt::Key_Meta)
        modifiers |= kMeta;
    return static_cast<qint16>(modifiers);
}

// The key as the registry takes it: (type, key symbol, key code, modifiers, time in
// milliseconds, text, whether it is text). A key that types no visible character is
// sent without text: the screen reader then names it by its symbol ("Return", "F5").
// The time is the wall clock's, as Qt's bridge sends it, not the X server's time of the
// key: with that, Orca kept Down arrows from the log.
QDBusArgument deviceEvent(const QKeyEvent& key)
{
    const QString text = key.text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace();
    const qint64 milliseconds = QDateTime::currentMSecsSinceEpoch();
    QDBusArgument event;
    event.beginStructure();
    event << (key.type() == QEvent::KeyPress ? kKeyPressed : kKeyReleased)
          << static_cast<qint32>(key.nativeVirtualKey()) << static_cast<qint16>(key.nativeScanCode())
          << heldModifiers(key) << static_cast<qint32>(milliseconds) << (typed ? text : QString()) << typed;
    event.endStructure();
    return event;
}

class AccessibilityRegistry : public KeyListeners
{
public:
    bool listening() override
    {
        if (!QAccessible::isActive())
            return false;
        // Qt's bridge connects once the accessibility bus has told its address.
        if (!m_bus.isConnected())
            m_bus = QDBusConnection(kBridgeConnection);
        return m_bus.isConnected();
    }

    void ask(const QKeyEvent& key, std::function<void(bool taken)> answer) override
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kRegistry, kControllerPath, kControllerInterface,
                                           QStringLiteral("NotifyListenersSync"));
        call << QVariant::fromValue(deviceEvent(key));
        // The registry's answer is wanted until the key's deadline; after that, it
        // changes nothing.
        const int timeout = static_cast<int>(ScreenReaderKeys::kDeadline.count());
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeout), &m_calls);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
                             const QDBusPendingReply<bool> reply = *finished;
                             // A registry that cannot answer has nobody to take the key.
                             answer(!reply.isError() && reply.value());
                             finished->deleteLater();
                         });
    }

private:
    QDBusConnection m_bus{QString()};
    // The questions still open, which end with this object.
    QObject m_calls;
};

} // namespace

std::unique_ptr<KeyListeners> ScreenReaderKeys::accessibilityRegistry()
{
    return std::make_unique<AccessibilityRegistry>();
}

