#pragma once

#include "chat/errors.h"

#include <QString>
#include <utility>

// What the chat needs of the desktop it runs on. The windows provide the real thing;
// tests put a recorder in its place.
class Desktop
{
public:
    virtual ~Desktop() = default;

    // The system's default alert sound.
    virtual void beep() = 0;
    // The default error display: shows an error that a handler left unhandled and
    // returns when the user has closed it.
    virtual void showError(const QString& message) = 0;
    // A plain message box (no icon, one OK button, the application title as caption);
    // returns when the user has closed it.
    virtual void showNotice(const QString& text) = 0;
};

// Runs one of our handlers where Qt has called into our code. An error the handler
// raises stops it there and goes to the default error display once the handler's
// frames are gone; it never unwinds through Qt's frames.
template <typename Handler> void guarded(Desktop& desktop, Handler&& handler) noexcept
{
    QString message;
    try {
        std::forward<Handler>(handler)();
        return;
    } catch (const ChatError& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    desktop.showError(message);
}
