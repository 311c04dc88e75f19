#include "diagnosis/systemwords.h"

#include "bus/localetext.h"
#include "chat/systemerror.h"

#include <cstring>
#include <netdb.h>

namespace systemwords {

QString lookupFailure(const QString& qtErrorString)
{
    // Qt read the resolver's words as UTF-8, whatever the locale's set: its code tells them.
    const std::optional<int> code = resolverCodeOf(qtErrorString);
    return code ? localeText(gai_strerror(*code)) : qtErrorString;
}

QString connectFailure(int error)
{
    return localeText(std::strerror(error));
}

QString codeWords(long code)
{
    return connectFailure(int(code));
}

const Rows& rows()
{
    using enum diagnosis::FindingId;
    static constexpr Rows here{ResolvedByAvahi, NotOnLocalNetwork, NoLocalName, LanUnavailable, PortHeldUnknown};
    return here;
}

} // namespace systemwords
