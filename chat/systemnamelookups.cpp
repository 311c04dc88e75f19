/*
 * Turns the shared lookups' answers into a plain name or address list, empty on failure. Both
 * directions go through start(), which records the ids still awaited so that they can be cancelled
 * singly or all together on destruction.
 */
#include "chat/systemnamelookups.h"

#include "chat/systemlookups.h"

#include <QHostInfo>

int SystemNameLookups::reverse(const QHostAddress& address, std::function<void(const QString& name)> done)
{
    const QString text = address.toString();
    return start(text, [text, done = std::move(done)](const QHostInfo& info) {
        // Without a name Qt answers with the address itself; that is no name.
        done(info.error() != QHostInfo::NoError || info.hostName() == text ? QString() : info.hostName());
    });
}

int SystemNameLookups::forward(const QString& name,
                               std::function<void(const QList<QHostAddress>& addresses)> done)
{
    return start(name, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

SystemNameLookups::~SystemNameLookups()
{
    // The pending callbacks hold this object's pointer, so none may run after it has gone.
    for (const int id : std::as_const(m_waiting))
        systemlookups::abort(id);
}

void SystemNameLookups::abort(int id)
{
    // An id already answered or aborted is no longer in the set and is ignored.
    if (m_waiting.remove(id))
        systemlookups::abort(id);
}

int SystemNameLookups::start(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done)
{
    const int id =
        systemlookups::lookUp(nameOrAddress, [this, done = std::move(done)](const QHostInfo& info) {
            m_waiting.remove(info.lookupId());
            done(info);
        });
    // Inserting after the call is in time, since the answer never arrives inside lookUp().
    m_waiting.insert(id);
    return id;
}
