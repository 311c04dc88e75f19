#pragma once

#include "platform/screenreaderkeys.h"

#include <QApplication>

// Qt's application object, except that the keys the user presses reach the screen
// reader first, and the program after it, through ScreenReaderKeys: it sees each key
// before any of Qt's event filters does, Qt's bridge to screen readers among them.
class Application : public QApplication
{
public:
    // As QApplication's: `argc` and `argv` outlive the object.
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    ScreenReaderKeys m_screenReaderKeys{ScreenReaderKeys::accessibilityRegistry(), ScreenReaderKeys::kDeadline};
};
