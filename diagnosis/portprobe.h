#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// One TCP connection attempt, told apart by what the kernel says of it: accepted,
// refused, timed out, no route, unreachable. An accepted connection is listened to for a
// while: a server copy that is free says nothing, one that is in use sends its refusal
// and closes, and another program may greet or close at once. The socket is the
// system's own, not Qt's, so that the system's reason comes back as it is.
//
// Lives on the thread of the check; every step is an event there, nothing waits.
class PortProbe : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Accepted,
        Refused,
        TimedOut,
        NoRoute,         // ENETUNREACH: no way to that network
        HostUnreachable, // EHOSTUNREACH: nobody answers for the address
        Failed,          // anything else: see error
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QByteArray answer;   // what an accepted connection sent while listened to
        bool closed = false; // it was closed from the other side meanwhile
        int error = 0;       // errno, for Failed
    };

    explicit PortProbe(QObject* parent = nullptr);
    ~PortProbe() override;

    // Connects, and gives up after connectMs; an accepted connection is listened to for
    // answerMs, or until it is closed or `enough` bytes came. finished follows once.
    void start(const QHostAddress& address, quint16 port, int connectMs, int answerMs, qsizetype enough);
    // Gives up the attempt or the connection: finished does not follow.
    void cancel();

signals:
    void finished(const PortProbe::Result& result);

private:
    void connectDone();
    void readSome();
    void finish(Result result);
    void dropNotifier();
    void closeSocket();

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_timer; // a child, so that it moves to the check's thread with the probe
    int m_answerMs = 0;
    qsizetype m_enough = 0;
    Result m_result;
};
