#pragma once

#include <functional>
#include <memory>

class QObject;

// The way back from a background thread to the UI thread: a call posted to a reply
// address runs on the receiver's thread, as a queued call, while the receiver's reply
// box exists; once it is gone, calls are dropped. Addresses are copied into the work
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
