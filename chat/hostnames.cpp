#include "chat/hostnames.h"

#include "chat/cp936.h"

#include <QHash>
#include <QHostInfo>
#include <QObject>
#include <QSet>

namespace systemlookups {
namespace {

struct Lookups
{
    // Every answer is delivered here, and only then does Qt free what it holds for the
    // lookup: it frees nothing for a lookup that is aborted, or whose receiver has gone
    // before the answer. So no lookup is ever aborted and this receiver lives as long
    // as the program; an answer nobody wants any more is dropped on arrival.
    QObject receiver;
    QHash<int, std::function<void(const QHostInfo&)>> wanted;
    QSet<int> unanswered;
};

Lookups& lookups()
{
    static Lookups instance;
    return instance;
}

} // namespace

int lookUp(const QString& nameOrAddress, std::function<void(const QHostInfo&)> done)
{
    // The answer always comes from the event loop, after this call has returned and
    // its id has been noted.
    Lookups& all = lookups();
    const int id = QHostInfo::lookupHost(nameOrAddress, &all.receiver, [](const QHostInfo& info) {
        lookups().unanswered.remove(info.lookupId());
        if (const auto wanted = lookups().wanted.take(info.lookupId()))
            wanted(info);
    });
    all.unanswered.insert(id);
    all.wanted.insert(id, std::move(done));
    return id;
}

void abort(int id)
{
    // The lookup runs to its end all the same, and stays counted until it has.
    lookups().wanted.remove(id);
}

bool anyMayStillRun()
{
    return !lookups().unanswered.isEmpty();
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

SystemNameLookups::~SystemNameLookups()
{
    for (const int id : std::as_const(m_waiting))
        systemlookups::abort(id);
}

void SystemNameLookups::abort(int id)
{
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
    m_waiting.insert(id);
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
