#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>

class QString;
class QWidget;

// Says a text through assistive technology (a screen reader) at once, whichever control
// has the focus, without moving the focus. Texts said one after another are kept apart,
// so that a screen reader, which queues its speech, says each of them in order.
//
// Nothing is done while no assistive technology follows the program.
class Announcer : public QObject
{
    Q_OBJECT

public:
    // A screen reader names the window as the source of what is said.
    explicit Announcer(QWidget& window);
    ~Announcer() override;

    void announce(const QString& text);

    // How long a text stays readable after it was said, and how many stay at most.
    static constexpr int kReadableMs = 60'000;
    static constexpr std::size_t kMostReadable = 1000;

private:
    void dropExpired();

    QWidget& m_window;
    // Where Qt has no announcement event, each text is shown as a notification object of
    // its own, which the screen reader reads when it comes to it: after a burst, that
    // may be a while later.
    struct Shown
    {
        qint64 expiresMs;
        QObject* notification;
    };
    std::deque<Shown> m_shown;
    QElapsedTimer m_clock;
    QTimer m_expiry;
};
