#include "platform/desktopnotifications.h"

#include "background/backgroundthread.h"
#include "bus/busconnection.h"

#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

const BusObject kService{QStringLiteral("org.freedesktop.Notifications"),
                         QStringLiteral("/org/freedesktop/Notifications"),
                         QStringLiteral("org.freedesktop.Notifications")};
const QString kDefaultAction = QStringLiteral("default");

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
        m_bus->subscribe(kService, QStringLiteral("ActionInvoked"), [this](const BusSignal& signal) {
            // The service may tell that the bubble has closed before it tells of the click.
            if (signal.arguments.size() >= 2 && m_lastId != 0 && signal.arguments[0].toUInt() == m_lastId &&
                signal.arguments[1].toString() == kDefaultAction)
                emit activated();
        });
        m_bus->subscribe(kService, QStringLiteral("NotificationClosed"), [this](const BusSignal& signal) {
            if (!signal.arguments.isEmpty() && m_id != 0 && signal.arguments[0].toUInt() == m_id)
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
        await(Waiting::Capabilities, QStringLiteral("GetCapabilities"), {},
              [this, askedFor](const BusReply& reply) {
                  if (reply.isError()) {
                      // No service to show it: this bubble is dropped. One that came while the
                      // question was out asks again, as does the next one, since a service may
                      // have started meanwhile.
                      fail(reply.error.message);
                      if (m_bubblesCome == askedFor)
                          m_next.reset();
                      return;
                  }
                  m_bodyMarkup =
                      reply.arguments.value(0).toStringList().contains(QStringLiteral("body-markup"));
              });
    }

    void notify(const Bubble& bubble)
    {
        const QVariantMap hints{{QStringLiteral("desktop-entry"), m_source.desktopEntry},
                                {QStringLiteral("category"), bubble.category}};
        const QVariantList arguments{m_source.appName,
                                     m_id,
                                     m_source.iconName,
                                     *m_bodyMarkup ? bubble.summary.toHtmlEscaped() : bubble.summary,
                                     *m_bodyMarkup ? bubble.body.toHtmlEscaped() : bubble.body,
                                     QStringList{kDefaultAction, m_source.defaultActionLabel},
                                     hints,
                                     qint32(-1)}; // the service's own timeout
        await(Waiting::Notify, QStringLiteral("Notify"), arguments, [this](const BusReply& reply) {
            if (reply.isError()) {
                fail(reply.error.message);
                // Whoever answers next may be another service, with other capabilities.
                m_bodyMarkup.reset();
                m_closeWhenShown = false;
                return;
            }
            m_id = m_lastId = reply.arguments.value(0).toUInt();
            if (std::exchange(m_closeWhenShown, false))
                closeShown();
        });
    }

    template <typename Answered>
    void await(Waiting what, const QString& method, const QVariantList& arguments, Answered answered)
    {
        m_waiting = what;
        m_bus->call(
            kService, method, arguments,
            [this, answered](const BusReply& reply) {
                m_waiting = Waiting::Nothing;
                answered(reply);
                pump();
            },
            m_timeoutMs);
    }

    void closeShown()
    {
        // Nothing to do with the answer.
        m_bus->send(kService, QStringLiteral("CloseNotification"), {std::exchange(m_id, 0u)});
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
