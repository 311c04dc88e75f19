#include "background/backgroundthread.h"

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// What every thread's state and the program's end share. Made once and never
// destroyed: threads left behind may still reach it while the process ends.
struct Registry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<BackgroundThread::State>> live;
    bool leftBehind = false;
    bool endBegun = false;
    QDeadlineTimer endDeadline;
    // Threads that were left behind: destroying a QThread that runs ends the program,
    // so they stay here, reachable, until the process ends.
    std::vector<QThread*> abandoned;
};

Registry& registry()
{
    static auto* const instance = new Registry;
    return *instance;
}

QDeadlineTimer defaultDeadline()
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return all.endBegun ? all.endDeadline : QDeadlineTimer(BackgroundThread::kStopMs);
}

} // namespace

struct BackgroundThread::State : std::enable_shared_from_this<BackgroundThread::State>
{
    State(const QString& threadName, AtEnd end) : name(threadName), atEnd(end) {}

    enum class Phase
    {
        NotStarted,
        Running,
        Stopping, // the last work has been posted
        Ended,
        LeftBehind,
    };

    const QString name;
    const AtEnd atEnd;

    // Used by the side that owns the thread (the UI thread, or the end).
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on the thread: posted work runs in its name
    std::vector<QObject*> adopted;
    std::function<void()> stopping;

    mutable std::mutex mutex;
    std::condition_variable ran; // a piece of work has run
    Phase phase = Phase::NotStarted;
    quint64 posted = 0;   // pieces of work posted so far
    quint64 finished = 0; // and run to their end

    // Starts the thread if it has not started. Returns whether it runs. Called with
    // the mutex held.
    bool ensureStarted()
    {
        if (phase == Phase::NotStarted) {
            phase = Phase::Running;
            thread = new QThread;
            thread->setObjectName(name);
            context = new QObject;
            context->moveToThread(thread);
            thread->start();
        }
        return phase == Phase::Running;
    }

    bool post(const std::shared_ptr<State>& self, std::function<void()> work)
    {
        const std::lock_guard lock(mutex);
        if (!ensureStarted())
            return false;
        ++posted;
        QMetaObject::invokeMethod(
            context,
            [weak = std::weak_ptr<State>(self), work = std::move(work)] {
                try {
                    work();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "vexlo-chat: background work failed: %s\n", error.what());
                }
                // Gone only when its owner has given the thread up.
                if (const std::shared_ptr<State> state = weak.lock()) {
                    const std::lock_guard ranLock(state->mutex);
                    ++state->finished;
                    state->ran.notify_all();
                }
            },
            Qt::QueuedConnection);
        return true;
    }

    bool busy() const
    {
        const std::lock_guard lock(mutex);
        return finished < posted;
    }

    // Posts the thread's last work, once: it deletes the adopted objects, the latest
    // first, then ends the thread's loop.
    void beginStop()
    {
        std::vector<QObject*> objects;
        {
            const std::lock_guard lock(mutex);
            if (phase == Phase::NotStarted)
                phase = Phase::Ended;
            if (phase != Phase::Running)
                return;
            phase = Phase::Stopping;
            objects = std::exchange(adopted, {});
        }
        if (const std::function<void()> tell = std::exchange(stopping, nullptr))
            tell();
        // Qt wakes the thread only after it has let go of the posted work, and a thread
        // that is awake anyway can run the work, quit and take down its event dispatcher
        // before that wake-up reaches it, which then lands on a dispatcher that is gone.
        // So the thread quits only once this post is over: it is made with the mutex held,
        // and the work takes the mutex before it quits.
        const std::lock_guard lock(mutex);
        QMetaObject::invokeMethod(
            context,
            [objects = std::move(objects), weak = weak_from_this()] {
                for (auto it = objects.rbegin(); it != objects.rend(); ++it)
                    delete *it;
                if (const std::shared_ptr<State> state = weak.lock()) {
                    const std::lock_guard postIsOver(state->mutex);
                }
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }

    // Waits for the thread to end after beginStop(), until `deadline`, or not at all
    // when `abandon`. Returns whether it has ended.
    bool finishStop(QDeadlineTimer deadline, bool abandon)
    {
        {
            const std::lock_guard lock(mutex);
            if (phase == Phase::Ended)
                return true;
            if (phase == Phase::LeftBehind)
                return false;
        }
        if (abandon || !thread->wait(deadline)) {
            leaveBehind();
            return false;
        }
        delete context; // its thread has ended: nothing runs there any more
        context = nullptr;
        delete thread;
        thread = nullptr;
        const std::lock_guard lock(mutex);
        phase = Phase::Ended;
        return true;
    }

    void leaveBehind()
    {
        {
            const std::lock_guard lock(mutex);
            phase = Phase::LeftBehind;
        }
        Registry& all = registry();
        const std::lock_guard lock(all.mutex);
        all.leftBehind = true;
        all.abandoned.push_back(thread);
    }

    // Work that nobody wants any more is not waited for.
    bool abandonsWork() const { return atEnd == AtEnd::Abandon && busy(); }

    bool stop(QDeadlineTimer deadline)
    {
        const bool abandon = abandonsWork();
        beginStop();
        return finishStop(deadline, abandon);
    }
};

BackgroundThread::BackgroundThread(const QString& name, AtEnd atEnd)
    : m_state(std::make_shared<State>(name, atEnd))
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::erase_if(all.live, [](const std::weak_ptr<State>& state) { return state.expired(); });
    all.live.push_back(m_state);
}

BackgroundThread::~BackgroundThread()
{
    m_state->stop(defaultDeadline());
}

void BackgroundThread::adopt(QObject* object)
{
    Q_ASSERT(!object->parent());
    const std::lock_guard lock(m_state->mutex);
    if (!m_state->ensureStarted()) {
        // Stopped already: nothing runs there any more.
        object->deleteLater();
        return;
    }
    object->moveToThread(m_state->thread);
    m_state->adopted.push_back(object);
}

bool BackgroundThread::post(std::function<void()> work)
{
    return m_state->post(m_state, std::move(work));
}

void BackgroundThread::whenStopping(std::function<void()> stopping)
{
    m_state->stopping = std::move(stopping);
}

BackgroundThread::Address BackgroundThread::address() const
{
    Address address;
    address.m_state = m_state;
    return address;
}

bool BackgroundThread::Address::post(std::function<void()> work) const
{
    const std::shared_ptr<State> state = m_state.lock();
    return state && state->post(state, std::move(work));
}

bool BackgroundThread::busy() const
{
    return m_state->busy();
}

bool BackgroundThread::drain(QDeadlineTimer deadline)
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    const quint64 target = state.posted;
    const auto done = [&] { return state.finished >= target; };
    if (deadline.isForever()) {
        state.ran.wait(lock, done);
        return true;
    }
    return state.ran.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), done);
}

bool BackgroundThread::stop(QDeadlineTimer deadline)
{
    return m_state->stop(deadline);
}

bool BackgroundThread::stopAll(QDeadlineTimer deadline)
{
    std::vector<std::shared_ptr<State>> states;
    {
        Registry& all = registry();
        const std::lock_guard lock(all.mutex);
        for (const std::weak_ptr<State>& weak : all.live) {
            if (std::shared_ptr<State> state = weak.lock())
                states.push_back(std::move(state));
        }
    }
    // Every thread is told first, so that they all end at the same time; then each is
    // waited for until the same deadline.
    std::vector<bool> abandon;
    for (const std::shared_ptr<State>& state : states) {
        abandon.push_back(state->abandonsWork());
        state->beginStop();
    }
    bool allEnded = true;
    for (std::size_t i = 0; i < states.size(); ++i)
        allEnded = states[i]->finishStop(deadline, abandon[i]) && allEnded;
    return allEnded;
}

bool BackgroundThread::anyLeftBehind()
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return all.leftBehind;
}

void BackgroundThread::setEndDeadline(QDeadlineTimer deadline)
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.endBegun = true;
    all.endDeadline = deadline;
}
