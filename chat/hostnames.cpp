#include "chat/hostnames.h"

#include "chat/cp936.h"

#include <QHostInfo>
#include <QSet>

namespace systemlookups {
namespace {

QSet<int>& unanswered()
{
    static QSet<int> ids;
    return ids;
}

} // namespace

int lookUp(const QString& nameOrAddress, QObject* receiver, std::function<void(const QHostInfo&)> done)
{
    // The answer always comes from the event loop, after this call has returned and
    // its id has been noted.
    const int id =
        QHostInfo::lookupHost(nameOrAddress, receiver, [done = std::move(done)](const QHostInfo& info) {
            unanswered().remove(info.lookupId());
            done(info);
        });
    unanswered().insert(id);
    return id;
}

void abort(int id)
{
    // The id stays noted: the lookup may be running, and then it runs to its end.
    QHostInfo::abortHostLookup(id);
}

bool anyMayStillRun()
{
    return !unanswered().isEmpty();
}

} // namespace systemlookups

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

void SystemNameLookups::abort(int id)
{
    if (m_waiting.remove(id))
        systemlookups::abort(id);
}

int SystemNameLookups::start(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done)
{
    const int id = systemlookups::lookUp(nameOrAddress, &m_receiver, [this](const QHostInfo& info) {
        if (const auto waiting = m_waiting.take(info.lookupId()))
            waiting(info);
    });
    m_waiting.insert(id, std::move(done));
    return id;
}

bool isPlausibleHostName(const QString& name)
{
    QHostAddress literal;
    return !name.isEmpty() && !literal.setAddress(name);
}

QByteArray confirmedHostName(const QHostAddress& address, const QString& name,
                             const QList<QHostAddress>& resolved)
{
    if (!isPlausibleHostName(name))
        return {};
    for (const QHostAddress& candidate : resolved) {
        if (candidate.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return cp936::encode(name);
    }
    return {};
}
