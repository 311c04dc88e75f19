#include "platform/screenreaderkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

ScreenReaderKeys::ScreenReaderKeys(std::unique_ptr<KeyListeners> listeners, std::chrono::milliseconds deadline,
                                   QObject* parent)
    : QObject(parent), m_listeners(std::move(listeners)), m_deadline(deadline)
{
}

ScreenReaderKeys::~ScreenReaderKeys() = default;

bool ScreenReaderKeys::hold(QObject* receiver, const QKeyEvent& key)
{
    const bool ask = m_listeners->listening();
    if (!ask && m_held.empty())
        return false;
    const quint64 id = ++m_lastId;
    // A key nobody is asked about still waits for the keys before it.
    m_held.push_back({id, receiver, std::unique_ptr<QKeyEvent>(key.clone()), ask ? Fate::Waiting : Fate::Deliver});
    if (ask) {
        m_listeners->ask(key, [self = QPointer<ScreenReaderKeys>(this), id](bool taken) {
            if (self)
                self->decide(id, taken ? Fate::Drop : Fate::Deliver);
        });
        QTimer::singleShot(m_deadline, this, [this, id] { decide(id, Fate::Deliver); });
    }
    return true;
}

void ScreenReaderKeys::decide(quint64 id, Fate fate)
{
    const auto held =
        std::find_if(m_held.begin(), m_held.end(), [id](const HeldKey& key) { return key.id == id; });
    // Decided already: an answer after the deadline, or the deadline after the answer.
    if (held == m_held.end() || held->fate != Fate::Waiting)
        return;
    held->fate = fate;
    deliverDecided();
}

void ScreenReaderKeys::deliverDecided()
{
    // Taken off the queue before it is delivered: delivering it may run a nested event
    // loop (a menu, a dialog) in which further answers come and deliver the keys after it.
    while (!m_held.empty() && m_held.front().fate != Fate::Waiting) {
        const HeldKey key = std::move(m_held.front());
        m_held.pop_front();
        // A window closed meanwhile takes no more keys.
        if (key.fate == Fate::Deliver && key.receiver)
            QCoreApplication::sendEvent(key.receiver, key.key.get());
    }
}
