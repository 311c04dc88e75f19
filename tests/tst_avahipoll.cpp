#include "discovery/avahipoll.h"

#include <QTest>
#include <avahi-common/timeval.h>
#include <fcntl.h>
#include <unistd.h>

// Avahi's main-loop interface as our Qt event loop serves it, driven the way Avahi's
// D-Bus glue drives it: watches on descriptors and timeouts on the wall clock, updated
// and freed from inside their own callbacks.
class TestAvahiPoll : public QObject
{
    Q_OBJECT

private slots:
    void watchReportsTheEventsItWaitsFor();
    void timeoutFiresOnceAndIsArmedAgainFromItsCallback();
    void freedFromItsOwnCallbackItIsNeverCalledAgain();
    void callbacksRunInsideTheGateAndNotOnceItIsClosed();
};

namespace {

struct Pipe
{
    Pipe()
    {
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    bool put() const { return ::write(fds[1], "x", 1) == 1; }
    void drain() const
    {
        char buffer[64];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }

    int fds[2];
};

// What the callbacks saw, and what they are to do.
struct Calls
{
    const AvahiPoll* api = nullptr;
    Pipe* pipe = nullptr;
    int count = 0;
    AvahiWatchEvent event = AvahiWatchEvent(0);
    AvahiWatchEvent eventsDuringCallback = AvahiWatchEvent(0);
    int rearmTimes = 0; // a timeout arms itself again this often
    bool freeInCallback = false;
    const AvahiPollGate* gate = nullptr;
    int insideDuringCallback = 0;
};

void onWatch(AvahiWatch* watch, int, AvahiWatchEvent event, void* userdata)
{
    auto* calls = static_cast<Calls*>(userdata);
    ++calls->count;
    if (calls->gate)
        calls->insideDuringCallback = calls->gate->inside;
    calls->event = event;
    calls->eventsDuringCallback = calls->api->watch_get_events(watch);
    if (calls->pipe)
        calls->pipe->drain();
    if (calls->freeInCallback)
        calls->api->watch_free(watch);
}

struct timeval inMs(int ms)
{
    struct timeval when;
    avahi_elapse_time(&when, unsigned(ms), 0);
    return when;
}

void onTimeout(AvahiTimeout* timeout, void* userdata)
{
    auto* calls = static_cast<Calls*>(userdata);
    ++calls->count;
    if (calls->gate)
        calls->insideDuringCallback = calls->gate->inside;
    if (calls->rearmTimes > 0) {
        --calls->rearmTimes;
        const struct timeval when = inMs(5);
        calls->api->timeout_update(timeout, &when);
    }
    if (calls->freeInCallback)
        calls->api->timeout_free(timeout);
}

// Lets the event loop run until a timeout set after everything else has fired: what
// was due before it has had its turn by then.
void settle(const AvahiPoll* api, int ms = 30)
{
    Calls sentinel;
    const struct timeval when = inMs(ms);
    AvahiTimeout* timeout = api->timeout_new(api, &when, onTimeout, &sentinel);
    QTRY_COMPARE(sentinel.count, 1);
    api->timeout_free(timeout);
}

} // namespace

void TestAvahiPoll::watchReportsTheEventsItWaitsFor()
{
    AvahiQtPoll poll;
    const AvahiPoll* api = poll.api();
    Pipe pipe;
    QVERIFY(pipe.readEnd() >= 0);

    Calls reading{api, &pipe};
    AvahiWatch* reader = api->watch_new(api, pipe.readEnd(), AVAHI_WATCH_IN, onWatch, &reading);
    Calls writing{api};
    AvahiWatch* writer = api->watch_new(api, pipe.writeEnd(), AVAHI_WATCH_OUT, onWatch, &writing);

    // A pipe with room is writable at once; its other end is readable once written to.
    QTRY_VERIFY(writing.count > 0);
    QCOMPARE(writing.event, AVAHI_WATCH_OUT);
    QCOMPARE(writing.eventsDuringCallback, AVAHI_WATCH_OUT);
    api->watch_update(writer, AvahiWatchEvent(0));
    QCOMPARE(reading.count, 0);
    QVERIFY(pipe.put());
    QTRY_COMPARE(reading.count, 1);
    QCOMPARE(reading.event, AVAHI_WATCH_IN);
    QCOMPARE(reading.eventsDuringCallback, AVAHI_WATCH_IN);
    // Outside a callback nothing is happening.
    QCOMPARE(api->watch_get_events(reader), AvahiWatchEvent(0));

    // A watch that waits for nothing is not called, whatever arrives.
    api->watch_update(reader, AvahiWatchEvent(0));
    const int writes = writing.count;
    QVERIFY(pipe.put());
    settle(api);
    QCOMPARE(reading.count, 1);
    QCOMPARE(writing.count, writes);

    // Waiting again, it reports what is still there.
    api->watch_update(reader, AVAHI_WATCH_IN);
    QTRY_COMPARE(reading.count, 2);

    api->watch_free(reader);
    api->watch_free(writer);
}

void TestAvahiPoll::timeoutFiresOnceAndIsArmedAgainFromItsCallback()
{
    AvahiQtPoll poll;
    const AvahiPoll* api = poll.api();

    Calls once{api};
    const struct timeval soon = inMs(5);
    AvahiTimeout* single = api->timeout_new(api, &soon, onTimeout, &once);
    Calls twice{api};
    twice.rearmTimes = 1;
    AvahiTimeout* repeated = api->timeout_new(api, &soon, onTimeout, &twice);
    // Without a time a timeout waits for nothing; a time in the past is due at once.
    Calls never{api};
    AvahiTimeout* disabled = api->timeout_new(api, nullptr, onTimeout, &never);
    Calls cancelled{api};
    AvahiTimeout* stopped = api->timeout_new(api, &soon, onTimeout, &cancelled);
    api->timeout_update(stopped, nullptr);

    settle(api);
    QCOMPARE(once.count, 1);
    QCOMPARE(twice.count, 2);
    QCOMPARE(never.count, 0);
    QCOMPARE(cancelled.count, 0);

    struct timeval past = inMs(0);
    avahi_timeval_add(&past, -1000000);
    api->timeout_update(disabled, &past);
    QTRY_COMPARE(never.count, 1);

    for (AvahiTimeout* timeout : {single, repeated, disabled, stopped})
        api->timeout_free(timeout);
}

void TestAvahiPoll::freedFromItsOwnCallbackItIsNeverCalledAgain()
{
    // Avahi's D-Bus glue frees the watch of a connection that has just hung up from
    // inside that watch's callback, and a timeout may end itself the same way.
    AvahiQtPoll poll;
    const AvahiPoll* api = poll.api();
    Pipe pipe;
    QVERIFY(pipe.readEnd() >= 0);

    Calls watched{api};
    watched.freeInCallback = true; // and leaves the byte unread: still readable
    api->watch_new(api, pipe.readEnd(), AVAHI_WATCH_IN, onWatch, &watched);
    Calls timed{api};
    timed.freeInCallback = true;
    timed.rearmTimes = 1; // armed again, then freed, in the same callback
    const struct timeval soon = inMs(5);
    api->timeout_new(api, &soon, onTimeout, &timed);

    QVERIFY(pipe.put());
    QTRY_COMPARE(watched.count, 1);
    QTRY_COMPARE(timed.count, 1);
    settle(api, 50);
    QCOMPARE(watched.count, 1);
    QCOMPARE(timed.count, 1);
    // A new watch on the same descriptor is one of its own.
    Calls again{api, &pipe};
    AvahiWatch* watch = api->watch_new(api, pipe.readEnd(), AVAHI_WATCH_IN, onWatch, &again);
    QTRY_COMPARE(again.count, 1);
    QCOMPARE(watched.count, 1);
    api->watch_free(watch);
}

// Another thread tells from the gate whether a callback (which may wait for the daemon)
// runs, and closes it to keep any more from starting.
void TestAvahiPoll::callbacksRunInsideTheGateAndNotOnceItIsClosed()
{
    AvahiPollGate gate;
    AvahiQtPoll poll(&gate);
    const AvahiPoll* api = poll.api();
    Pipe pipe;
    QVERIFY(pipe.readEnd() >= 0);

    Calls reading{api, &pipe};
    reading.gate = &gate;
    AvahiWatch* reader = api->watch_new(api, pipe.readEnd(), AVAHI_WATCH_IN, onWatch, &reading);
    Calls timing{api};
    timing.gate = &gate;
    const struct timeval soon = inMs(5);
    AvahiTimeout* timeout = api->timeout_new(api, &soon, onTimeout, &timing);

    QVERIFY(pipe.put());
    QTRY_COMPARE(reading.count, 1);
    QTRY_COMPARE(timing.count, 1);
    QCOMPARE(reading.insideDuringCallback, 1);
    QCOMPARE(timing.insideDuringCallback, 1);
    QCOMPARE(gate.inside.load(), 0);

    gate.closed = true;
    QVERIFY(pipe.put());
    api->timeout_update(timeout, &soon);
    AvahiQtPoll ungated; // its own timeout still runs
    settle(ungated.api());
    QCOMPARE(reading.count, 1);
    QCOMPARE(timing.count, 1);
    QVERIFY(!poll.run([] {}));
    QCOMPARE(gate.inside.load(), 0);

    api->watch_free(reader);
    api->timeout_free(timeout);
}

QTEST_GUILESS_MAIN(TestAvahiPoll)
#include "tst_avahipoll.moc"
