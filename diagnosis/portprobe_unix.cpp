/*
 * Makes the connection attempt with a non-blocking IPv4 socket and turns kernel events into the
 * probe's steps. start() puts a write notifier on the socket, connectDone() reads the outcome and
 * swaps in a read notifier, and readSome() passes on what arrives. An attempt that ends by itself
 * goes through finish(), which closes the socket, so a step must not touch it after that call.
 */
#include "diagnosis/portprobe.h"

#include <QSocketNotifier>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

PortProbe::Outcome outcomeOf(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return PortProbe::Outcome::Refused;
    case ETIMEDOUT:
        return PortProbe::Outcome::TimedOut;
    case ENETUNREACH:
        return PortProbe::Outcome::NoRoute;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return PortProbe::Outcome::HostUnreachable;
    default:
        return PortProbe::Outcome::Failed;
    }
}

} // namespace

// A non-blocking socket, and a notifier for it: writable once the kernel has the
// connection's outcome, readable while the accepted connection is listened to.
struct PortProbe::Native
{
    explicit Native(PortProbe& owner) : probe(owner) {}
    ~Native() { closeSocket(); }

    void connectDone();
    void readSome();
    void dropNotifier();
    void closeSocket();

    PortProbe& probe;
    int socket = -1;
    QSocketNotifier* notifier = nullptr;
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

    native.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (native.socket < 0) {
        // finished goes out before start() returns here, so its receivers must be connected
        // beforehand.
        finish({Outcome::Failed, {}, false, errno});
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = qToBigEndian(port);
    // toIPv4Address() gives host byte order, the kernel wants network order.
    to.sin_addr.s_addr = qToBigEndian(address.toIPv4Address());
    if (::connect(native.socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        native.connectDone();
        return;
    }
    if (errno != EINPROGRESS) {
        finish({outcomeOf(errno), {}, false, errno});
        return;
    }
    native.notifier = new QSocketNotifier(native.socket, QSocketNotifier::Write, this);
    connect(native.notifier, &QSocketNotifier::activated, this, [&native] { native.connectDone(); });
    // The probe's own limit reports the same code as a timeout that the kernel finds first.
    awaitConnection(connectMs, ETIMEDOUT);
}

void PortProbe::closeSocket()
{
    m_native->closeSocket();
}

void PortProbe::Native::connectDone()
{
    probe.m_timer->stop();
    dropNotifier();
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means only that the attempt is over; SO_ERROR tells how, with 0 for connected.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        probe.finish({outcomeOf(error), {}, false, error});
        return;
    }
    notifier = new QSocketNotifier(socket, QSocketNotifier::Read, &probe);
    QObject::connect(notifier, &QSocketNotifier::activated, &probe, [this] { readSome(); });
    probe.accepted();
}

void PortProbe::Native::readSome()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            // finish() has run and the socket is closed, perhaps already replaced by a new
            // start().
            if (probe.received(buffer, got))
                return;
            continue;
        }
        // 0 is an orderly close, and errors such as ECONNRESET count as one too. EAGAIN means
        // drained: the notifier calls again when more comes. EINTR just repeats the read.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            probe.closedByPeer();
            return;
        }
        if (errno != EINTR)
            return;
    }
}

void PortProbe::Native::dropNotifier()
{
    // Later: this may run inside the notifier's own signal.
    if (notifier) {
        // Disabled at once, since closeSocket() closes the descriptor before the deferred delete
        // happens.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
}

void PortProbe::Native::closeSocket()
{
    dropNotifier();
    if (socket >= 0) {
        ::close(socket);
        // Makes a repeated call harmless: begin(), finish() and the destructor all come here.
        socket = -1;
    }
}
