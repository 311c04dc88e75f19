/*
 * One timer limits first the connecting, then the listening. The platform's socket code reports
 * its events to these steps. Enough data, a close by the peer or the timer running out leads to
 * finish().
 */
#include "diagnosis/portprobe.h"

void PortProbe::begin(int answerMs, qsizetype enough)
{
    closeSocket();
    m_answerMs = answerMs;
    m_enough = enough;
    m_result = {};
}

void PortProbe::cancel()
{
    m_timer->stop();
    closeSocket();
}

void PortProbe::awaitConnection(int connectMs, int timedOutCode)
{
    m_timer->disconnect();
    connect(m_timer, &QTimer::timeout, this,
            [this, timedOutCode] { finish({Outcome::TimedOut, {}, false, timedOutCode}); });
    m_timer->start(connectMs);
}

void PortProbe::accepted()
{
    m_result.outcome = Outcome::Accepted;
    // Otherwise the connect limit's handler would run too and report TimedOut.
    m_timer->disconnect();
    connect(m_timer, &QTimer::timeout, this, [this] { finish(m_result); });
    m_timer->start(m_answerMs);
}

bool PortProbe::received(const char* data, qsizetype size)
{
    m_result.answer.append(data, size);
    if (m_result.answer.size() < m_enough)
        return false;
    finish(m_result);
    return true;
}

void PortProbe::closedByPeer()
{
    // Closed, or reset: either way the other side has ended the connection.
    m_result.closed = true;
    finish(m_result);
}

// By value: a slot that starts the probe again resets m_result during the emit.
void PortProbe::finish(Result result)
{
    m_timer->stop();
    closeSocket();
    emit finished(result);
}
