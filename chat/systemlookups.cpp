#include "chat/systemlookups.h"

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
