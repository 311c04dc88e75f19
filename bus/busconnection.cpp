#include "bus/busconnection.h"

#include "background/retirelater.h"
#include "bus/localetext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const BusObject kBus{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};

// Set once at the start, before any thread reads it.
QString& keptSessionAddress()
{
    static QString address;
    return address;
}

const char* orNull(const QByteArray& text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

BusError error(const char* name, const QString& message)
{
    return {QLatin1String(name), message};
}

// sd-bus's name for the error, with the C library's words, which are in the locale's set.
BusError systemError(int negative, const QString& before = QString())
{
    sd_bus_error named{};
    sd_bus_error_set_errno(&named, -negative);
    BusError taken{QString::fromUtf8(named.name), before + localeText(std::strerror(-negative))};
    sd_bus_error_free(&named);
    return taken;
}

// An address is one or more "transport:key=value,…", separated by ';'.
bool wellFormed(const QString& address)
{
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        if (!part.contains(u':'))
            return false;
    }
    return true;
}

// The socket a connect() failed on, as the reason names it.
QString socketOf(const QString& address)
{
    const QString first = address.section(u';', 0, 0);
    const QString path = QStringLiteral("unix:path=");
    return first.startsWith(path) ? first.mid(path.size()).section(u',', 0, 0) : first;
}

// A value in an address, with what is not plain written as %XX.
QByteArray escaped(const QByteArray& value)
{
    QByteArray out;
    for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c))
            out += c;
        else
            out += '%' + QByteArray(1, c).toHex();
    }
    return out;
}

std::shared_ptr<sd_bus_message> hold(sd_bus_message* message)
{
    return {sd_bus_message_ref(message), &sd_bus_message_unref};
}

int ignoreAnswer(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

// The bus routes a signal to us by the well-known name its sender owns; to tell which
// subscription it is for, the name's current owner is followed here as well, in the
// order of the messages: who owns a name is known as of each signal.
int ownerChanged(sd_bus_message* signal, void* owner, sd_bus_error*)
{
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &before, &after) > 0)
        *static_cast<QByteArray*>(owner) = after;
    return 0;
}

int ownerKnown(sd_bus_message* reply, void* owner, sd_bus_error*)
{
    const char* name = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "s", &name) > 0)
        *static_cast<QByteArray*>(owner) = name;
    return 0;
}

} // namespace

QString BusReply::text() const
{
    const char* text = nullptr;
    return held && sd_bus_message_read(held.get(), "s", &text) > 0 ? QString::fromUtf8(text) : QString();
}

struct BusConnection::Subscription
{
    BusConnection* connection;
    BusObject object;
    SignalHandler handler;
};

BusConnection::BusConnection(QObject* parent) : QObject(parent) {}

BusConnection::~BusConnection()
{
    // Waiting handlers are not called. Calls still queued for this object are discarded by Qt when
    // it is destroyed.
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
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return {};
    return QStringLiteral("unix:path=") + QString::fromLatin1(escaped(path));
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
    m_timeoutMs = timeoutMs;
    if (address.isEmpty()) {
        close(error(SD_BUS_ERROR_NO_SERVER, QStringLiteral("There is no session bus")));
        return;
    }
    if (!wellFormed(address)) {
        close(error(SD_BUS_ERROR_BAD_ADDRESS, QStringLiteral("\"%1\" is not a D-Bus address").arg(address)));
        return;
    }
    // A bus client: sd_bus_start() sends the Hello and returns, the socket being
    // non-blocking; it fails at once where nothing listens.
    sd_bus_new(&m_bus);
    sd_bus_set_address(m_bus, address.toUtf8().constData());
    sd_bus_set_bus_client(m_bus, true);
    sd_bus_set_method_call_timeout(m_bus, uint64_t(timeoutMs) * 1000);
    if (const int started = sd_bus_start(m_bus); started < 0) {
        close(
            systemError(started, QStringLiteral("Failed to connect to socket %1: ").arg(socketOf(address))));
        return;
    }
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, &BusConnection::process);
    // The bus may take the connection and never answer at all, not even the
    // authentication before the Hello.
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { close(timedOut()); });
    m_deadline->start(timeoutMs);
    watch();
}

BusError BusConnection::timedOut() const
{
    return error(SD_BUS_ERROR_TIMEOUT,
                 QStringLiteral("The bus did not answer within %1 ms").arg(m_timeoutMs));
}

void BusConnection::welcomed()
{
    const char* name = nullptr;
    sd_bus_get_unique_name(m_bus, &name);
    m_uniqueName = QString::fromUtf8(name);
    m_deadline->stop();
    m_state = State::Connected;
    // Ahead of the answers that came with the welcome.
    later([this] { emit connected(); });
}

int BusConnection::newCall(const BusObject& object, const char* method, sd_bus_message** message) const
{
    if (!m_bus)
        return -ENOTCONN;
    // A name, a path or a member that is not valid is refused here (-EINVAL).
    return sd_bus_message_new_method_call(m_bus, message, orNull(object.service), object.path.constData(),
                                          orNull(object.interface), method);
}

void BusConnection::sendCall(sd_bus_message* message, int made, ReplyHandler answered, int timeoutMs)
{
    // Every slot of ours floats: it goes with the connection, and sd-bus calls nobody once
    // that is closed.
    if (made >= 0)
        made = sd_bus_call_async(m_bus, nullptr, message, &BusConnection::replied, this,
                                 uint64_t(timeoutMs) * 1000);
    uint64_t cookie = 0;
    if (made >= 0)
        sd_bus_message_get_cookie(message, &cookie);
    sd_bus_message_unref(message);
    if (made < 0) {
        const BusError why = m_bus ? systemError(made)
                             : m_state == State::Closed
                                 ? m_closeReason
                                 : error(SD_BUS_ERROR_DISCONNECTED, QStringLiteral("Not connected to a bus"));
        later([answered = std::move(answered), why] { answered({{}, why}); });
        return;
    }
    m_pending.emplace(cookie, std::move(answered));
    watch();
}

void BusConnection::sendUnanswered(sd_bus_message* message, int made)
{
    if (made >= 0) {
        sd_bus_message_set_expect_reply(message, false);
        sd_bus_send(m_bus, message, nullptr);
    }
    sd_bus_message_unref(message);
    if (m_bus)
        watch();
}

int BusConnection::replied(sd_bus_message* reply, void* connection, sd_bus_error*)
{
    auto* self = static_cast<BusConnection*>(connection);
    uint64_t cookie = 0;
    sd_bus_message_get_reply_cookie(reply, &cookie);
    const auto found = self->m_pending.find(cookie);
    if (found == self->m_pending.end())
        return 0;
    BusReply answer{hold(reply), {}};
    if (const sd_bus_error* failed = sd_bus_message_get_error(reply))
        answer.error = {QString::fromUtf8(failed->name), QString::fromUtf8(failed->message)};
    // sd-bus's own timeout of a call that waited behind the Hello: the bus has not
    // welcomed us in time.
    if (self->m_state == State::Connecting && answer.error.name == QLatin1String(SD_BUS_ERROR_NO_REPLY)) {
        self->later([self] { self->close(self->timedOut()); });
        return 0;
    }
    ReplyHandler answered = std::move(found->second);
    self->m_pending.erase(found);
    self->later([answered = std::move(answered), answer] { answered(answer); });
    return 0;
}

void BusConnection::subscribe(const BusObject& object, const char* signal, SignalHandler handler)
{
    auto& subscription = *m_subscriptions.emplace_back(new Subscription{this, object, std::move(handler)});
    if (!m_bus)
        return;
    sd_bus_match_signal_async(m_bus, nullptr, orNull(object.service), orNull(object.path),
                              orNull(object.interface), signal, &BusConnection::signalled, &ignoreAnswer,
                              &subscription);
    if (!object.service.isEmpty() && !object.service.startsWith(':') && object.service != kBus.service)
        watchOwner(object.service);
    watch();
}

void BusConnection::watchOwner(const QByteArray& service)
{
    if (m_owners.contains(service))
        return;
    QByteArray* owner = &m_owners[service];
    const QByteArray rule = "type='signal',sender='" + kBus.service + "',path='" + kBus.path +
                            "',interface='" + kBus.interface + "',member='NameOwnerChanged',arg0='" +
                            service + '\'';
    sd_bus_add_match_async(m_bus, nullptr, rule.constData(), &ownerChanged, &ignoreAnswer, owner);
    // Answered before any signal that its owner sends from now on.
    sd_bus_call_method_async(m_bus, nullptr, kBus.service.constData(), kBus.path.constData(),
                             kBus.interface.constData(), "GetNameOwner", &ownerKnown, owner, "s",
                             service.constData());
}

bool BusConnection::fromSubscribed(const Subscription& subscription, const char* sender) const
{
    const QByteArray& service = subscription.object.service;
    if (service.isEmpty())
        return true;
    if (service.startsWith(':') || service == kBus.service)
        return service == sender;
    const auto owner = m_owners.find(service);
    return owner != m_owners.end() && !owner->second.isEmpty() && owner->second == sender;
}

int BusConnection::signalled(sd_bus_message* signal, void* subscription, sd_bus_error*)
{
    const auto* taking = static_cast<const Subscription*>(subscription);
    if (taking->connection->fromSubscribed(*taking, sd_bus_message_get_sender(signal))) {
        // One message for every subscription it matches: each reads it from the start.
        taking->connection->later([handler = taking->handler, held = hold(signal)] {
            sd_bus_message_rewind(held.get(), true);
            handler(held.get());
        });
    }
    return 0;
}

void BusConnection::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt, work = std::move(work)] {
            if (attempt == m_attempt)
                work();
        },
        Qt::QueuedConnection);
}

// Each turn runs whatever sd-bus has to do now (read, write, dispatch, time out), and
// then watches the socket and the clock for what it waits for next.
void BusConnection::process()
{
    if (!m_bus)
        return;
    int processed = 0;
    while (sd_bus_is_open(m_bus) > 0 && (processed = processOnce()) > 0) {
    }
    if (processed < 0 || sd_bus_is_open(m_bus) <= 0) {
        close(processed < 0 && processed != -ECONNRESET && processed != -ENOTCONN
                  ? systemError(processed)
                  : error(SD_BUS_ERROR_DISCONNECTED, QStringLiteral("The bus has closed the connection")));
        return;
    }
    watch();
}

int BusConnection::processOnce()
{
    const int processed = sd_bus_process(m_bus, nullptr);
    // One message at a time: the welcome is told before the answers that follow it.
    if (m_state == State::Connecting && sd_bus_is_ready(m_bus) > 0)
        welcomed();
    return processed;
}

void BusConnection::watch()
{
    const int fd = sd_bus_get_fd(m_bus);
    if (fd < 0)
        return;
    if (!m_readable || m_readable->socket() != fd) {
        if (m_readable) {
            retireLater(m_readable);
            retireLater(m_writable);
        }
        m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_readable, &QSocketNotifier::activated, this, &BusConnection::process);
        connect(m_writable, &QSocketNotifier::activated, this, &BusConnection::process);
    }
    const int events = sd_bus_get_events(m_bus);
    m_readable->setEnabled(events > 0 && (events & POLLIN));
    m_writable->setEnabled(events > 0 && (events & POLLOUT));
    // Absolute, on CLOCK_MONOTONIC; UINT64_MAX for none.
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(m_bus, &until) < 0 || until == UINT64_MAX) {
        m_timeout->stop();
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
    m_timeout->start(until > nowUs ? int(std::min<uint64_t>((until - nowUs + 999) / 1000, INT_MAX)) : 0);
}

// In place of the event loop: runs what sd-bus has to do now, or else waits for the
// socket, until the deadline. False once the deadline has passed or the connection has
// closed.
bool BusConnection::stepUntil(const QDeadlineTimer& deadline)
{
    if (deadline.hasExpired() || sd_bus_is_open(m_bus) <= 0)
        return false;
    const int processed = processOnce();
    if (processed == 0)
        sd_bus_wait(m_bus, uint64_t(std::max<qint64>(1, deadline.remainingTime())) * 1000);
    return processed >= 0;
}

bool BusConnection::flush(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    uint64_t queued = 0;
    while (m_bus && sd_bus_get_n_queued_write(m_bus, &queued) >= 0 && queued > 0) {
        if (!stepUntil(deadline))
            return false;
    }
    if (!m_bus)
        return false;
    // What was read on the way waits for the event loop.
    watch();
    return true;
}

bool BusConnection::awaitAnswers(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_bus && !m_pending.empty() && stepUntil(deadline)) {
    }
    // The answers went to this thread's event loop, which will not run again.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return m_pending.empty();
}

void BusConnection::close(const BusError& why)
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_closeReason = why;
    std::vector<ReplyHandler> waiting;
    for (auto& [cookie, answered] : m_pending)
        waiting.push_back(std::move(answered));
    tearDown();
    for (ReplyHandler& answered : waiting)
        later([answered = std::move(answered), why] { answered({{}, why}); });
    later([this, why] { emit closed(why); });
}

void BusConnection::tearDown()
{
    m_pending.clear();
    m_subscriptions.clear();
    m_owners.clear();
    // Perhaps from inside one of their own notifications; before the socket closes.
    for (QObject* watcher : std::initializer_list<QObject*>{m_readable, m_writable, m_timeout, m_deadline}) {
        if (watcher)
            retireLater(watcher);
    }
    m_readable = m_writable = nullptr;
    m_timeout = m_deadline = nullptr;
    // Closes the socket without writing out what waits: a bus that does not read would
    // keep sd_bus_flush() waiting.
    m_bus = sd_bus_close_unref(m_bus);
}
