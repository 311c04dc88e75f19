#include "platform/backgroundqueue.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Queues that hold a job that has not returned.
std::atomic<int> g_busyQueues{0};

} // namespace

struct BackgroundQueue::State
{
    std::mutex mutex;
    std::condition_variable wake; // a job came, or the queue's owner is gone
    std::condition_variable idle; // the last job returned
    std::deque<std::function<void()>> jobs;
    bool running = false; // a job is being run
    bool ownerGone = false;
    bool threadStarted = false;

    bool busy() const { return running || !jobs.empty(); }

    // The thread's loop. It holds the state, so it may outlive the queue's owner.
    static void run(std::shared_ptr<State> state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return !state->jobs.empty() || state->ownerGone; });
            if (state->jobs.empty())
                return; // the owner is gone and everything it posted has run
            std::function<void()> job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->running = true;
            lock.unlock();
            job();
            job = nullptr; // what the job held goes here, off the UI thread too
            lock.lock();
            state->running = false;
            if (state->jobs.empty()) {
                g_busyQueues.fetch_sub(1);
                state->idle.notify_all();
            }
        }
    }
};

BackgroundQueue::BackgroundQueue() : m_state(std::make_shared<State>()) {}

BackgroundQueue::~BackgroundQueue()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->ownerGone = true;
    m_state->wake.notify_all();
}

void BackgroundQueue::post(std::function<void()> job)
{
    const std::lock_guard lock(m_state->mutex);
    if (!m_state->busy())
        g_busyQueues.fetch_add(1);
    m_state->jobs.push_back(std::move(job));
    if (!m_state->threadStarted) {
        m_state->threadStarted = true;
        std::thread(&State::run, m_state).detach();
    }
    m_state->wake.notify_one();
}

bool BackgroundQueue::waitForIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, timeout, [&] { return !m_state->busy(); });
}

bool BackgroundQueue::anyBusy()
{
    return g_busyQueues.load() > 0;
}

struct ReplyAddress::State
{
    std::mutex mutex;
    QObject* receiver = nullptr;
};

void ReplyAddress::post(std::function<void()> call) const
{
    // Held while posting, so the receiver cannot go in between.
    const std::lock_guard lock(m_state->mutex);
    if (m_state->receiver)
        QMetaObject::invokeMethod(m_state->receiver, std::move(call), Qt::QueuedConnection);
}

ReplyBox::ReplyBox(QObject* receiver)
{
    m_address.m_state = std::make_shared<ReplyAddress::State>();
    m_address.m_state->receiver = receiver;
}

ReplyBox::~ReplyBox()
{
    const std::lock_guard lock(m_address.m_state->mutex);
    m_address.m_state->receiver = nullptr;
}
