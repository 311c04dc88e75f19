#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// The program's one way of working off the UI thread.
//
// A part that waits on something outside the program (a daemon, a bus, a disk, a name
// server) does its waiting on a BackgroundThread of its own: a thread with an event
// loop, onto which the part moves the objects that do the work (adopt) and to which
// it posts calls (post). Results come back by queued signals of those objects, or
// through a ReplyAddress (background/replybox.h). The UI thread never waits for them.
//
// A thread ends with a deadline: stop() lets the work posted so far run, deletes the
// adopted objects on the thread (their destructors say goodbye to daemons and files),
// and waits for the thread until the deadline at most. A thread that is still busy
// then, stuck in a call that does not return, is left behind: an abandoned thread, never
// joined, never destroyed (as if detached). The program's end (its shutdown) stops every
// thread at once (stopAll) and ends the process without waiting when one was left behind
// (anyLeftBehind).
//
// A stop is claimed: whoever stops a thread first (its owner, the end, or whoever joins
// threads whose owners have gone) alone waits for it and deletes it, or leaves it
// behind; the others wait until that is settled. A thread made by work on another
// BackgroundThread belongs to the object that made it there, which stops it; the end
// does not reach into it behind its owner's back.
class BackgroundThread
{
public:
    struct State;

    // What the program's end (its shutdown) does with the thread's work.
    enum class AtEnd
    {
        // Let it finish, until the end's deadline: the last writes of a file, a
        // goodbye to a daemon.
        Finish,
        // Nobody wants it any more: a thread busy with it is left behind at once.
        Abandon,
    };

    // `name` shows in debuggers and in /proc. The thread starts with the first object
    // adopted or work posted: a part that is never used costs no thread.
    explicit BackgroundThread(const QString& name, AtEnd atEnd = AtEnd::Finish);
    // Stops the thread. Once the end has begun, waits for it until the end's deadline.
    // Before that it does not wait at all: the thread runs the work posted so far and
    // deletes what it adopted on its own, and is joined once it has ended, by the next
    // BackgroundThread made or destroyed, or by the end. Work posted must therefore
    // never reach its owner but through a ReplyAddress or an object it adopted.
    ~BackgroundThread();
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // Moves `object`, which has no parent, to the thread. It lives there from now on
    // and is deleted there when the thread stops, after the objects adopted later.
    void adopt(QObject* object);

    // Runs `work` on the thread after the work posted before. Returns at once, with
    // false when the work was dropped: the thread is stopping.
    bool post(std::function<void()> work);

    // `stopping` runs where the thread is asked to stop, at once, before the thread's
    // last work is posted: it may tell the work already posted to skip what is left.
    void whenStopping(std::function<void()> stopping);

    // Posts to the thread from any thread, for as long as the BackgroundThread exists:
    // work posted through an address once it is stopping or gone is dropped.
    class Address
    {
    public:
        bool post(std::function<void()> work) const;

    private:
        friend class BackgroundThread;
        std::weak_ptr<State> m_state;
    };
    Address address() const;

    // Whether work posted has not run to its end yet.
    bool busy() const;

    // Waits until the work posted so far has run, until `deadline` at most. Returns
    // whether it has.
    bool drain(QDeadlineTimer deadline);

    // Ends the thread once the work posted so far has run, and waits for it until
    // `deadline`. Returns whether it has ended; if not, it is left behind.
    bool stop(QDeadlineTimer deadline);

    // Runs `work` once on a thread of its own and waits for it until `deadline`, or until
    // `giveUp` (asked every few milliseconds, where given) says nobody wants it any more:
    // for what must be known before an event loop can run (before the application object
    // exists), where no BackgroundThread can work. Returns whether the work ran to its
    // end; if not, its thread is left behind. What the work writes must outlive the
    // call: share it.
    static bool runOnce(const QString& name, std::function<void()> work, QDeadlineTimer deadline,
                        const std::function<bool()>& giveUp = {});

    // Stops every thread there is, all at once, until `deadline`. Returns whether all
    // of them have ended.
    static bool stopAll(QDeadlineTimer deadline);
    // Whether a thread was left behind: the process must then end without waiting for
    // it (std::_Exit), as a normal exit could wait for it in a destructor for ever.
    static bool anyLeftBehind();
    // Where an end with a deadline has begun, that deadline: threads stopped from now on
    // wait until then.
    static void setEndDeadline(QDeadlineTimer deadline);

private:
    std::shared_ptr<State> m_state;
};
