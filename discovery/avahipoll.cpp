#include "discovery/avahipoll.h"

#include "background/retirelater.h"

#include <QSocketNotifier>
#include <QTimer>
#include <avahi-common/timeval.h>
#include <limits>

// Avahi declares these two types and leaves their definition to the poll's provider.

struct AvahiWatch
{
    AvahiQtPoll* poll;
    int fd;
    AvahiWatchEvent wanted;
    AvahiWatchCallback callback;
    void* userdata;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
    AvahiWatchEvent happened = AvahiWatchEvent(0); // while the callback runs
    int dispatching = 0;                           // callbacks of this watch running
    bool freed = false;
};

struct AvahiTimeout
{
    QTimer* timer;
    AvahiTimeoutCallback callback;
    void* userdata;
    int dispatching = 0;
    bool freed = false;
};

namespace {

AvahiQtPoll* owner(const AvahiPoll* api)
{
    return static_cast<AvahiQtPoll*>(api->userdata);
}

void destroyWatch(AvahiWatch* w)
{
    retireLater(w->readable);
    retireLater(w->writable);
    delete w;
}

void dispatchWatch(AvahiWatch* w, AvahiWatchEvent event)
{
    if (w->freed || !(w->wanted & event))
        return;
    const AvahiWatchEvent outer = w->happened;
    w->happened = event;
    ++w->dispatching;
    w->poll->run([&] { w->callback(w, w->fd, event, w->userdata); });
    --w->dispatching;
    w->happened = outer;
    if (w->freed && !w->dispatching)
        destroyWatch(w);
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event)
{
    w->wanted = event;
    // Errors and hang-ups are reported by the system with any interest in reading,
    // and Qt delivers them as readability.
    w->readable->setEnabled(event & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP));
    w->writable->setEnabled(event & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata)
{
    AvahiQtPoll* poll = owner(api);
    auto* w = new AvahiWatch{poll, fd, event, callback, userdata};
    w->readable = new QSocketNotifier(fd, QSocketNotifier::Read, poll);
    w->writable = new QSocketNotifier(fd, QSocketNotifier::Write, poll);
    // A readable descriptor may also be one with an error or a hang-up: Avahi's D-Bus
    // glue reads it either way and finds out.
    QObject::connect(w->readable, &QSocketNotifier::activated, poll, [w] {
        dispatchWatch(w, AvahiWatchEvent(w->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)));
    });
    QObject::connect(w->writable, &QSocketNotifier::activated, poll,
                     [w] { dispatchWatch(w, AVAHI_WATCH_OUT); });
    watchUpdate(w, event);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w)
{
    return w->happened;
}

void watchFree(AvahiWatch* w)
{
    w->readable->setEnabled(false);
    w->writable->setEnabled(false);
    if (w->dispatching)
        w->freed = true;
    else
        destroyWatch(w);
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv)
{
    if (!tv) {
        t->timer->stop();
        return;
    }
    // tv is a moment on the wall clock; avahi_age is how long ago it was.
    const AvahiUsec ahead = -avahi_age(tv);
    t->timer->start(ahead <= 0 ? 0
                               : int(qMin<AvahiUsec>((ahead + 999) / 1000, std::numeric_limits<int>::max())));
}

void destroyTimeout(AvahiTimeout* t)
{
    retireLater(t->timer);
    delete t;
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata)
{
    AvahiQtPoll* poll = owner(api);
    auto* t = new AvahiTimeout{new QTimer(poll), callback, userdata};
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer, &QTimer::timeout, poll, [poll, t] {
        if (t->freed)
            return;
        ++t->dispatching;
        poll->run([t] { t->callback(t, t->userdata); });
        --t->dispatching;
        if (t->freed && !t->dispatching)
            destroyTimeout(t);
    });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t)
{
    t->timer->stop();
    if (t->dispatching)
        t->freed = true;
    else
        destroyTimeout(t);
}

} // namespace

AvahiQtPoll::AvahiQtPoll(AvahiPollGate* gate, QObject* parent)
    : QObject(parent), m_api{this,      watchNew,   watchUpdate,   watchGetEvents,
                             watchFree, timeoutNew, timeoutUpdate, timeoutFree},
      m_gate(gate)
{
}

AvahiQtPoll::~AvahiQtPoll() = default;
