#include "platform/filemanager.h"

#include "platform/userenvironment.h"

#include <QUrl>

namespace filemanager {

bool show(const QByteArray& folder)
{
    // Not QDesktopServices: inside a sandbox it asks a portal over D-Bus, and waits.
    // As a URL, the folder's name keeps its bytes (an argument would go out as UTF-8).
    return startForUser(program(),
                        {QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(folder, "/"))});
}

QString program()
{
    return QStringLiteral("xdg-open");
}

} // namespace filemanager
