#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

// Jobs that may wait on a file system, run one after another on a thread of their own:
// a slow disk or a network home directory that stops answering must never freeze the
// window. The thread starts with the first job; a queue that is never used costs
// nothing.
class BackgroundQueue
{
public:
    BackgroundQueue();
    // Jobs still queued run to their end afterwards; nobody waits for them here.
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    void post(std::function<void()> job);

    // Waits until every job posted so far has returned, for at most `timeout`.
    // Returns whether they have.
    bool waitForIdle(std::chrono::milliseconds timeout);

    // Whether a job of any queue, this one's gone or not, has not returned yet: one
    // that waits on a dead file system must not hold up the program's end.
    static bool anyBusy();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The way back from a background job to the UI thread: a call posted to a reply
// address runs on the receiver's thread, as a queued call, while the receiver's reply
// box exists; once it is gone, calls are dropped. Addresses are copied into the jobs
// and may be used from any thread.
class ReplyAddress
{
public:
    void post(std::function<void()> call) const;

private:
    friend class ReplyBox;
    struct State;
    std::shared_ptr<State> m_state;
};

class ReplyBox
{
public:
    // `receiver` outlives the box (the box is usually one of its members).
    explicit ReplyBox(QObject* receiver);
    ~ReplyBox();
    ReplyBox(const ReplyBox&) = delete;
    ReplyBox& operator=(const ReplyBox&) = delete;

    ReplyAddress address() const { return m_address; }

private:
    ReplyAddress m_address;
};
