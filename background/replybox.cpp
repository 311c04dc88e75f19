/*
 * Copied addresses share one mutex-guarded receiver pointer with their box, so clearing it once
 * silences them all.
 */
#include "background/replybox.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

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
    // Waits out a post under way on another thread; calls already queued still run if the receiver
    // lives on.
    const std::lock_guard lock(m_address.m_state->mutex);
    m_address.m_state->receiver = nullptr;
}
