#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

// Asks the desktop to draw the user's eye to a window that is not the active one (the
// task bar entry is highlighted, the frame flashes) until the user activates it.
//
// On X11 this sets both the ICCCM urgency hint, which many task bars read, and the
// window manager's demands-attention state, without ever waiting for the X server
// (platform/attention_unix.cpp). Qt's own QApplication::alert (Qt 6.4) asks only for the
// latter, and under openbox not even that for every window. Elsewhere it is
// QApplication::alert: on Windows, the task bar button flashes (FlashWindowEx) and stays
// highlighted until the window is activated.
class WindowAttention : public QObject
{
public:
    // Lives as long as the window, as its child.
    explicit WindowAttention(QWidget* window);
    ~WindowAttention() override;

    // The platform's own way of asking, where it has one beyond QApplication::alert.
    class Native
    {
    public:
        virtual ~Native() = default;
        // Sets or clears the request; `wanted`, asked when it is made, tells which.
        virtual void update(QWidget& window, std::function<bool()> wanted) = 0;
        // Null where QApplication::alert is the platform's way.
        static std::unique_ptr<Native> make(QObject* parent);
    };

    // Does nothing while the window is the active window or hidden.
    void request();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear();
    // Sets or clears the request as m_requested says, where this class does it itself.
    bool update();

    QPointer<QWidget> m_window;
    bool m_requested = false;
    std::unique_ptr<Native> m_native;
};
