#include "loopbackpeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

BlastingPeer::BlastingPeer(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    // Every message leaves in its own segment, as a peer typing fast would send them.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

BlastingPeer::~BlastingPeer()
{
    finish();
}

void BlastingPeer::start(QByteArray message, int count)
{
    m_thread = std::thread([this, message = std::move(message), count] {
        for (int i = 0; i < count; ++i) {
            qsizetype done = 0;
            while (done < message.size()) {
                const ssize_t n =
                    ::send(m_fd, message.constData() + done, size_t(message.size() - done), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return; // the receiver went away: the run reports what arrived
                done += n;
            }
        }
        m_sentAll = true;
    });
}

void BlastingPeer::finish()
{
    // A receiver that gave up leaves the sender blocked in send(): shutting the
    // socket down wakes it.
    if (m_fd >= 0 && m_thread.joinable() && !m_sentAll)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace bench
