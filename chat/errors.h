#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

// The errors our handlers raise. They never leave a handler into Qt: every place
// where Qt calls into our code catches them (see `guarded`) and hands the message to
// the default error display.
class ChatError : public std::exception
{
public:
    explicit ChatError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }
    virtual const char* className() const noexcept = 0;

private:
    QString m_message;
    QByteArray m_what;
};

// A socket call or a socket notification failed.
class SocketError : public ChatError
{
public:
    using ChatError::ChatError;
    const char* className() const noexcept override { return "SocketError"; }
};

// A text could not be converted to the value it stands for (the port box).
class ConversionError : public ChatError
{
public:
    using ChatError::ChatError;
    const char* className() const noexcept override { return "ConversionError"; }
};

// The text the default error display shows for an error message: a message that ends
// in a letter, a digit or any character above "." gets a full stop; one that already
// ends in ".", a space, "!", ")" and the like is shown as it is.
QString errorDisplayText(const QString& message);
