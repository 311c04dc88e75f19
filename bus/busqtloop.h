#pragma once

#include <QObject>

struct DBusConnection;

// libdbus waits on a connection's socket and its timers (the deadlines of calls) through
// watch and timeout functions that the program provides, and says when messages wait to
// be dispatched. This runs all of it in the Qt event loop of the thread it lives in, with
// QSocketNotifier and QTimer, so everything libdbus does for the connection, and every
// filter and reply it dispatches, happens on that thread, between other events, and
// never blocks it.
//
// libdbus may remove a watch or a timeout from inside its own handling; its notifier or
// timer is taken apart only once the event loop has left it.
class BusQtLoop : public QObject
{
    Q_OBJECT

public:
    // Takes over the connection's watch, timeout and dispatch functions.
    explicit BusQtLoop(DBusConnection* connection, QObject* parent = nullptr);
    // Gives them back: no notifier or timer of the connection is left.
    ~BusQtLoop() override;

    BusQtLoop(const BusQtLoop&) = delete;
    BusQtLoop& operator=(const BusQtLoop&) = delete;

    // Dispatches what waits, at the next turn of the event loop: never from inside
    // libdbus, which must not be entered again from its own callbacks.
    void scheduleDispatch();

private:
    void dispatch();

    DBusConnection* m_connection;
    bool m_dispatchScheduled = false;
};
