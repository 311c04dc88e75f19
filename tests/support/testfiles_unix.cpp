/*
 * Reads and sets rights through POSIX modes, and makes failing disks by mounting tiny tmpfs file
 * systems. prepareFailingFolders() has to succeed first: until then failingFolder() returns an
 * empty string. Each mount is noted in g_mounts, which releaseFailingFolders() empties again.
 */
#include "support/testfiles.h"

#include "chat/cp936.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfiles {
namespace {

bool g_privateMounts = false;
QStringList g_mounts;

} // namespace

QString rightsOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("(none)");
    // The mask drops the file type: a regular file's 0100600 leaves 0600, printed as "0600". The
    // width of 3 keeps leading zeros, so mode 0 reads "0000".
    return QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0'));
}

QString madeFolderRights()
{
    return QStringLiteral("0700");
}

QString madeFileRights()
{
    return QStringLiteral("0600");
}

bool makeSharedFolder(const QString& path)
{
    // The umask takes its bits away from this mode: under 077 the folder would come out as 0700.
    return ::mkdir(QFile::encodeName(path).constData(), 0755) == 0;
}

QString sharedFolderRights()
{
    return QStringLiteral("0755");
}

// umask() returns the mask it replaces, which the destructor puts back. The mask belongs to the
// whole process, so other threads are affected too.
ProgramsOwnRights::ProgramsOwnRights() : m_saved(::umask(0)) {}

ProgramsOwnRights::~ProgramsOwnRights()
{
    ::umask(mode_t(m_saved));
}

// unshare() needs the right to administer mounts and fails without it. Making "/" private comes
// second: where mounts are shared, those made later would otherwise spread back to the namespace
// the process came from.
bool prepareFailingFolders()
{
    // A mount namespace of the test process's own, which nobody else sees and which ends
    // with it.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_privateMounts;
}

bool haveFailingFolders()
{
    return g_privateMounts;
}

QString failingFolder(const QString& failure, const QString& dir)
{
    // A file system of 16 KiB, or a read-only one: root may write any folder.
    const QString where = dir + QStringLiteral("/small");
    const QByteArray options = failure == QLatin1String("full") ? "size=16k,mode=0700" : "ro,mode=0700";
    if (!g_privateMounts || !QDir().mkpath(where) ||
        ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, options.constData()) != 0)
        return QString();
    g_mounts << where;
    return where;
}

void releaseFailingFolders()
{
    // MNT_DETACH takes the mount out of the tree even while a file on it is still open.
    for (const QString& mount : std::as_const(g_mounts))
        ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
    g_mounts.clear();
}

QString failureWords(const QString& failure)
{
    if (failure == QLatin1String("full"))
        return QStringLiteral("No space left on device");
    if (failure == QLatin1String("read-only"))
        return QStringLiteral("Read-only file system");
    return QStringLiteral("No such file or directory"); // "missing" and "deleted" alike
}

bool removeWhileOpen(const QString& folder)
{
    return QDir(folder).removeRecursively();
}

QByteArray foreignFolderName()
{
    return cp936::encode(u"聊天记录");
}

QString misreadFolderName()
{
    return QStringLiteral("聊天记录");
}

bool readable(const QByteArray& path)
{
    return ::access(path.constData(), R_OK) == 0;
}

void remove(const QByteArray& file, const QByteArray& folder)
{
    ::unlink(file.constData());
    ::rmdir(folder.constData());
}

} // namespace testfiles
