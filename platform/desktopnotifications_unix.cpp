#include "background/backgroundthread.h"
#include "bus/busconnection.h"
#include "platform/desktopnotifications.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

const BusObject kService{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications"};
constexpr char kDefaultAction[] = "default";

// How long the notifier's end waits for its last word (taking the bubble down) to be
// written to a bus that does not read it.
constexpr int kGoodbyeMs = 1000;

std::atomic<bool> g_reported{false};

void report(const QString& why)
{
    if (!g_reported.exchange(true))
        std::fprintf(stderr, "vexlo-chat: cannot show desktop notifications: %s\n", qPrintable(why));
}

} // namespace

// Lives on the notifier's thread and holds everything that talks to the bus.
//
// Bubbles that come while a call waits for its answer wait as well, and only the newest
// of them is shown: a service that does not answer never has more than one call of ours
// to answer.
class NotificationWorker : public QObject
{
    Q_OBJECT

public:
    NotificationWorker(NotificationSource source, QString busAddress, int timeoutMs)
        : m_source(std::move(source)), m_busAddress(std::move(busAddress)), m_timeoutMs(timeoutMs),
          m_bus(new BusConnection(this))
    {
        connect(m_bus, &BusConnection::closed, this, [this](const BusError& why) {
            // Whoever answers on the next connection may be another service.
            m_id = 0;
            m_bodyMarkup.reset();
            fail(why.message);
        });
    }

    void show(const Bubble& bubble)
    {
        m_next = bubble;
        ++m_bubblesCome;
        m_closeWhenShown = false;
        connectIfNeeded();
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

    // The last thing the thread does: a bubble left behind would speak for a program
    // that has gone.
    ~NotificationWorker() override
    {
        m_next.reset();
        // A bubble that has just gone out, its id not back yet, goes as soon as it is.
        if (m_waiting == Waiting::Notify) {
            m_closeWhenShown = true;
            m_bus->awaitAnswers(kGoodbyeMs);
        }
        if (m_id != 0)
            closeShown();
        m_bus->flush(kGoodbyeMs);
    }

signals:
    void activated();
    void failed(const QString& why);

private:
    enum class Waiting
    {
        Nothing,
        Capabilities,
        Notify
    };

    void fail(const QString& why)
    {
        report(why);
        emit failed(why);
    }

    // Connects on the first bubble: a run in which no message arrives unseen never
    // touches the bus. A bus that was not there, or has gone, is tried again.
    void connectIfNeeded()
    {
        const BusConnection::State state = m_bus->state();
        if (state == BusConnection::State::Connecting || state == BusConnection::State::Connected)
            return;
        if (m_busAddress.isEmpty())
            m_bus->open(BusConnection::Bus::Session, m_timeoutMs);
        else
            m_bus->open(m_busAddress, m_timeoutMs);
        // From the service's owner only: another program on the bus cannot click our bubble.
        m_bus->subscribe(kService, "ActionInvoked", [this](sd_bus_message* signal) {
            uint32_t id = 0;
            const char* action = nullptr;
            // The service may tell that the bubble has closed before it tells of the click.
            if (sd_bus_message_read(signal, "us", &id, &action) > 0 && m_lastId != 0 && id == m_lastId &&
                qstrcmp(action, kDefaultAction) == 0)
                emit activated();
        });
        m_bus->subscribe(kService, "NotificationClosed", [this](sd_bus_message* signal) {
            uint32_t id = 0;
            if (sd_bus_message_read(signal, "u", &id) > 0 && m_id != 0 && id == m_id)
                m_id = 0;
        });
    }

    void pump()
    {
        if (m_waiting != Waiting::Nothing || !m_next)
            return;
        if (!m_bodyMarkup)
            askCapabilities();
        else
            notify(*std::exchange(m_next, std::nullopt));
    }

    void askCapabilities()
    {
        const quint64 askedFor = m_bubblesCome;
        await(Waiting::Capabilities, "GetCapabilities", [this, askedFor](const BusReply& reply) {
            if (reply.isError()) {
                // No service to show it: this bubble is dropped. One that came while the
                // question was out asks again, as does the next one, since a service may
                // have started meanwhile.
                fail(reply.error.message);
                if (m_bubblesCome == askedFor)
                    m_next.reset();
                return;
            }
            m_bodyMarkup = offers(reply.message(), "body-markup");
        });
    }

    void notify(const Bubble& bubble)
    {
        const QByteArray appName = m_source.appName.toUtf8();
        const QByteArray icon = m_source.iconName.toUtf8();
        const QByteArray summary = (*m_bodyMarkup ? bubble.summary.toHtmlEscaped() : bubble.summary).toUtf8();
        const QByteArray body = (*m_bodyMarkup ? bubble.body.toHtmlEscaped() : bubble.body).toUtf8();
        const QByteArray actionLabel = m_source.defaultActionLabel.toUtf8();
        const QByteArray desktopEntry = m_source.desktopEntry.toUtf8();
        const QByteArray category = bubble.category.toUtf8();
        const auto shown = [this](const BusReply& reply) {
            if (reply.isError()) {
                fail(reply.error.message);
                // Whoever answers next may be another service, with other capabilities.
                m_bodyMarkup.reset();
                m_closeWhenShown = false;
                return;
            }
            uint32_t id = 0;
            sd_bus_message_read(reply.message(), "u", &id);
            m_id = m_lastId = id;
            if (std::exchange(m_closeWhenShown, false))
                closeShown();
        };
        // The actions as key and label; the hints; -1: the service's own timeout.
        await(Waiting::Notify, "Notify", shown, "susssasa{sv}i", appName.constData(), uint32_t(m_id),
              icon.constData(), summary.constData(), body.constData(), 2u, kDefaultAction,
              actionLabel.constData(), 2u, "desktop-entry", "s", desktopEntry.constData(), "category", "s",
              category.constData(), -1);
    }

    template <typename Answered, typename... Arguments>
    void await(Waiting what, const char* method, Answered answered, const char* types = "",
               Arguments... arguments)
    {
        m_waiting = what;
        m_bus->call(
            kService, method,
            [this, answered](const BusReply& reply) {
                m_waiting = Waiting::Nothing;
                answered(reply);
                pump();
            },
            m_timeoutMs, types, arguments...);
    }

    // Whether GetCapabilities's answer (as) names `capability`.
    static bool offers(sd_bus_message* capabilities, const char* capability)
    {
        bool offered = false;
        const char* named = nullptr;
        if (sd_bus_message_enter_container(capabilities, 'a', "s") > 0) {
            while (sd_bus_message_read(capabilities, "s", &named) > 0)
                offered = offered || qstrcmp(named, capability) == 0;
        }
        return offered;
    }

    void closeShown()
    {
        // Nothing to do with the answer.
        m_bus->send(kService, "CloseNotification", "u", uint32_t(std::exchange(m_id, 0u)));
    }

    const NotificationSource m_source;
    const QString m_busAddress;
    const int m_timeoutMs;
    BusConnection* const m_bus; // a child: goes after the destructor's goodbye

    std::optional<bool> m_bodyMarkup; // known once the service has told its capabilities
    Waiting m_waiting = Waiting::Nothing;
    std::optional<Bubble> m_next; // shown once no call waits for an answer
    quint64 m_bubblesCome = 0;    // how many show() has had
    uint m_id = 0;                // the bubble the service shows for us; 0 for none
    uint m_lastId = 0;            // the latest one, even when it has closed since
    bool m_closeWhenShown = false;
};

struct DesktopNotifications::Native
{
    BackgroundThread thread{QStringLiteral("desktop notifications")};
    NotificationWorker* worker = nullptr; // lives on the thread
};

DesktopNotifications::DesktopNotifications(NotificationSource source, const QString& busAddress,
                                           int timeoutMs, QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>())
{
    auto* worker = new NotificationWorker(std::move(source), busAddress, timeoutMs);
    m_native->worker = worker;
    connect(worker, &NotificationWorker::activated, this, &DesktopNotifications::activated);
    connect(worker, &NotificationWorker::failed, this, &DesktopNotifications::failed);
    m_native->thread.adopt(worker);
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const Bubble& bubble)
{
    m_native->thread.post([worker = m_native->worker, bubble] { worker->show(bubble); });
}

void DesktopNotifications::close()
{
    m_native->thread.post([worker = m_native->worker] { worker->close(); });
}

#include "desktopnotifications_unix.moc"
