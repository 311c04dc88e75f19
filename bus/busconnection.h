#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <systemd/sd-bus.h>
#include <type_traits>
#include <vector>

class QDeadlineTimer;
class QSocketNotifier;
class QTimer;

// Where a call goes, or where a signal comes from.
struct BusObject
{
    // The bus name of the program that owns the object: a well-known name
    // ("org.freedesktop.Notifications") or a unique one (":1.42"). For a signal, empty
    // for any sender.
    QByteArray service;
    QByteArray path;
    QByteArray interface;
};

struct BusError
{
    // A D-Bus error name ("org.freedesktop.DBus.Error.NoReply"); empty for none.
    QString name;
    // Says what happened, in the words of whoever failed.
    QString message;

    bool isSet() const { return !name.isEmpty(); }
};

Q_DECLARE_METATYPE(BusError)

// The answer to a call: the reply or the error reply as it came, or an error of our own
// (a timeout, a connection that closed) without a message.
struct BusReply
{
    std::shared_ptr<sd_bus_message> held;
    BusError error;

    bool isError() const { return error.isSet(); }
    // Read the arguments with sd_bus_message_read() and the method's signature.
    sd_bus_message* message() const { return held.get(); }
    // The next argument, a string; empty where there is none.
    QString text() const;
};

// One D-Bus connection of our own, on sd-bus (libsystemd), in which nothing waits:
// connecting, every call and every signal are asynchronous, and each has a deadline.
//
// Qt's own D-Bus module runs every connection of the process on one shared thread and
// waits there for a bus while it connects, for ever when the bus hangs: everything else
// on that thread (the accessibility bridge to screen readers among it) then stops. This
// connection instead is private to its object (never shared, not even with another one
// to the same bus), sends its Hello asynchronously and gives up at a deadline, and runs
// in the event loop of the thread the object lives on: a BackgroundThread's
// (background/backgroundthread.h), never the UI thread's. sd-bus keeps no state across
// connections, so no other thread's connection (ours or a library's) can hold this one up.
//
// The event loop integration: the connection's one socket (sd_bus_get_fd) is watched by
// QSocketNotifiers for what sd_bus_get_events() asks, and its one timeout (the nearest
// deadline of a call, sd_bus_get_timeout) by a QTimer; either runs sd_bus_process.
//
// All of it is used from that thread only. Answers come from the event loop, never from
// inside a call, and never after the object is gone: a handler may destroy the
// connection. Arguments are written and read with sd-bus's format strings
// ("susssasa{sv}i").
class BusConnection : public QObject
{
    Q_OBJECT

public:
    enum class Bus
    {
        Session,
        System
    };

    enum class State
    {
        Unconnected,
        Connecting, // the bus has not welcomed us yet; calls wait behind the Hello
        Connected,
        Closed // could not connect, or lost the bus; open again to try anew
    };

    static constexpr int kDefaultTimeoutMs = 10000;

    explicit BusConnection(QObject* parent = nullptr);
    // Closes the connection: handlers waiting for an answer are not called.
    ~BusConnection() override;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // The address of the bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus where
    // it exists; DBUS_SYSTEM_BUS_ADDRESS, else the system bus's well-known socket. Empty
    // when there is no session bus to connect to (libdbus would start one through X11;
    // this never does).
    static QString address(Bus bus);
    // Where the process has hidden the session bus from libraries that would wait for it
    // (DBUS_SESSION_BUS_ADDRESS points elsewhere), our own connections still find it
    // here. Called before any connection is opened.
    static void keepSessionAddress(const QString& address);

    // Connects to the bus, replacing any connection this object had (whose handlers and
    // subscriptions are dropped). Ends in connected(), or in closed() when the bus cannot
    // be reached or has not welcomed us within `timeoutMs`. Calls and subscriptions may
    // be made at once: they go out behind the Hello.
    void open(Bus bus, int timeoutMs = kDefaultTimeoutMs);
    void open(const QString& address, int timeoutMs = kDefaultTimeoutMs);

    State state() const { return m_state; }
    // Our unique name on the bus, once connected.
    QString uniqueName() const { return m_uniqueName; }

    using ReplyHandler = std::function<void(const BusReply&)>;
    // Calls a method with the arguments that `types` describes, as sd_bus_message_append
    // takes them (numbers and const char*). `answered` gets the reply, or the error: the
    // callee's, a timeout's after `timeoutMs` (org.freedesktop.DBus.Error.NoReply), one
    // for a name, a path or an argument that is not valid (InvalidArgs, nothing is sent),
    // or the connection's when it is closed or closes first.
    template <typename... Arguments>
    void call(const BusObject& object, const char* method, ReplyHandler answered, int timeoutMs,
              const char* types = "", Arguments... arguments)
    {
        sd_bus_message* message = nullptr;
        const int made = compose(&message, object, method, types, arguments...);
        sendCall(message, made, std::move(answered), timeoutMs);
    }
    // Calls a method without asking for a reply.
    template <typename... Arguments>
    void send(const BusObject& object, const char* method, const char* types = "", Arguments... arguments)
    {
        sd_bus_message* message = nullptr;
        const int made = compose(&message, object, method, types, arguments...);
        sendUnanswered(message, made);
    }

    // The signal, read with sd_bus_message_read(); valid while the handler runs.
    using SignalHandler = std::function<void(sd_bus_message*)>;
    // Takes `signal` of `object`'s interface (at its path, if one is given) from now on
    // for as long as the connection lasts, from the current owner of the object's
    // service only when it names one. The bus is asked to route the signal here (a match
    // rule); until it has taken that request, the signal may be missed.
    void subscribe(const BusObject& object, const char* signal, SignalHandler handler);

    // Writes out what has been sent, until `timeoutMs` at most: what is still unwritten
    // when the connection closes is lost. Returns whether everything went out. Blocks
    // this thread: for a goodbye before the end.
    bool flush(int timeoutMs);
    // Waits until every call has been answered, until `timeoutMs` at most, and runs
    // their handlers (and whatever else the connection had for this thread's event loop)
    // here. Returns whether every call was answered. Blocks this thread: for a goodbye,
    // where the event loop will not run again.
    bool awaitAnswers(int timeoutMs);

signals:
    void connected();
    // Connecting failed, or the connection has ended; `why` says why.
    void closed(const BusError& why);

private:
    struct Subscription;

    void start(const QString& address, int timeoutMs);
    int newCall(const BusObject& object, const char* method, sd_bus_message** message) const;
    // The method call with its arguments in `message`; a negative errno where it cannot be.
    template <typename... Arguments>
    int compose(sd_bus_message** message, const BusObject& object, const char* method, const char* types,
                Arguments... arguments) const
    {
        static_assert(((std::is_arithmetic_v<Arguments> || std::is_pointer_v<Arguments>)&&...),
                      "sd-bus takes numbers and C strings");
        const int made = newCall(object, method, message);
        return made >= 0 && *types ? sd_bus_message_append(*message, types, arguments...) : made;
    }
    void sendCall(sd_bus_message* message, int made, ReplyHandler answered, int timeoutMs);
    void sendUnanswered(sd_bus_message* message, int made);
    void watchOwner(const QByteArray& service);
    bool fromSubscribed(const Subscription& subscription, const char* sender) const;
    // Runs `work` from the event loop, unless the connection has been opened anew or
    // destroyed by then.
    void later(std::function<void()> work);
    BusError timedOut() const;
    void welcomed();

    // The event loop integration.
    void process();
    int processOnce();
    void watch();
    bool stepUntil(const QDeadlineTimer& deadline);

    // sd-bus's callbacks.
    static int replied(sd_bus_message* reply, void* connection, sd_bus_error*);
    static int signalled(sd_bus_message* signal, void* subscription, sd_bus_error*);

    // Ends the connection: the calls waiting are answered with `why`, and closed() follows.
    void close(const BusError& why);
    // Ends it without a word: no handler is called.
    void tearDown();

    sd_bus* m_bus = nullptr;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QTimer* m_timeout = nullptr;  // sd-bus's next deadline
    QTimer* m_deadline = nullptr; // the Hello's
    State m_state = State::Unconnected;
    // Each open() begins an attempt; answers of an earlier one are dropped.
    quint64 m_attempt = 0;
    int m_timeoutMs = kDefaultTimeoutMs;
    QString m_uniqueName;
    BusError m_closeReason;
    // The calls that wait for an answer, by their messages' cookies.
    std::map<uint64_t, ReplyHandler> m_pending;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
    // The unique name of the current owner of each well-known name a subscription names.
    std::map<QByteArray, QByteArray> m_owners;
};
