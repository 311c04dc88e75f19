#include "diagnosis/systemwords.h"

#include "chat/systemerror.h"

#include <QAbstractSocket>
#include <winsock2.h>
#include <windows.h>

namespace systemwords {

QString lookupFailure(const QString& qtErrorString)
{
    // Qt's text is the system's own words already, as UTF-16.
    return qtErrorString;
}

QString connectFailure(int error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString::number(error);
    LocalFree(text);
    return words;
}

} // namespace systemwords
