#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

// Asks the desktop to draw the user's eye to a window that is not the active one (the
// task bar entry is highlighted, the frame flashes) until the user activates it.
//
// On X11 this sets both the ICCCM urgency hint, which many task bars read, and the
// window manager's demands-attention state, without ever waiting for the X server. Qt's
// own QApplication::alert (Qt 6.4) asks only for the latter, and under openbox not even
// that for every window. Other platforms get QApplication::alert.
class WindowAttention : public QObject
{
public:
    // Lives as long as the window, as its child.
    explicit WindowAttention(QWidget* window);
    ~WindowAttention() override;

    // Does nothing while the window is the active window or hidden.
    void request();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class X11;

    void clear();
    // Sets or clears the request as m_requested says, where this class does it itself.
    bool update();

    QPointer<QWidget> m_window;
    bool m_requested = false;
    std::unique_ptr<X11> m_x11;
};
