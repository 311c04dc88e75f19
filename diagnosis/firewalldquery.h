#pragma once

#include "bus/busconnection.h"
#include "diagnosis/findings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;

// What firewalld says of this computer, asked over the system bus (DBUS_SYSTEM_BUS_ADDRESS
// where that is set) as the user who runs the check: whether it runs, the zone of the
// interface in question, and, for a server, whether that zone lets the port in.
//
// Anyone may ask for the zones. What a zone lets in is told only to those whom polkit
// grants org.fedoraproject.FirewallD1.config.info, on Debian the administrators. firewalld
// asks polkit for that with interaction allowed, whatever the caller's message says: an
// authentication agent would then ask the user for a password in the middle of a check.
// So polkit is asked first, without interaction, whether this process holds that right;
// firewalld is asked only where it does, or where there is no polkit (firewalld then lets
// root alone in). Otherwise the finding is that an administrator must look.
//
// Nothing here waits: the questions go out over a BusConnection of the object's own, on
// the event loop of the thread it lives on (never the UI thread's); each has its own
// deadline, and all of them end within the limit. Calls go to firewalld's unique name, so
// that none could start a firewalld on demand. The findings tell apart no system bus, no
// firewalld on it, what only an administrator may see, and a bus or a firewalld that does
// not answer.
//
// The connection is sd-bus's, which shares no lock with any other connection of the
// process: Avahi's client library, which waits inside libdbus (and holds libdbus's
// process-wide locks) while the system bus hangs, cannot hold it up. The check still asks
// through askOnce(), as one piece of work on a thread of its own, which costs a thread
// and keeps the check's own thread free of bus calls whatever library they go through.
class FirewalldQuery : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLimitMs = 2000;

    explicit FirewalldQuery(QObject* parent = nullptr);
    ~FirewalldQuery() override;

    // Starts anew, ending what runs. `interface` may be empty: the default zone is then
    // the one in question. `askPort`: whether to find out if the zone lets TCP `port`
    // in, and how to open it where it does not. All ends within `limitMs`.
    void start(const QString& interface, quint16 port, bool askPort, int limitMs = kLimitMs);
    // Ends it without a word more.
    void stop();
    // Ends it now as one that did not answer in time: the one asked at the moment, in
    // the time it has had.
    void giveUp();
    bool running() const { return m_running; }

    // Asks once, as start() does, on the thread that calls it, and returns when the query
    // has ended and let go of the bus, within `limitMs`: one piece of work on a thread of
    // its own. `found` and `finished` are called here, as the signals are; a thread that
    // is told to stop ends the wait, without `finished`.
    static void askOnce(const QString& interface, quint16 port, bool askPort, int limitMs,
                        const std::function<void(const diagnosis::Finding&)>& found,
                        const std::function<void()>& finished);
    // What is said of a query that did not end within `ms`, the bus having kept it: for
    // one that is given up from outside.
    static diagnosis::Finding busSilent(qint64 ms);

signals:
    void found(const diagnosis::Finding& finding);
    // After the last finding; not after stop().
    void finished();

private:
    enum class Asking
    {
        Bus,
        Firewalld,
        Polkit
    };

    void say(diagnosis::FindingId id, const QStringList& values = {});
    void finish();
    // Each question's own deadline: what is left of kLimitMs.
    int remainingMs() const;
    BusConnection::ReplyHandler guarded(void (FirewalldQuery::*answered)(const BusReply&));
    template <typename... Arguments>
    void callFirewalld(const char* interface, const char* method,
                       void (FirewalldQuery::*answered)(const BusReply&), const char* types = "",
                       Arguments... arguments);
    void ownerKnown(const BusReply& reply);
    void interfaceZoneKnown(const BusReply& reply);
    void defaultZoneKnown(const BusReply& reply);
    void zoneKnown();
    void polkitAnswered(const BusReply& reply);
    void askZoneSettings();
    void settingsKnown(const BusReply& reply);
    void adminMustLook();
    // Says what kept the question from being answered, and ends; false where `error` is
    // not set.
    bool failed(const BusError& error);

    BusConnection* m_bus = nullptr; // one of its own for each run
    QTimer* m_limit;
    QElapsedTimer m_clock;
    int m_limitMs = kLimitMs;
    quint64 m_run = 0;
    bool m_running = false;
    bool m_connected = false; // the bus has welcomed us
    Asking m_asking = Asking::Bus;
    QString m_interface;
    quint16 m_port = 0;
    bool m_askPort = false;
    QByteArray m_owner; // firewalld's unique name on the bus
    QString m_zone;
};
