#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QKeyEvent;

// Who sees the keys before the program: on a desktop with a screen reader, the
// accessibility registry, which asks the screen reader whether a key is a command of
// its own.
class KeyListeners
{
public:
    virtual ~KeyListeners() = default;
    // Whether there is anyone to ask at this moment.
    virtual bool listening() = 0;
    // Asks whether the key is taken. `answer` runs later, from the event loop, at most
    // once; it may never run (no answer came).
    virtual void ask(const QKeyEvent& key, std::function<void(bool taken)> answer) = 0;
};

// Every key the user presses goes to the screen reader first, which keeps the keys of
// its own commands; the program gets the rest, each key once, in the order they were
// pressed, however late or out of order the answers come. A key whose answer has not
// come by the deadline goes to the program then: a screen reader that has hung costs
// the typist that wait, never the keys. A key is held for as long as a key before it is,
// so that none overtakes another.
//
// Qt's own bridge does this hand-over too, but pairs each answer with whichever key
// waits first: after one answer comes too late, later answers fall on later keys, and a
// key the screen reader took makes the program drop the next key the user typed. Keys
// go through here first, so Qt's bridge never sees one (it only hands on the keys that
// come straight from the window system).
class ScreenReaderKeys : public QObject
{
public:
    ScreenReaderKeys(std::unique_ptr<KeyListeners> listeners, std::chrono::milliseconds deadline,
                     QObject* parent = nullptr);
    ~ScreenReaderKeys() override;

    // Takes a key that the window system delivers to `receiver`. Returns false where it
    // should go on at once: nobody listens and no key is held.
    bool hold(QObject* receiver, const QKeyEvent& key);

    // The accessibility registry, reached through the connection of Qt's own bridge.
    static std::unique_ptr<KeyListeners> accessibilityRegistry();
    // How long the screen reader may take over a key. A busy machine makes Orca take a
    // few hundred milliseconds; longer than this, the user would notice the wait.
    static constexpr std::chrono::milliseconds kDeadline{1000};

private:
    enum class Fate
    {
        Waiting,
        Deliver,
        Drop
    };
    struct HeldKey
    {
        quint64 id;
        QPointer<QObject> receiver;
        std::unique_ptr<QKeyEvent> key;
        Fate fate;
    };

    void decide(quint64 id, Fate fate);
    void deliverDecided();

    std::unique_ptr<KeyListeners> m_listeners;
    std::chrono::milliseconds m_deadline;
    std::deque<HeldKey> m_held;
    quint64 m_lastId = 0;
};
