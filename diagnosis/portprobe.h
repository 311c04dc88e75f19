#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>

// One TCP connection attempt, told apart by what the system says of it: accepted,
// refused, timed out, no route, unreachable (errno on Linux, Windows Sockets' codes on
// Windows). An accepted connection is listened to for a while: a server copy that is
// free says nothing, one that is in use sends its refusal and closes, and another
// program may greet or close at once. The socket is the system's own, not Qt's, so that
// the system's reason comes back as it is.
//
// Lives on the thread of the check; every step is an event there (a socket notifier on
// Linux; on Windows the socket's event, WSAEventSelect, through a QWinEventNotifier),
// nothing waits.
class PortProbe : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Accepted,
        Refused,         // ECONNREFUSED, WSAECONNREFUSED
        TimedOut,
        NoRoute,         // ENETUNREACH, WSAENETUNREACH: no way to that network
        HostUnreachable, // EHOSTUNREACH, WSAEHOSTUNREACH: nobody answers for the address
        Failed,          // anything else: see error
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QByteArray answer;   // what an accepted connection sent while listened to
        bool closed = false; // it was closed from the other side meanwhile
        int error = 0;       // the system's code (errno, Windows Sockets'), for Failed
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
    // The system's socket and what tells of its events, with the steps that use them
    // (portprobe_unix.cpp, portprobe_win.cpp).
    struct Native;

    // The steps that are the same for every platform's socket (portprobe.cpp).
    void begin(int answerMs, qsizetype enough);
    void awaitConnection(int connectMs, int timedOutCode);
    void accepted();
    // Whether that was enough: finished has followed.
    bool received(const char* data, qsizetype size);
    void closedByPeer();
    void finish(Result result);
    void closeSocket();

    std::unique_ptr<Native> m_native;
    QTimer* m_timer; // a child, so that it moves to the check's thread with the probe
    int m_answerMs = 0;
    qsizetype m_enough = 0;
    Result m_result;
};
