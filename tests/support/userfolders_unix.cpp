#include "support/userfolders.h"

namespace userfolders {

void documentsUnder(const QString&)
{
    // HOME, which the test sets, says so already (through the XDG user folders).
}

QString computerInChinese()
{
    return QStringLiteral("计算机");
}

} // namespace userfolders
