#include "platform/filenames.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Windows keeps names as UTF-16; here they travel as UTF-8, which holds every one of
// them, and become UTF-16 again where they reach the system.
namespace filenames {

QByteArray absolute(const QByteArray& name)
{
    return QDir::cleanPath(QFileInfo(QString::fromUtf8(name)).absoluteFilePath()).toUtf8();
}

QByteArray fromText(const QString& name)
{
    // QFile::encodeName() would be the ANSI code page, which loses what it cannot hold.
    return name.toUtf8();
}

QString userDataFolder()
{
    // What the session sets for the user, which is what the user (and a test) sees.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        return QDir::fromNativeSeparators(local);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString shown(const QByteArray& name)
{
    return QDir::toNativeSeparators(QString::fromUtf8(name));
}

} // namespace filenames
