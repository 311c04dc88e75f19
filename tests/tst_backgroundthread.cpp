#include "background/backgroundthread.h"
#include "background/replybox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Work that waits until the test lets it go: a daemon that does not answer.
struct Gate
{
    // Guards open; entered is atomic instead, because the test reads it without the lock.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};

    // Sets entered before it blocks, so the test can tell that the task has begun. The predicate
    // covers spurious wake-ups and a release that came first.
    void wait()
    {
        entered = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    // The gate stays open from here on, so a task that arrives later passes straight through. It
    // wakes all waiters because two threads may wait at one gate.
    void release()
    {
        const std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// Notes on which thread it was made and destroyed.
class Worker : public QObject
{
public:
    explicit Worker(std::atomic<QThread*>* destroyedOn) : m_destroyedOn(destroyedOn) {}
    // Runs before QObject's destructor emits destroyed(), so the thread is noted by the time a
    // handler of that signal runs. The atomic pointed to must outlive the worker.
    ~Worker() override { *m_destroyedOn = QThread::currentThread(); }

private:
    std::atomic<QThread*>* m_destroyedOn;
};

} // namespace

class TestBackgroundThread : public QObject
{
    Q_OBJECT

private slots:
    void workRunsInOrderOffTheCallingThread();
    void stopRunsWhatWasPostedThenDeletesTheAdoptedThere();
    void workPostedOnceStoppingIsDropped();
    void aThreadNeverUsedCostsNothing();
    void itsOwnerGoesWithoutWaitingForIt();
    void aThreadStillFinishingIsNotLeftBehind();
    void aThreadGivesUpAnotherAsItEnds();
    void twoStoppersStopAThreadOnce_data();
    void twoStoppersStopAThreadOnce();
    // From here on, tests leave threads behind.
    void aStuckTaskDoesNotHoldTheStopBeyondItsDeadline_data();
    void aStuckTaskDoesNotHoldTheStopBeyondItsDeadline();
    void stopAllEndsTheRestWhileOneIsStuck();
    void stopAllDoesNotWaitForWorkNobodyWants();
    void stopAllLeavesANestedThreadToItsOwner();
};

void TestBackgroundThread::workRunsInOrderOffTheCallingThread()
{
    BackgroundThread thread(QStringLiteral("test"));
    QObject receiver;
    ReplyBox replies(&receiver);
    QStringList answers;
    QList<QThread*> ranOn;
    std::mutex mutex;
    for (const QString& text : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
        // text is copied because the loop's variable may be gone when the task runs.
        QVERIFY(thread.post([&, text, reply = replies.address()] {
            {
                const std::lock_guard lock(mutex);
                ranOn << QThread::currentThread();
            }
            reply.post([&answers, text] { answers << text; });
        }));
    }
    // Spins the event loop that delivers the replies. Each task notes its thread before it
    // replies, so three answers mean that ranOn is complete.
    QTRY_COMPARE(answers, (QStringList{"one", "two", "three"}));
    const std::lock_guard lock(mutex);
    QCOMPARE(ranOn.size(), 3);
    QVERIFY(ranOn[0] != QThread::currentThread());
    QCOMPARE(ranOn[1], ranOn[0]);
    QCOMPARE(ranOn[2], ranOn[0]);
}

void TestBackgroundThread::stopRunsWhatWasPostedThenDeletesTheAdoptedThere()
{
    std::atomic<QThread*> firstGoneOn{nullptr}, secondGoneOn{nullptr};
    std::atomic<QThread*> workRanOn{nullptr};
    // One counter numbers the three events as they happen: work 1, second 2, first 3.
    std::atomic<int> order{0}, workAt{0}, firstAt{0}, secondAt{0};
    BackgroundThread thread(QStringLiteral("test"));
    auto* first = new Worker(&firstGoneOn);
    auto* second = new Worker(&secondGoneOn);
    // Connected without a context object, so the lambda runs directly on the thread that deletes
    // the worker, at that moment.
    QObject::connect(first, &QObject::destroyed, [&] { firstAt = ++order; });
    QObject::connect(second, &QObject::destroyed, [&] { secondAt = ++order; });
    thread.adopt(first);
    thread.adopt(second);
    QVERIFY(thread.post([&] {
        workRanOn = QThread::currentThread();
        workAt = ++order;
    }));
    // The checks below read without retrying, so they rely on the work and the deletions being
    // over when stop() returns true.
    QVERIFY(thread.stop(QDeadlineTimer(10000)));
    QCOMPARE(workAt.load(), 1);
    // The latest adopted goes first: it may use those adopted before it.
    QCOMPARE(secondAt.load(), 2);
    QCOMPARE(firstAt.load(), 3);
    QCOMPARE(firstGoneOn.load(), workRanOn.load());
    QCOMPARE(secondGoneOn.load(), workRanOn.load());
    QVERIFY(!BackgroundThread::anyLeftBehind());
}

void TestBackgroundThread::workPostedOnceStoppingIsDropped()
{
    BackgroundThread thread(QStringLiteral("test"));
    // Taken before the stop, to show that an address handed out earlier is refused as well.
    const BackgroundThread::Address address = thread.address();
    std::atomic<int> ran{0};
    QVERIFY(address.post([&] { ++ran; }));
    QVERIFY(thread.stop(QDeadlineTimer(10000)));
    QVERIFY(!thread.post([&] { ++ran; }));
    QVERIFY(!address.post([&] { ++ran; }));
    QCOMPARE(ran.load(), 1);
    QVERIFY(thread.drain(QDeadlineTimer(0)));
}

void TestBackgroundThread::aThreadNeverUsedCostsNothing()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const qsizetype before = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    {
        BackgroundThread thread(QStringLiteral("idle"));
        // Not one more; a thread of an earlier test may still be leaving the system.
        QVERIFY(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() <= before);
    }
    // Threads of earlier tests may still be ending: they are waited for.
    QVERIFY(BackgroundThread::stopAll(QDeadlineTimer(10000)));
}

void TestBackgroundThread::itsOwnerGoesWithoutWaitingForIt()
{
    // The work can end only once the owner's thread has taken its question: an owner that
    // waited for the thread would wait in vain, and leave it behind.
    QObject asked;
    std::atomic<QThread*> adoptedGoneOn{nullptr};
    {
        BackgroundThread thread(QStringLiteral("asking"));
        thread.adopt(new Worker(&adoptedGoneOn));
        QVERIFY(thread.post([&asked] {
            QMetaObject::invokeMethod(&asked, [] {}, Qt::BlockingQueuedConnection);
        }));
    }
    QTRY_VERIFY(adoptedGoneOn.load());
    QVERIFY(adoptedGoneOn.load() != QThread::currentThread());
    QVERIFY(!BackgroundThread::anyLeftBehind());
    // Joined by whoever comes next, or by the end.
    QVERIFY(BackgroundThread::stopAll(QDeadlineTimer(10000)));
}

// An object whose deletion waits at the gate.
class HeldAtItsEnd : public QObject
{
public:
    explicit HeldAtItsEnd(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~HeldAtItsEnd() override { m_gate->wait(); }

private:
    std::shared_ptr<Gate> m_gate;
};

// Deleted last, it leaves an object to be deleted later: the thread deletes that one as it
// finishes, after its loop has ended, when Qt counts the thread as finished already.
class LeavesOneForLater : public QObject
{
public:
    explicit LeavesOneForLater(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~LeavesOneForLater() override { (new HeldAtItsEnd(m_gate))->deleteLater(); }

private:
    std::shared_ptr<Gate> m_gate;
};

// A thread that its owner gave up is joined by the next one made; one that is still
// finishing then is looked at again later, not taken for stuck.
void TestBackgroundThread::aThreadStillFinishingIsNotLeftBehind()
{
    const auto gate = std::make_shared<Gate>();
    {
        BackgroundThread given(QStringLiteral("given up"));
        given.adopt(new LeavesOneForLater(gate));
    }
    QTRY_VERIFY(gate->entered);
    {
        const BackgroundThread next(QStringLiteral("next")); // looks at the one given up
    }
    gate->release();
    QVERIFY(BackgroundThread::stopAll(QDeadlineTimer(10000)));
    QVERIFY(!BackgroundThread::anyLeftBehind());
}

// An object that a thread deleted as it ended had a thread of its own, which looks at the
// threads given up to join them: the one it runs on among them, which it cannot join.
void TestBackgroundThread::aThreadGivesUpAnotherAsItEnds()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("wait on itself")));
    struct Owner : QObject
    {
        std::unique_ptr<BackgroundThread> nested;
        ~Owner() override { nested.reset(); }
    };
    std::atomic<bool> ownerGone{false};
    const auto gate = std::make_shared<Gate>();
    {
        BackgroundThread outer(QStringLiteral("outer"));
        auto* owner = new Owner;
        QObject::connect(owner, &QObject::destroyed, [&ownerGone] { ownerGone = true; });
        outer.adopt(owner);
        QVERIFY(outer.post([owner] {
            owner->nested = std::make_unique<BackgroundThread>(QStringLiteral("nested"));
            owner->nested->post([] {});
        }));
        QVERIFY(outer.post([gate] { gate->wait(); })); // its end waits until outer is given up
    }
    gate->release();
    QTRY_VERIFY(ownerGone);
    QVERIFY(BackgroundThread::stopAll(QDeadlineTimer(10000)));
    QVERIFY(!BackgroundThread::anyLeftBehind());
}

void TestBackgroundThread::twoStoppersStopAThreadOnce_data()
{
    QTest::addColumn<bool>("secondIsTheEnd");
    QTest::newRow("its owner, and another thread") << false;
    QTest::newRow("its owner, and the end") << true;
}

// A stop deletes the thread once it has ended: two stoppers that both saw it end would
// delete it twice. Run many times, it shows in the sanitizer build at once.
void TestBackgroundThread::twoStoppersStopAThreadOnce()
{
    QFETCH(bool, secondIsTheEnd);
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> adoptedGone{0};
        QObject* adopted = new QObject;
        QObject::connect(adopted, &QObject::destroyed, [&adoptedGone] { ++adoptedGone; });
        BackgroundThread thread(QStringLiteral("stopped twice"));
        thread.adopt(adopted);
        QVERIFY(thread.post([] {}));
        std::atomic<bool> secondEnded{false};
        std::thread second([&] {
            secondEnded = secondIsTheEnd ? BackgroundThread::stopAll(QDeadlineTimer(10000))
                                         : thread.stop(QDeadlineTimer(10000));
        });
        const bool firstEnded = thread.stop(QDeadlineTimer(10000));
        second.join();
        QVERIFY(firstEnded);
        QVERIFY(secondEnded);
        QCOMPARE(adoptedGone.load(), 1);
    }
    QVERIFY(!BackgroundThread::anyLeftBehind());
}

void TestBackgroundThread::aStuckTaskDoesNotHoldTheStopBeyondItsDeadline_data()
{
    QTest::addColumn<BackgroundThread::AtEnd>("atEnd");
    QTest::addColumn<int>("deadlineMs");
    QTest::newRow("work to finish: waited for until the deadline") << BackgroundThread::AtEnd::Finish << 300;
    QTest::newRow("work to abandon: not waited for") << BackgroundThread::AtEnd::Abandon << 60000;
}

void TestBackgroundThread::aStuckTaskDoesNotHoldTheStopBeyondItsDeadline()
{
    QFETCH(BackgroundThread::AtEnd, atEnd);
    QFETCH(int, deadlineMs);
    // Shared: the stuck thread may still reach it once the test is over.
    const auto gate = std::make_shared<Gate>();
    std::atomic<QThread*> adoptedGoneOn{nullptr};
    {
        BackgroundThread thread(QStringLiteral("stuck"), atEnd);
        thread.adopt(new Worker(&adoptedGoneOn));
        // The task holds its own reference to the gate, which keeps it alive for a thread left
        // behind.
        QVERIFY(thread.post([gate] { gate->wait(); }));
        // Without this wait, the checks below would depend on how quickly the thread starts the
        // task.
        QTRY_VERIFY(gate->entered);
        QVERIFY(thread.busy());
        QVERIFY(!thread.drain(QDeadlineTimer(50)));

        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(!thread.stop(QDeadlineTimer(deadlineMs)));
        // Left behind: the stop returned although the task never did, and work that
        // nobody wants is not waited for at all (its deadline is far off).
        if (atEnd == BackgroundThread::AtEnd::Abandon)
            QVERIFY(stopping.elapsed() < deadlineMs);
        QVERIFY(BackgroundThread::anyLeftBehind());
        QVERIFY(!adoptedGoneOn.load());
    } // and its owner goes without waiting for it either
    // Once the task returns, the thread ends by itself and still deletes what it adopted.
    gate->release();
    // This wait also keeps adoptedGoneOn alive until the worker's destructor has written to it.
    QTRY_VERIFY(adoptedGoneOn.load());
}

void TestBackgroundThread::stopAllEndsTheRestWhileOneIsStuck()
{
    const auto gate = std::make_shared<Gate>();
    BackgroundThread stuck(QStringLiteral("stuck"));
    BackgroundThread idle(QStringLiteral("idle"));
    BackgroundThread lookup(QStringLiteral("lookup"), BackgroundThread::AtEnd::Abandon);
    std::atomic<bool> lastWorkRan{false};
    QVERIFY(stuck.post([gate] { gate->wait(); }));
    QVERIFY(lookup.post([gate] { gate->wait(); }));
    QVERIFY(idle.post([&] { lastWorkRan = true; }));
    QTRY_VERIFY(gate->entered);

    // False because of the tasks at the gate, yet the idle thread must have finished its work and
    // ended within the same call.
    QVERIFY(!BackgroundThread::stopAll(QDeadlineTimer(300)));
    QVERIFY(lastWorkRan);
    QVERIFY(!idle.busy());
    QVERIFY(idle.drain(QDeadlineTimer(0)));
    gate->release();
}

void TestBackgroundThread::stopAllDoesNotWaitForWorkNobodyWants()
{
    const auto gate = std::make_shared<Gate>();
    BackgroundThread lookup(QStringLiteral("lookup"), BackgroundThread::AtEnd::Abandon);
    QVERIFY(lookup.post([gate] { gate->wait(); }));
    QTRY_VERIFY(gate->entered);
    // Should the end wait for the lookup after all, this lets it go long before the
    // deadline, and the lookup ends in time.
    std::thread letGo([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
        gate->open = true;
        gate->opened.notify_all();
    });
    const bool allEnded = BackgroundThread::stopAll(QDeadlineTimer(60000));
    gate->release();
    letGo.join();
    QVERIFY(!allEnded);
}

void TestBackgroundThread::stopAllLeavesANestedThreadToItsOwner()
{
    // An object on one thread that has a thread of its own, as the connection check has
    // for its name lookups, and stops it when it goes.
    struct Owner : QObject
    {
        std::unique_ptr<BackgroundThread> nested;
        ~Owner() override { nested.reset(); }
    };
    const auto gate = std::make_shared<Gate>();
    std::atomic<QThread*> nestedStoppedOn{nullptr};
    std::atomic<QThread*> ownerThread{nullptr};
    BackgroundThread outer(QStringLiteral("outer"));
    auto* owner = new Owner;
    outer.adopt(owner);
    QVERIFY(outer.post([owner, &nestedStoppedOn, &ownerThread] {
        ownerThread = QThread::currentThread();
        owner->nested = std::make_unique<BackgroundThread>(QStringLiteral("nested"));
        owner->nested->whenStopping([&nestedStoppedOn] { nestedStoppedOn = QThread::currentThread(); });
        owner->nested->post([] {});
    }));
    QVERIFY(outer.post([gate] { gate->wait(); }));
    QTRY_VERIFY(gate->entered);

    // The owner is stuck: the end leaves its thread behind, and the nested thread with it.
    QVERIFY(!BackgroundThread::stopAll(QDeadlineTimer(100)));
    QVERIFY(!nestedStoppedOn.load());
    // Once the owner goes, it stops the nested thread itself.
    gate->release();
    QTRY_VERIFY(nestedStoppedOn.load());
    QCOMPARE(nestedStoppedOn.load(), ownerThread.load());
}

QTEST_GUILESS_MAIN(TestBackgroundThread)

#include "tst_backgroundthread.moc"
