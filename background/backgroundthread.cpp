#include "background/backgroundthread.h"

#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The system threads behind BackgroundThreads, so that a thread can tell whether it was
// made by one (see State::nested).
class WorkerThread final : public QThread
{
};

// What every thread's state and the program's end share. Made once and never
// destroyed: threads left behind may still reach it while the process ends.
struct Registry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<BackgroundThread::State>> live;
    // Threads whose owner has gone while they were still ending: kept here until someone
    // joins them (a later thread's start or stop, or the end), so that nobody waits for them.
    std::vector<std::shared_ptr<BackgroundThread::State>> retired;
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

// Waits on `condition` until `done` holds or `deadline` has passed. Returns `done`.
template <typename Done>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, QDeadlineTimer deadline,
               Done done)
{
    if (deadline.isForever()) {
        condition.wait(lock, done);
        return true;
    }
    return condition.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), done);
}

// The end's deadline once the end has begun.
std::optional<QDeadlineTimer> endDeadline()
{
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return all.endBegun ? std::optional(all.endDeadline) : std::nullopt;
}

} // namespace

struct BackgroundThread::State : std::enable_shared_from_this<BackgroundThread::State>
{
    State(const QString& threadName, AtEnd end)
        : name(threadName), atEnd(end), nested(dynamic_cast<WorkerThread*>(QThread::currentThread()) != nullptr)
    {
    }

    enum class Phase
    {
        NotStarted,
        Running,
        Stopping,   // the last work has been posted
        Joining,    // one stopper has claimed the thread and waits for it to end
        Ended,      // the thread has ended and its QThread is deleted
        LeftBehind, // abandoned: still busy at its deadline, never joined nor deleted
    };

    const QString name;
    const AtEnd atEnd;
    // Made by the work of another BackgroundThread. Its owner lives there and stops it
    // there; the program's end reaches it through that owner only, never behind its back.
    const bool nested;

    // Set once when the thread starts, deleted once by the stopper that has claimed it.
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on the thread: posted work runs in its name
    // Used by the side that owns the thread.
    std::vector<QObject*> adopted;
    std::function<void()> stopping;

    mutable std::mutex mutex;
    std::condition_variable ran;     // a piece of work has run
    std::condition_variable settled; // the phase has become Ended or LeftBehind
    Phase phase = Phase::NotStarted;
    bool retired = false; // its owner has gone
    quint64 posted = 0;   // pieces of work posted so far
    quint64 finished = 0; // and run to their end

    // Starts the thread if it has not started. Returns whether it runs. Called with
    // the mutex held.
    bool ensureStarted()
    {
        if (phase == Phase::NotStarted) {
            phase = Phase::Running;
            thread = new WorkerThread;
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
        std::function<void()> tell;
        {
            const std::lock_guard lock(mutex);
            if (phase == Phase::NotStarted)
                phase = Phase::Ended;
            if (phase != Phase::Running)
                return;
            phase = Phase::Stopping;
            objects = std::exchange(adopted, {});
            tell = std::exchange(stopping, nullptr);
        }
        if (tell)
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

    // Waits for the thread to end after beginStop(), until `deadline`, or not at all when
    // `abandon`. Returns whether it has ended.
    //
    // Several may stop one thread at once: its owner, the end, the one who cleans up after
    // owners that have gone. The first claims the thread (Joining) and alone waits for it
    // and deletes it, or leaves it behind; the others wait until it has settled which (or
    // until it gives the thread back: see reapIfEnded).
    bool finishStop(QDeadlineTimer deadline, bool abandon)
    {
        std::unique_lock lock(mutex);
        // Another stopper's claim: it settles the thread's fate, or gives it back.
        if (!waitUntil(settled, lock, deadline, [this] { return phase != Phase::Joining; }))
            return false;
        if (phase != Phase::Stopping)
            return phase == Phase::Ended;
        QThread* const leftBehind = thread;
        const bool ended = join(lock, deadline, abandon, Phase::LeftBehind);
        if (!ended) {
            Registry& all = registry();
            const std::lock_guard registryLock(all.mutex);
            all.leftBehind = true;
            all.abandoned.push_back(leftBehind);
        }
        return ended;
    }

    // Work that nobody wants any more is not waited for.
    bool abandonsWork() const { return atEnd == AtEnd::Abandon && busy(); }

    bool stop(QDeadlineTimer deadline)
    {
        const bool abandon = abandonsWork();
        beginStop();
        return finishStop(deadline, abandon);
    }

    // Whether the thread has ended on its own, without waiting for it. Ends the stop of a
    // retired thread if so; one still running is given back, to be looked at again later.
    // (QThread::isFinished() says so already while the thread is still finishing.)
    bool reapIfEnded()
    {
        std::unique_lock lock(mutex);
        if (phase != Phase::Stopping)
            return phase == Phase::Ended || phase == Phase::LeftBehind;
        // Its own last work (deleting what it adopted) may make and give up threads too:
        // it is joined by someone else, later.
        if (thread == QThread::currentThread())
            return false;
        return join(lock, QDeadlineTimer(0), false, Phase::Stopping);
    }

    // The claimed stop, from a thread in Stopping with `lock` held: waits for the thread
    // until `deadline` (not at all where its work is abandoned) with the lock released,
    // deletes it and its context once it has ended, and settles the phase, Ended or
    // `otherwise`, for the stoppers that wait on the claim. Returns with the lock released.
    bool join(std::unique_lock<std::mutex>& lock, QDeadlineTimer deadline, bool abandon, Phase otherwise)
    {
        phase = Phase::Joining;
        lock.unlock();
        const bool ended = !abandon && thread->wait(deadline);
        if (ended) {
            delete context; // its thread has ended: nothing runs there any more
            delete thread;
        }
        lock.lock();
        if (ended) {
            context = nullptr;
            thread = nullptr;
        }
        phase = ended ? Phase::Ended : otherwise;
        lock.unlock();
        settled.notify_all();
        return ended;
    }
};

namespace {

// Joins the retired threads that have ended meanwhile; the others stay for later.
void reapRetired()
{
    std::vector<std::shared_ptr<BackgroundThread::State>> retired;
    {
        Registry& all = registry();
        const std::lock_guard lock(all.mutex);
        retired.swap(all.retired);
    }
    std::erase_if(retired, [](const std::shared_ptr<BackgroundThread::State>& state) { return state->reapIfEnded(); });
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.retired.insert(all.retired.end(), retired.begin(), retired.end());
}

} // namespace

BackgroundThread::BackgroundThread(const QString& name, AtEnd atEnd)
    : m_state(std::make_shared<State>(name, atEnd))
{
    reapRetired();
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::erase_if(all.live, [](const std::weak_ptr<State>& state) { return state.expired(); });
    all.live.push_back(m_state);
}

BackgroundThread::~BackgroundThread()
{
    if (const std::optional<QDeadlineTimer> deadline = endDeadline()) {
        // The end waits for every thread anyway, until its deadline.
        m_state->stop(*deadline);
        return;
    }
    // Nobody else waits for a thread either: it ends on its own once its work has run,
    // and whoever comes next joins it.
    reapRetired();
    m_state->beginStop();
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->retired = true;
    }
    if (m_state->reapIfEnded())
        return;
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.retired.push_back(m_state);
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
    return waitUntil(state.ran, lock, deadline, [&] { return state.finished >= target; });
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
    // A thread made on another one is its owner's to stop, for as long as it has one.
    std::erase_if(states, [](const std::shared_ptr<State>& state) {
        const std::lock_guard lock(state->mutex);
        return state->nested && !state->retired;
    });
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

bool BackgroundThread::runOnce(const QString& name, std::function<void()> work, QDeadlineTimer deadline,
                               const std::function<bool()>& giveUp)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable ran;
        bool ranToItsEnd = false;
    };
    const auto done = std::make_shared<Done>();
    QThread* const thread = QThread::create([done, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vexlo-chat: background work failed: %s\n", error.what());
        }
        const std::lock_guard lock(done->mutex);
        done->ranToItsEnd = true;
        done->ran.notify_all();
    });
    thread->setObjectName(name);
    thread->start();

    std::unique_lock lock(done->mutex);
    const auto ranToItsEnd = [&] { return done->ranToItsEnd; };
    // Where someone may give up, they are asked between slices of the wait; the work's
    // end wakes it at once.
    const std::chrono::milliseconds slice = giveUp ? std::chrono::milliseconds(20) : std::chrono::hours(1);
    while (!ranToItsEnd() && !deadline.hasExpired() && !(giveUp && giveUp())) {
        const auto wait = deadline.isForever() ? slice : std::min(slice, std::chrono::milliseconds(deadline.remainingTime()));
        done->ran.wait_for(lock, wait, ranToItsEnd);
    }
    if (ranToItsEnd()) {
        lock.unlock();
        thread->wait();
        delete thread;
        return true;
    }
    Registry& all = registry();
    const std::lock_guard registryLock(all.mutex);
    all.leftBehind = true;
    all.abandoned.push_back(thread);
    return false;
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
