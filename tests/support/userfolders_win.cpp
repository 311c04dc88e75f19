#include "support/userfolders.h"

#include "platform/filedialogs.h"

#include <QDir>

namespace userfolders {

void documentsUnder(const QString& home)
{
    // The known folder Documents follows the user's profile, not the environment: changing
    // it (SHSetKnownFolderPath) would change it for every test that runs at the same time.
    FileDialogs::setDocumentsFolder(QDir(home).filePath(QStringLiteral("Documents")));
}

QString computerInChinese()
{
    return QStringLiteral("我的电脑");
}

} // namespace userfolders
