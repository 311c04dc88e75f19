#include "diagnosis/systemwords.h"

#include <winsock2.h>
#include <windows.h>

namespace systemwords {
namespace {

// The system's message for the code, in the language of the user's Windows; empty where
// its table has none.
QString message(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    // The system ends its words with a full stop; the finding has its own punctuation.
    if (words.endsWith(u'.') || words.endsWith(u'。'))
        words.chop(1);
    return words;
}

} // namespace

QString lookupFailure(const QString& qtErrorString)
{
    // Qt's text is the system's own words already, as UTF-16.
    return qtErrorString;
}

QString connectFailure(int error)
{
    const QString words = message(DWORD(error));
    return words.isEmpty() ? QString::number(error) : words + QStringLiteral(" (%1)").arg(error);
}

QString codeWords(long code)
{
    const QString hex = QStringLiteral("0x%1").arg(quint32(code), 8, 16, QLatin1Char('0'));
    const QString words = message(DWORD(code));
    return words.isEmpty() ? hex : words + QStringLiteral(" (") + hex + u')';
}

const Rows& rows()
{
    using enum diagnosis::FindingId;
    static constexpr Rows here{ResolvedByDnsSd, NotFoundByDnsSd, NoLocalNameDnsSd, LanUnavailableDnsSd,
                                  PortHeldUntold};
    return here;
}

} // namespace systemwords
