#pragma once

// A peer on its own thread with a plain blocking socket, so that it sends as fast as
// the kernel takes the bytes, however busy the receiving event loop is.

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <thread>

namespace bench {

class BlastingPeer
{
public:
    // Connects to 127.0.0.1:port at once (the listener's backlog completes it).
    explicit BlastingPeer(quint16 port);
    ~BlastingPeer();

    bool connected() const { return m_fd >= 0; }
    // Starts sending `message` `count` times, each in its own write.
    void start(QByteArray message, int count);
    // Waits for the sending to end and closes the connection.
    void finish();
    bool sentAll() const { return m_sentAll.load(); }

private:
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_sentAll{false};
};

} // namespace bench
