#include "platform/filemanager.h"

#include "platform/userenvironment.h"

#include <QDir>

namespace filemanager {

bool show(const QByteArray& folder)
{
    // Not ShellExecute on this thread: it may wait for the shell's COM objects and for a
    // network drive.
    return startForUser(program(), {QDir::toNativeSeparators(QString::fromUtf8(folder))});
}

QString program()
{
    return QStringLiteral("explorer.exe");
}

} // namespace filemanager
