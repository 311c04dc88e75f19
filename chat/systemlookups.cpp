/*
 * Resolves names and addresses with Qt's blocking lookup on up to eight background threads. A
 * request gets an id and queues until a slot is free; its answer comes back through the reply box,
 * frees the slot, reaches the callback if still wanted, and starts the next request. The worker's
 * job uses only its own copies and leaves the shared queue, flags and callbacks to the reply, so
 * they need no lock.
 */
#include "chat/systemlookups.h"

#include "background/backgroundthread.h"
#include "background/replybox.h"

#include <QHash>
#include <QHostInfo>
#include <QObject>
#include <array>
#include <deque>
#include <memory>

namespace systemlookups {
namespace {

// As many lookups as may wait for a silent name server at once. Each holds a thread
// and, while it asks, a socket.
constexpr int kThreads = 8;

class Lookups
{
public:
    int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done)
    {
        const int id = ++m_lastId;
        m_wanted.insert(id, std::move(done));
        m_waiting.push_back({id, nameOrAddress});
        startWaiting();
        return id;
    }

    void abort(int id)
    {
        // One that runs already runs to its end; its answer is dropped.
        m_wanted.remove(id);
        // A lookup still in the queue is taken out, so it never occupies a thread.
        std::erase_if(m_waiting, [id](const Waiting& lookup) { return lookup.id == id; });
    }

private:
    struct Waiting
    {
        int id;
        QString nameOrAddress;
    };

    void startWaiting()
    {
        // With all eight slots busy, a ninth request stays queued until answered() calls this
        // again.
        for (std::size_t slot = 0; slot < m_threads.size() && !m_waiting.empty(); ++slot) {
            if (m_busy[slot])
                continue;
            const Waiting lookup = m_waiting.front();
            m_waiting.pop_front();
            // A slot's thread is created on first use and kept for later lookups.
            if (!m_threads[slot]) {
                m_threads[slot] = std::make_unique<BackgroundThread>(QStringLiteral("name lookup"),
                                                                     BackgroundThread::AtEnd::Abandon);
            }
            m_busy[slot] = true;
            m_threads[slot]->post([reply = m_replies.address(), this, slot, lookup] {
                QHostInfo info = QHostInfo::fromName(lookup.nameOrAddress);
                // The answer must carry our id, because answered() finds the callback by it.
                info.setLookupId(lookup.id);
                reply.post([this, slot, info] { answered(slot, info); });
            });
        }
    }

    void answered(std::size_t slot, const QHostInfo& info)
    {
        // Freed before the callback runs, so a lookup started from inside it can use this slot at
        // once.
        m_busy[slot] = false;
        // Taking the callback out means it runs at most once; an aborted id yields an empty
        // function, which is skipped.
        if (const auto done = m_wanted.take(info.lookupId()))
            done(info);
        startWaiting();
    }

    // Declared first, so that they stop last.
    std::array<std::unique_ptr<BackgroundThread>, kThreads> m_threads;
    std::array<bool, kThreads> m_busy{};
    QObject m_receiver;
    ReplyBox m_replies{&m_receiver};
    QHash<int, std::function<void(const QHostInfo&)>> m_wanted;
    std::deque<Waiting> m_waiting;
    int m_lastId = 0;
};

Lookups& lookups()
{
    static Lookups instance;
    return instance;
}

} // namespace

int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done)
{
    return lookups().lookUp(nameOrAddress, std::move(done));
}

void abort(int id)
{
    lookups().abort(id);
}

} // namespace systemlookups
