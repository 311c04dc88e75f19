#include "diagnosis/portprobe.h"

#include <QWinEventNotifier>
#include <QtEndian>
#include <winsock2.h>
#include <windows.h>

namespace {

PortProbe::Outcome outcomeOf(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return PortProbe::Outcome::Refused;
    case WSAETIMEDOUT:
        return PortProbe::Outcome::TimedOut;
    case WSAENETUNREACH:
        return PortProbe::Outcome::NoRoute;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return PortProbe::Outcome::HostUnreachable;
    default:
        return PortProbe::Outcome::Failed;
    }
}

} // namespace

// A socket whose network events (its connection's outcome, data, the other side's close)
// set an event, which a QWinEventNotifier watches on the check's thread. Selecting events
// makes the socket non-blocking.
struct PortProbe::Native
{
    explicit Native(PortProbe& owner) : probe(owner)
    {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Native()
    {
        closeSocket();
        if (started)
            WSACleanup();
    }

    void networkEvents();
    void connectDone(int error);
    void readSome();
    void closeSocket();

    PortProbe& probe;
    bool started = false;
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;
    QWinEventNotifier* notifier = nullptr;
    bool connected = false;
};

PortProbe::PortProbe(QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>(*this)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // "No answer within 4 s" must not come after 3.8 s, as a coarse timer may fire.
    m_timer->setTimerType(Qt::PreciseTimer);
}

PortProbe::~PortProbe() = default;

void PortProbe::start(const QHostAddress& address, quint16 port, int connectMs, int answerMs, qsizetype enough)
{
    Native& native = *m_native;
    begin(answerMs, enough);

    if (!native.started) {
        finish({Outcome::Failed, {}, false, WSANOTINITIALISED});
        return;
    }
    // Not inherited by programs started meanwhile.
    native.socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    native.event = native.socket == INVALID_SOCKET ? WSA_INVALID_EVENT : WSACreateEvent();
    if (native.socket == INVALID_SOCKET || native.event == WSA_INVALID_EVENT ||
        WSAEventSelect(native.socket, native.event, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
        finish({Outcome::Failed, {}, false, WSAGetLastError()});
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = qToBigEndian(port);
    to.sin_addr.s_addr = qToBigEndian(address.toIPv4Address());
    // Mostly the outcome comes as an event; some the system knows at once (no route).
    if (::connect(native.socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            finish({outcomeOf(error), {}, false, error});
            return;
        }
    }
    native.notifier = new QWinEventNotifier(native.event, this);
    connect(native.notifier, &QWinEventNotifier::activated, this, [&native] { native.networkEvents(); });
    awaitConnection(connectMs, WSAETIMEDOUT);
}

void PortProbe::closeSocket()
{
    m_native->closeSocket();
}

void PortProbe::Native::networkEvents()
{
    WSANETWORKEVENTS happened{};
    // Also resets the event, for the next ones.
    if (WSAEnumNetworkEvents(socket, event, &happened) != 0) {
        const int error = WSAGetLastError();
        if (connected) {
            probe.closedByPeer();
        } else {
            probe.finish({Outcome::Failed, {}, false, error});
        }
        return;
    }
    // One call may tell of the connection and of what came on it at once.
    if (!connected && (happened.lNetworkEvents & FD_CONNECT)) {
        connectDone(happened.iErrorCode[FD_CONNECT_BIT]);
        if (!connected)
            return;
    }
    if (connected && (happened.lNetworkEvents & (FD_READ | FD_CLOSE)))
        readSome();
}

void PortProbe::Native::connectDone(int error)
{
    probe.m_timer->stop();
    if (error != 0) {
        probe.finish({outcomeOf(error), {}, false, error});
        return;
    }
    connected = true;
    probe.accepted();
}

void PortProbe::Native::readSome()
{
    char buffer[4096];
    // Reading until the socket has nothing left selects the next FD_READ.
    for (;;) {
        const int got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            if (probe.received(buffer, got))
                return;
            continue;
        }
        if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            probe.closedByPeer();
        return;
    }
}

void PortProbe::Native::closeSocket()
{
    // The notifier goes later (this may run inside its own signal), but stops watching the
    // event before the event goes.
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    if (socket != INVALID_SOCKET) {
        closesocket(socket);
        socket = INVALID_SOCKET;
    }
    if (event != WSA_INVALID_EVENT) {
        WSACloseEvent(event);
        event = WSA_INVALID_EVENT;
    }
    connected = false;
}
