/*
 * Recognizes Qt's socket engine texts and words the socket errors; codes arrive here already
 * chosen by the caller.
 */
#include "chat/systemerror.h"

#include <QCoreApplication>

bool saysQt(const QString& qtErrorString, const char* engineText)
{
    // The engine text doubles as the translation key, so it must match Qt's English source string
    // exactly; otherwise translate() returns it unchanged and a translated message goes
    // unrecognized.
    return qtErrorString.contains(QLatin1String(engineText), Qt::CaseInsensitive) ||
           qtErrorString.contains(QCoreApplication::translate("QNativeSocketEngine", engineText));
}

SocketError socketCallError(const SystemError& error, const char* api)
{
    // One arg() call: a system text that happens to hold "%2" must stay as it is.
    return SocketError(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                           .arg(error.text, QString::number(error.code), QLatin1String(api)));
}

SocketError asynchronousSocketError(int code)
{
    return SocketError(QStringLiteral("Asynchronous socket error %1").arg(code));
}

SocketError noAddressSpecified()
{
    return SocketError(QStringLiteral("No address specified"));
}
