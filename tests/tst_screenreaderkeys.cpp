/*
 * Plays a screen reader against ScreenReaderKeys and checks which keys reach their object, in what
 * order and with which details. A Fixture ties the parts together: hold() is given a key and its
 * receiver and puts a question to the FakeReader, which stores it until the test calls the answer
 * with true (taken) or false (left). Keys that are left land in a KeyTarget, which records them.
 * The tests steer the outcome through the order of the answers, the reader's presence and the
 * deadline given to the fixture.
 */
#include "platform/screenreaderkeys.h"

#include <QKeyEvent>
#include <QTest>
#include <utility>
#include <vector>

// The keys a screen reader sees first: the program gets every key it leaves, once, in
// the order pressed, whatever the answers' order and timing; a key it takes is gone.
class TestScreenReaderKeys : public QObject
{
    Q_OBJECT

private slots:
    void keysArriveInTheOrderPressed_data();
    void keysArriveInTheOrderPressed();
    void aKeyUnansweredGoesOnAtTheDeadlineAndALateAnswerChangesNothing();
    void keysGoOnAtOnceWhileNobodyListensButNeverOvertake();
    void aKeyForAnObjectGoneIsDropped();
    void aKeyArrivesWhole();
};

namespace {

// A fake screen reader, as the test plays it: it answers when and how the test says.
class FakeReader : public KeyListeners
{
public:
    bool listening() override { return present; }
    void ask(const QKeyEvent& key, std::function<void(bool)> answer) override
    {
        // The key comes by reference, so its text is copied out and the callback moved in; the
        // test can then answer long after ask() has returned. The index in asked is the order of
        // asking.
        asked.push_back({key.text(), std::move(answer)});
    }

    struct Question
    {
        QString text;
        std::function<void(bool)> answer;
    };
    bool present = true;
    std::vector<Question> asked;
};

// Where the keys land: the text of every key pressed, and each key's details.
class KeyTarget : public QObject
{
public:
    bool event(QEvent* event) override
    {
        // Releases are counted and passed on, leaving typed and last alone, so a release that
        // follows a press does not overwrite the press's details.
        if (event->type() == QEvent::KeyRelease)
            ++releases;
        if (event->type() != QEvent::KeyPress)
            return QObject::event(event);
        const auto* key = static_cast<QKeyEvent*>(event);
        typed += key->text();
        last = {key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->nativeScanCode(),
                key->nativeVirtualKey(), key->nativeModifiers(), key->spontaneous()};
        return true;
    }

    struct Details
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat = false;
        quint32 scanCode = 0;
        quint32 virtualKey = 0;
        quint32 nativeModifiers = 0;
        // Starts as true although a key passed on is expected to say false, so a target that
        // received nothing cannot match.
        bool spontaneous = true;
        bool operator==(const Details&) const = default;
    };
    QString typed;
    int releases = 0;
    Details last;
};

// A press of a lower-case letter. Qt numbers Key_A to Key_Z in sequence, so 'c' gives Key_A + 2,
// which is Key_C.
QKeyEvent press(QChar character)
{
    return QKeyEvent(QEvent::KeyPress, Qt::Key_A + (character.toLatin1() - 'a'), Qt::NoModifier,
                     QString(character));
}

// The reader is owned by keys; the raw pointer is there for the test to reach it. It must be
// declared before keys, because members are initialised in declaration order and the initialiser
// of keys reads it. The default of 60 seconds keeps the deadline out of tests that do not set
// their own.
struct Fixture
{
    explicit Fixture(std::chrono::milliseconds deadline = std::chrono::seconds(60))
        : reader(new FakeReader), keys(std::unique_ptr<KeyListeners>(reader), deadline)
    {
    }

    // QVERIFY returns from this function only, so after a refused key the calling test still runs
    // on.
    void type(const QString& text, QObject* receiver = nullptr)
    {
        for (const QChar character : text)
            QVERIFY(keys.hold(receiver ? receiver : &target, press(character)));
    }

    FakeReader* reader;
    ScreenReaderKeys keys;
    KeyTarget target;
};

} // namespace

void TestScreenReaderKeys::keysArriveInTheOrderPressed_data()
{
    QTest::addColumn<QString>("typed");
    // The keys in the order the reader answers for them, and which of them it takes.
    QTest::addColumn<QList<int>>("answerOrder");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QString>("arrived");

    QTest::newRow("answered in order") << "abc" << QList<int>{0, 1, 2} << "" << "abc";
    QTest::newRow("answered last first") << "abc" << QList<int>{2, 1, 0} << "" << "abc";
    QTest::newRow("one taken") << "abc" << QList<int>{0, 1, 2} << "b" << "ac";
    // d is answered and waits, b is taken, then the answer for a lets a go while c holds d back;
    // the answer for c releases both, giving "acd".
    QTest::newRow("one taken, answered out of order") << "abcd" << QList<int>{3, 1, 0, 2} << "b" << "acd";
    QTest::newRow("the first taken, answered last") << "abc" << QList<int>{1, 2, 0} << "a" << "bc";
}

void TestScreenReaderKeys::keysArriveInTheOrderPressed()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, answerOrder);
    QFETCH(QString, taken);
    QFETCH(QString, arrived);

    Fixture fixture;
    fixture.type(typed);
    QCOMPARE(fixture.reader->asked.size(), std::size_t(typed.size()));
    for (const int index : answerOrder) {
        // Nothing goes before the first key pressed is answered.
        if (index != 0 && fixture.reader->asked.front().answer)
            QCOMPARE(fixture.target.typed, QString());
        FakeReader::Question& question = fixture.reader->asked.at(index);
        QCOMPARE(question.text, typed.mid(index, 1));
        // Emptying the stored callback marks the question as answered, which the check on
        // asked.front() relies on. With the order 2, 1, 0 nothing has arrived after the first two
        // answers, and the third lets all three keys go.
        std::exchange(question.answer, nullptr)(taken.contains(question.text));
    }
    QCOMPARE(fixture.target.typed, arrived);
}

void TestScreenReaderKeys::aKeyUnansweredGoesOnAtTheDeadlineAndALateAnswerChangesNothing()
{
    Fixture fixture(std::chrono::milliseconds(50));
    fixture.type("ab");
    // The second key is settled but has to wait behind the first, until the first one's 50
    // milliseconds run out and both go on.
    fixture.reader->asked.at(1).answer(false);
    QCOMPARE(fixture.target.typed, QString());
    QTRY_COMPARE(fixture.target.typed, QStringLiteral("ab"));

    // The reader wanted the first key after all, too late: that takes no other key.
    fixture.type("c");
    // If this late answer were applied to the key now waiting, c would be lost and the text would
    // stay "ab".
    fixture.reader->asked.at(0).answer(true);
    fixture.reader->asked.at(2).answer(false);
    QCOMPARE(fixture.target.typed, QStringLiteral("abc"));
}

void TestScreenReaderKeys::keysGoOnAtOnceWhileNobodyListensButNeverOvertake()
{
    Fixture fixture;
    fixture.reader->present = false;
    // With nobody listening and no key waiting, hold() returns false and does not deliver the key
    // itself, which is why a is absent from the text compared at the end.
    QVERIFY(!fixture.keys.hold(&fixture.target, press(u'a')));

    fixture.reader->present = true;
    fixture.type("b");
    fixture.reader->present = false;
    // The reader has gone, yet c is accepted because b still waits ahead of it. No question is
    // asked for c, and the answer for b releases both.
    fixture.type("c");
    QCOMPARE(fixture.reader->asked.size(), std::size_t(1));
    QCOMPARE(fixture.target.typed, QString());
    fixture.reader->asked.at(0).answer(false);
    QCOMPARE(fixture.target.typed, QStringLiteral("bc"));
}

void TestScreenReaderKeys::aKeyForAnObjectGoneIsDropped()
{
    Fixture fixture;
    auto gone = std::make_unique<KeyTarget>();
    fixture.type("a", gone.get());
    fixture.type("b");
    // The receiver dies while its key is held; the answer must neither reach the dead object nor
    // block b behind it.
    gone.reset();
    fixture.reader->asked.at(0).answer(false);
    fixture.reader->asked.at(1).answer(false);
    QCOMPARE(fixture.target.typed, QStringLiteral("b"));
}

void TestScreenReaderKeys::aKeyArrivesWhole()
{
    Fixture fixture;
    // The values differ from the defaults in Details, so a detail lost on the way shows up in the
    // comparison.
    const QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier | Qt::KeypadModifier, 38, 65, 1,
                        QStringLiteral("A"), true);
    QVERIFY(fixture.keys.hold(&fixture.target, key));
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, 38, 65, 1, QStringLiteral("A"));
    QVERIFY(fixture.keys.hold(&fixture.target, release));
    // The release is answered first but was pressed on second, so it waits for the answer to the
    // press.
    fixture.reader->asked.at(1).answer(false);
    fixture.reader->asked.at(0).answer(false);
    const KeyTarget::Details expected{Qt::Key_A, Qt::ShiftModifier | Qt::KeypadModifier, QStringLiteral("A"), true,
                                      38, 65, 1, false};
    QCOMPARE(fixture.target.last, expected);
    QCOMPARE(fixture.target.releases, 1);
}

QTEST_MAIN(TestScreenReaderKeys)
#include "tst_screenreaderkeys.moc"
