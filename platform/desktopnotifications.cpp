#include "platform/desktopnotifications.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// How long a call waits for the service's answer. Bubbles that come meanwhile wait
// as well, and only the newest of them is shown: a service that does not answer
// never has more than one call of ours to answer.
constexpr int kReplyTimeoutMs = 10000;

std::atomic<bool> g_reported{false};
std::atomic<int> g_connections{0};

void report(const QString& why)
{
    if (!g_reported.exchange(true))
        std::fprintf(stderr, "vexlo-chat: cannot show desktop notifications: %s\n", qPrintable(why));
}

QDBusMessage serviceCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

// What the window's thread and the notifier's thread both read.
struct NotifierState
{
    // The worker is inside Qt's D-Bus module, which may wait for the bus for ever.
    std::atomic<bool> waitingForBus{false};
    // The notifier is going: the worker must not start waiting for the bus.
    std::atomic<bool> stopping{false};
};

// Lives on the notifier's thread and holds everything that talks to the bus.
class NotificationWorker : public QObject
{
    Q_OBJECT

public:
    NotificationWorker(NotificationSource source, QString busAddress, std::shared_ptr<NotifierState> state)
        : m_source(std::move(source)), m_busAddress(std::move(busAddress)),
          m_connectionName(QStringLiteral("vexlo-notifications-%1").arg(++g_connections)),
          m_state(std::move(state))
    {
    }

    void show(const Bubble& bubble)
    {
        m_next = bubble;
        m_closeWhenShown = false;
        if (!m_started)
            start();
        pump();
    }

    void close()
    {
        m_next.reset();
        if (m_waiting == Waiting::Notify)
            m_closeWhenShown = true;
        else if (m_id != 0)
            closeShown();
    }

    // The last thing the thread does: a bubble left behind would speak for a
    // program that has gone.
    ~NotificationWorker() override
    {
        m_next.reset();
        if (m_id != 0)
            closeShown();
    }

signals:
    void activated();

private slots:
    void actionInvoked(uint id, const QString& action)
    {
        // The service may tell that the bubble has closed before it tells of the click.
        if (id != 0 && id == m_lastId && action == kDefaultAction)
            emit activated();
    }

    void notificationClosed(uint id, uint /*reason*/)
    {
        if (id == m_id)
            m_id = 0;
    }

private:
    enum class Waiting
    {
        Nothing,
        Capabilities,
        Notify
    };

    // Connects on the first bubble: a run in which no message arrives unseen never
    // touches the bus.
    void start()
    {
        m_started = true;
        // Set before `stopping` is read, as the notifier reads them the other way
        // round: either it sees this thread waiting, or this thread sees it going.
        m_state->waitingForBus = true;
        if (!m_state->stopping) {
            m_bus = m_busAddress.isEmpty()
                        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                        : QDBusConnection::connectToBus(m_busAddress, m_connectionName);
            // Naming the service makes Qt take these signals from its owner only.
            if (m_bus.isConnected()) {
                m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                              SLOT(actionInvoked(uint, QString)));
                m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                              SLOT(notificationClosed(uint, uint)));
            }
        }
        m_state->waitingForBus = false;
        if (!m_bus.isConnected()) {
            // No bus now means none for this run.
            m_unavailable = true;
            if (!m_state->stopping)
                report(m_bus.lastError().message());
        }
    }

    void pump()
    {
        if (m_unavailable || m_waiting != Waiting::Nothing || !m_next)
            return;
        if (!m_bodyMarkup)
            askCapabilities();
        else
            notify(*std::exchange(m_next, std::nullopt));
    }

    void askCapabilities()
    {
        await(Waiting::Capabilities, serviceCall(QStringLiteral("GetCapabilities")),
              [this](QDBusPendingCallWatcher& call) {
                  const QDBusPendingReply<QStringList> reply = call;
                  if (reply.isError()) {
                      // No service to show it: this bubble is dropped, the next one asks
                      // again, as a service may have started meanwhile.
                      report(reply.error().message());
                      m_next.reset();
                      return;
                  }
                  m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
              });
    }

    void notify(const Bubble& bubble)
    {
        QDBusMessage message = serviceCall(QStringLiteral("Notify"));
        const QVariantMap hints{{QStringLiteral("desktop-entry"), m_source.desktopEntry},
                                {QStringLiteral("category"), bubble.category}};
        message << m_source.appName << m_id << m_source.iconName
                << (*m_bodyMarkup ? bubble.summary.toHtmlEscaped() : bubble.summary)
                << (*m_bodyMarkup ? bubble.body.toHtmlEscaped() : bubble.body)
                << QStringList{kDefaultAction, m_source.defaultActionLabel} << hints
                << qint32(-1); // the service's own timeout
        await(Waiting::Notify, message, [this](QDBusPendingCallWatcher& call) {
            const QDBusPendingReply<uint> reply = call;
            if (reply.isError()) {
                report(reply.error().message());
                // Whoever answers next may be another service, with other capabilities.
                m_bodyMarkup.reset();
                m_closeWhenShown = false;
                return;
            }
            m_id = m_lastId = reply.value();
            if (std::exchange(m_closeWhenShown, false))
                closeShown();
        });
    }

    template <typename Answered> void await(Waiting what, const QDBusMessage& message, Answered answered)
    {
        m_waiting = what;
        auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kReplyTimeoutMs), this);
        connect(call, &QDBusPendingCallWatcher::finished, this,
                [this, answered](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    m_waiting = Waiting::Nothing;
                    answered(*done);
                    pump();
                });
    }

    void closeShown()
    {
        QDBusMessage message = serviceCall(QStringLiteral("CloseNotification"));
        message << std::exchange(m_id, 0u);
        m_bus.send(message); // nothing to do with the answer
    }

    const NotificationSource m_source;
    const QString m_busAddress;
    const QString m_connectionName;
    const std::shared_ptr<NotifierState> m_state;

    QDBusConnection m_bus{QString()};
    bool m_started = false;
    bool m_unavailable = false;       // no bus: nothing shows in this run
    std::optional<bool> m_bodyMarkup; // known once the service has told its capabilities
    Waiting m_waiting = Waiting::Nothing;
    std::optional<Bubble> m_next; // shown once no call waits for an answer
    uint m_id = 0;                // the bubble the service shows for us; 0 for none
    uint m_lastId = 0;            // the latest one, even when it has closed since
    bool m_closeWhenShown = false;
};

DesktopNotifications::DesktopNotifications(NotificationSource source, const QString& busAddress,
                                           QObject* parent)
    : QObject(parent), m_state(std::make_shared<NotifierState>()),
      m_worker(new NotificationWorker(std::move(source), busAddress, m_state))
{
    connect(m_worker, &NotificationWorker::activated, this, &DesktopNotifications::activated);
    m_thread.adopt(m_worker);
    m_thread.whenStopping([state = m_state] { state->stopping = true; });
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const Bubble& bubble)
{
    m_thread.post([worker = m_worker, bubble] { worker->show(bubble); });
}

void DesktopNotifications::close()
{
    m_thread.post([worker = m_worker] { worker->close(); });
}

bool DesktopNotifications::waitsForBus() const
{
    return m_state->waitingForBus;
}

#include "desktopnotifications.moc"
