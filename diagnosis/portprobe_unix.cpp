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

PortProbe::PortProbe(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // "No answer within 4 s" must not come after 3.8 s, as a coarse timer may fire.
    m_timer->setTimerType(Qt::PreciseTimer);
}

PortProbe::~PortProbe()
{
    closeSocket();
}

void PortProbe::start(const QHostAddress& address, quint16 port, int connectMs, int answerMs, qsizetype enough)
{
    closeSocket();
    m_answerMs = answerMs;
    m_enough = enough;
    m_result = {};

    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        finish({Outcome::Failed, {}, false, errno});
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = qToBigEndian(port);
    to.sin_addr.s_addr = qToBigEndian(address.toIPv4Address());
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        connectDone();
        return;
    }
    if (errno != EINPROGRESS) {
        finish({outcomeOf(errno), {}, false, errno});
        return;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PortProbe::connectDone);
    m_timer->disconnect();
    connect(m_timer, &QTimer::timeout, this, [this] { finish({Outcome::TimedOut, {}, false, ETIMEDOUT}); });
    m_timer->start(connectMs);
}

void PortProbe::cancel()
{
    m_timer->stop();
    closeSocket();
}

void PortProbe::connectDone()
{
    m_timer->stop();
    dropNotifier();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        finish({outcomeOf(error), {}, false, error});
        return;
    }
    m_result.outcome = Outcome::Accepted;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PortProbe::readSome);
    m_timer->disconnect();
    connect(m_timer, &QTimer::timeout, this, [this] { finish(m_result); });
    m_timer->start(m_answerMs);
}

void PortProbe::readSome()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_result.answer.append(buffer, got);
            if (m_result.answer.size() >= m_enough) {
                finish(m_result);
                return;
            }
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // Closed, or reset: either way the other side has ended the connection.
            m_result.closed = true;
            finish(m_result);
            return;
        }
        if (errno != EINTR)
            return;
    }
}

void PortProbe::finish(Result result)
{
    m_timer->stop();
    closeSocket();
    emit finished(result);
}

void PortProbe::dropNotifier()
{
    // Later: this may run inside the notifier's own signal.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
}

void PortProbe::closeSocket()
{
    dropNotifier();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}
