#pragma once

#include "bus/busmessage.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;
class BusQtLoop;
class QTimer;

// One connection of our own to a D-Bus bus, through libdbus, in which nothing waits:
// connecting, every call and every signal are asynchronous, and each has a deadline.
//
// Qt's own D-Bus module runs every connection of the process on one shared thread and
// waits there for a bus while it connects, for ever when the bus hangs: everything else
// on that thread (the accessibility bridge to screen readers among it) then stops. This
// connection instead is private to its object (never shared, not even with another one
// to the same bus), introduces itself to the bus (Hello) with a deadline, and runs in
// the event loop of the thread the object lives on: a BackgroundThread's
// (background/backgroundthread.h), never the UI thread's, where the socket's connect()
// could still wait a moment for a bus whose queue is full.
//
// All of it is used from that thread only. Answers come from the event loop, never from
// inside a call, and never after the object is gone: a handler may destroy the
// connection. Arguments are Qt values (bus/busarguments.h).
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

    // The address of the bus as libdbus would find it: DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus where it exists; DBUS_SYSTEM_BUS_ADDRESS, else the system
    // bus's well-known socket. Empty when there is no session bus to connect to (libdbus
    // would start one through X11; this never does).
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
    // Calls a method. `answered` gets the reply, or the error: the callee's, a
    // timeout's after `timeoutMs` (org.freedesktop.DBus.Error.NoReply), or the
    // connection's when it is closed or closes first.
    void call(const BusObject& object, const QString& method, const QVariantList& arguments,
              ReplyHandler answered, int timeoutMs = kDefaultTimeoutMs);
    // Calls a method without asking for a reply.
    void send(const BusObject& object, const QString& method, const QVariantList& arguments);

    using SignalHandler = std::function<void(const BusSignal&)>;
    // Takes `signal` of `object`'s interface (at its path, if one is given) from now on
    // for as long as the connection lasts, from the current owner of the object's
    // service only when it names one. The bus is asked to route the signal here; until
    // it has taken that request, the signal may be missed.
    void subscribe(const BusObject& object, const QString& signal, SignalHandler handler);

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
    struct Subscription
    {
        BusObject object;
        QString signal;
        SignalHandler handler;
    };

    void start(const QString& address, int timeoutMs);
    void welcomed(const BusReply& reply);
    BusError timedOut() const;
    void answerLater(ReplyHandler answered, const BusReply& reply);
    // Ends the connection: the calls waiting are answered with `why`, and closed() follows.
    void close(const BusError& why);
    // Ends it without a word: no handler is called.
    void tearDown();
    void releaseConnection();
    void watchOwner(const QString& service);
    bool fromSubscribed(const Subscription& subscription, const BusSignal& signal) const;
    void deliver(DBusMessage* message);

    // libdbus's callbacks.
    friend struct BusCallbacks;
    void answered(DBusPendingCall* pending, quint64 serial);
    // Whether the message was for this object alone.
    bool incoming(DBusMessage* message);

    DBusConnection* m_connection = nullptr;
    std::unique_ptr<BusQtLoop> m_loop;
    QTimer* m_deadline = nullptr;
    State m_state = State::Unconnected;
    // Each open() begins an attempt; answers of an earlier one are dropped.
    quint64 m_attempt = 0;
    int m_timeoutMs = kDefaultTimeoutMs;
    QString m_uniqueName;
    BusError m_closeReason;
    // The handlers of the calls that wait for an answer, by serial.
    std::map<quint64, std::pair<DBusPendingCall*, ReplyHandler>> m_pending;
    quint64 m_nextSerial = 0;
    std::vector<Subscription> m_subscriptions;
    // The current owner of each well-known name a subscription names.
    QHash<QString, QString> m_owners;
};
