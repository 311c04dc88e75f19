#include "bus/busqtloop.h"

#include "background/retirelater.h"

#include <QSocketNotifier>
#include <QTimer>
#include <dbus/dbus.h>

namespace {

// What one libdbus watch or timeout has of Qt. libdbus keeps it as the watch's or the
// timeout's data and frees it (freeData) when the watch is removed or goes.
struct WatchNotifier
{
    QSocketNotifier* notifier;
};

struct TimeoutTimer
{
    QTimer* timer;
};

BusQtLoop* loopOf(void* data)
{
    return static_cast<BusQtLoop*>(data);
}

void freeWatchNotifier(void* data)
{
    auto* watched = static_cast<WatchNotifier*>(data);
    retireLater(watched->notifier);
    delete watched;
}

void freeTimeoutTimer(void* data)
{
    auto* timed = static_cast<TimeoutTimer*>(data);
    retireLater(timed->timer);
    delete timed;
}

void toggleWatch(DBusWatch* watch, void* /*data*/)
{
    if (auto* watched = static_cast<WatchNotifier*>(dbus_watch_get_data(watch)))
        watched->notifier->setEnabled(dbus_watch_get_enabled(watch));
}

dbus_bool_t addWatch(DBusWatch* watch, void* data)
{
    BusQtLoop* loop = loopOf(data);
    const unsigned int flags = dbus_watch_get_flags(watch);
    // libdbus makes one watch for reading and another for writing. Errors and hang-ups
    // come with either; Qt reports them as readability, and libdbus finds out.
    const bool writing = flags & DBUS_WATCH_WRITABLE;
    auto* notifier = new QSocketNotifier(dbus_watch_get_unix_fd(watch),
                                         writing ? QSocketNotifier::Write : QSocketNotifier::Read, loop);
    QObject::connect(notifier, &QSocketNotifier::activated, loop, [loop, watch, writing] {
        if (!dbus_watch_get_enabled(watch))
            return;
        // The watch may be gone once this returns.
        dbus_watch_handle(watch, writing ? DBUS_WATCH_WRITABLE : DBUS_WATCH_READABLE);
        loop->scheduleDispatch();
    });
    dbus_watch_set_data(watch, new WatchNotifier{notifier}, freeWatchNotifier);
    toggleWatch(watch, data);
    return true;
}

void removeWatch(DBusWatch* watch, void* /*data*/)
{
    dbus_watch_set_data(watch, nullptr, nullptr); // frees ours
}

void toggleTimeout(DBusTimeout* timeout, void* /*data*/)
{
    auto* timed = static_cast<TimeoutTimer*>(dbus_timeout_get_data(timeout));
    if (!timed)
        return;
    // libdbus's timeouts repeat until they are removed or switched off; a reply's
    // deadline is removed when it passes.
    if (dbus_timeout_get_enabled(timeout))
        timed->timer->start(dbus_timeout_get_interval(timeout));
    else
        timed->timer->stop();
}

dbus_bool_t addTimeout(DBusTimeout* timeout, void* data)
{
    BusQtLoop* loop = loopOf(data);
    auto* timer = new QTimer(loop);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, loop, [loop, timeout] {
        if (!dbus_timeout_get_enabled(timeout))
            return;
        // The timeout may be gone once this returns.
        dbus_timeout_handle(timeout);
        loop->scheduleDispatch();
    });
    dbus_timeout_set_data(timeout, new TimeoutTimer{timer}, freeTimeoutTimer);
    toggleTimeout(timeout, data);
    return true;
}

void removeTimeout(DBusTimeout* timeout, void* /*data*/)
{
    dbus_timeout_set_data(timeout, nullptr, nullptr);
}

void dispatchStatusChanged(DBusConnection* /*connection*/, DBusDispatchStatus status, void* data)
{
    if (status == DBUS_DISPATCH_DATA_REMAINS)
        loopOf(data)->scheduleDispatch();
}

} // namespace

BusQtLoop::BusQtLoop(DBusConnection* connection, QObject* parent) : QObject(parent), m_connection(connection)
{
    dbus_connection_set_watch_functions(m_connection, addWatch, removeWatch, toggleWatch, this, nullptr);
    dbus_connection_set_timeout_functions(m_connection, addTimeout, removeTimeout, toggleTimeout, this, nullptr);
    dbus_connection_set_dispatch_status_function(m_connection, dispatchStatusChanged, this, nullptr);
    // What arrived with the authentication may wait already.
    scheduleDispatch();
}

BusQtLoop::~BusQtLoop()
{
    // libdbus removes every watch and timeout through the functions it had.
    dbus_connection_set_watch_functions(m_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(m_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_dispatch_status_function(m_connection, nullptr, nullptr, nullptr);
}

void BusQtLoop::scheduleDispatch()
{
    if (m_dispatchScheduled)
        return;
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &BusQtLoop::dispatch, Qt::QueuedConnection);
}

void BusQtLoop::dispatch()
{
    m_dispatchScheduled = false;
    // One message a turn, so that a flood of them leaves room for other events.
    if (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS)
        scheduleDispatch();
}
