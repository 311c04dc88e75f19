/*
 * Answers name lookups from tables through timers, so a callback never runs inside the call that
 * asked for it. reverse() and forward() log the request and give add() a closure, which answer()
 * runs once its timer fires. The table is read only then, so a test can still change it while a
 * lookup waits.
 */
#include "support/fakenames.h"

#include <QTimer>

int FakeNameLookups::reverse(const QHostAddress& address, std::function<void(const QString& name)> done)
{
    const QString key = address.toString();
    asked << QStringLiteral("reverse ") + key;
    return add(key, [this, key, done = std::move(done)] { done(reverseNames.value(key)); });
}

int FakeNameLookups::forward(const QString& name,
                             std::function<void(const QList<QHostAddress>& addresses)> done)
{
    asked << QStringLiteral("forward ") + name;
    return add(name, [this, name, done = std::move(done)] { done(forwardNames.value(name)); });
}

void FakeNameLookups::abort(int id)
{
    m_pending.remove(id);
}

void FakeNameLookups::release(const QString& key)
{
    m_held.remove(key);
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it->key == key)
            QTimer::singleShot(0, &m_context, [this, id = it.key()] { answer(id); });
    }
}

int FakeNameLookups::add(const QString& key, std::function<void()> answerWith)
{
    const int id = m_nextId++;
    m_pending.insert(id, {key, std::move(answerWith)});
    if (!m_held.contains(key) && delayMs >= 0)
        QTimer::singleShot(delayMs, &m_context, [this, id] { answer(id); });
    return id;
}

void FakeNameLookups::answer(int id)
{
    // An aborted or already answered id yields an empty Pending, so a late or second timer does
    // nothing. The entry is gone before its callback runs.
    if (const auto pending = m_pending.take(id); pending.answer)
        pending.answer();
}
