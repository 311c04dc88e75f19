/*
 * Floods a port with many short connections and tallies how the server turns them away; talk() is
 * the plain exchange of a single peer. run() keeps up to m_window rivals in reusable slots, starts
 * new ones, polls those that wait for something and hands each ready one to serve(). serve() takes
 * a rival from connecting through reading to a verdict on the refusal, and finish() frees its
 * slot. When serve() returns true, one more rival is done; run() stops when all are done or the
 * time is up.
 */
#include "support/rivalflood.h"

#include <cstring>

namespace childpeers {

using namespace floodsockets;

// Never closes the socket, so the connection outlasts the call. What arrives is thrown away, each
// receive overwriting the last.
void talk(Socket socket, const QByteArray& words, Reading reading)
{
    sendAll(socket, words.constData(), words.size());
    if (reading == Reading::Nothing)
        return;
    char buffer[65536];
    qsizetype count = 0;
    int error = 0;
    for (;;) {
        const Received got = receive(socket, buffer, sizeof buffer, count, error);
        if (got == Received::Ended || got == Received::Failed)
            return;
    }
}

// run() indexes its slots and poll entries up to m_window, so a larger window is cut to
// kMaxWindow.
RivalFlood::RivalFlood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn,
                       const QByteArray& refusal)
    : m_port(port), m_rivals(rivals), m_window(qMin(window, kMaxWindow)), m_manner(manner), m_holdOn(holdOn),
      m_refusal(refusal)
{
}

// The order must match argv[2] to argv[7] as killable_peer's main() reads them for "flood".
QStringList RivalFlood::arguments() const
{
    return {QString::number(m_port),          QString::number(m_rivals),
            QString::number(m_window),        QString::number(int(m_manner)),
            QString::number(m_holdOn ? 1 : 0), QString::fromLatin1(m_refusal.toHex())};
}

FloodReport RivalFlood::run()
{
    FloodReport result;
    const qint64 begin = nowMs();
    int done = 0;
    while (done < m_rivals && nowMs() - begin < kTimeLimitMs) {
        // Rivals numbered above the highest one the server has dealt with count as still at the
        // door: with 10 started (0 to 9) and m_lastTaken 6, that is 3.
        int atTheDoor = result.started - 1 - m_lastTaken;
        int open = 0;
        int holding = 0;
        for (const Rival& rival : m_slots) {
            open += rival.phase != Phase::Free;
            holding += rival.phase == Phase::Holding;
        }
        // Held connections are let go together, once no more than kAtTheDoor slots remain for
        // others. The second condition releases the last few, which would never reach that number.
        if (holding > 0 && (holding >= m_window - kAtTheDoor || holding == open)) {
            for (Rival& rival : m_slots) {
                if (rival.phase == Phase::Holding) {
                    finish(rival, m_manner == RivalManner::TalkReadThenReset);
                    ++done;
                }
            }
            open -= holding;
        }
        int polled = 0;
        for (int i = 0; i < m_window; ++i) {
            Rival& rival = m_slots[size_t(i)];
            if (rival.phase == Phase::Free && result.started < m_rivals && atTheDoor < kAtTheDoor) {
                rival.number = result.started++;
                rival.length = 0;
                int error = 0;
                rival.socket = startConnecting(m_port, error);
                if (rival.socket == kNone) {
                    failure(result, result.failedToConnect, error, rival);
                    ++done;
                    continue;
                }
                rival.phase = Phase::Connecting;
                ++atTheDoor;
                result.mostOpen = qMax(result.mostOpen, ++open);
            }
            if (rival.phase == Phase::Free || rival.phase == Phase::Holding)
                continue;
            m_polls[size_t(polled)] = {rival.socket, rival.phase == Phase::Connecting, false};
            // Free and holding slots are not polled, so a position in m_polls is not a slot
            // number; m_polled leads back to the slot.
            m_polled[size_t(polled)] = i;
            ++polled;
        }
        if (polled == 0)
            continue;
        poll(m_polls.data(), polled, 50);
        for (int p = 0; p < polled; ++p) {
            if (m_polls[size_t(p)].ready && serve(m_slots[size_t(m_polled[size_t(p)])], result))
                ++done;
        }
    }
    // Slots are still open here only when time ran out. They and the rivals never started are
    // unfinished: 100 wanted, 90 started and 4 open give 14.
    for (Rival& rival : m_slots) {
        if (rival.phase != Phase::Free) {
            close(rival.socket, false);
            ++result.unfinished;
        }
    }
    result.unfinished += m_rivals - result.started;
    result.elapsedMs = nowMs() - begin;
    return result;
}

bool RivalFlood::serve(Rival& rival, FloodReport& result)
{
    if (rival.phase == Phase::Connecting) {
        const int error = connectError(rival.socket);
        if (error != 0) {
            failure(result, result.failedToConnect, error, rival);
            return finish(rival, false);
        }
        // Only odd numbers reset; the even ones between them stay to read the refusal.
        if (m_manner == RivalManner::ResetAtOnce && rival.number % 2 == 1) {
            ++result.resetAtOnce;
            return finish(rival, true);
        }
        if (m_manner == RivalManner::HangUpAtOnce)
            endSending(rival.socket);
        if (m_manner == RivalManner::TalkReadThenReset) {
            static const char words[] = "let me in\r\n";
            sendSome(rival.socket, words, sizeof words - 1);
        }
        rival.phase = Phase::Waiting;
        return false;
    }
    m_lastTaken = qMax(m_lastTaken, rival.number); // the server has answered, ended or reset
    if (m_manner == RivalManner::HangUpAtOnce) {
        ++result.hungUp;
        return finish(rival, false);
    }
    char buffer[4096];
    qsizetype n = 0;
    int error = 0;
    switch (receive(rival.socket, buffer, sizeof buffer, n, error)) {
    case Received::Bytes:
        rival.phase = Phase::Reading;
        for (qsizetype i = 0; i < n; ++i) {
            // Bytes beyond the buffer are counted but not kept, so an overlong reply still fails
            // the length comparison.
            if (size_t(rival.length) < sizeof rival.received)
                rival.received[rival.length] = buffer[i];
            ++rival.length;
        }
        return false;
    case Received::Again:
        return false;
    case Received::Failed:
        failure(result, result.resetEarly, error, rival);
        return finish(rival, false);
    case Received::Ended:
        break;
    }
    const bool whole = rival.length == m_refusal.size() &&
                       std::memcmp(rival.received, m_refusal.constData(), size_t(rival.length)) == 0;
    if (!whole) {
        failure(result, result.wrongText, 0, rival);
        return finish(rival, false);
    }
    ++result.refusedInFull;
    // A held rival is not done yet: run() counts it when it closes the group.
    if (m_holdOn) {
        rival.phase = Phase::Holding;
        return false;
    }
    return finish(rival, m_manner == RivalManner::TalkReadThenReset);
}

void RivalFlood::failure(FloodReport& result, int& counter, int error, const Rival& rival)
{
    // Only the first failure is kept in detail, so the counter must go up after this check. Slots
    // are reused without clearing, so bytes past firstLength may be an earlier rival's.
    if (result.wrongText + result.resetEarly + result.failedToConnect == 0) {
        result.firstErrno = error;
        result.firstLength = rival.length;
        std::memcpy(result.firstReceived, rival.received, sizeof result.firstReceived);
    }
    ++counter;
}

bool RivalFlood::finish(Rival& rival, bool reset)
{
    close(rival.socket, reset);
    rival.phase = Phase::Free;
    rival.socket = kNone;
    return true;
}

} // namespace childpeers
