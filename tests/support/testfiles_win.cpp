/*
 * Answers the same questions through access control lists and the system's own messages. The
 * failing folders come ready-made from two environment variables, so nothing is mounted here:
 * preparing only checks that both are named, and releasing only empties the full one. Byte names
 * are UTF-8 here, turned into UTF-16 before they reach the system.
 */
#include "support/testfiles.h"

#include "chat/systemerror.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <aclapi.h>
#include <memory>
#include <sddl.h>
#include <windows.h>

namespace testfiles {
namespace {

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The user this process runs as.
std::unique_ptr<char[]> userSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    // This first call is expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size);
    const bool got = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    // The SID that TOKEN_USER points to lies in this same buffer, so the caller must keep the
    // buffer for as long as it uses the SID.
    return got ? std::move(buffer) : nullptr;
}

QString folderNamed(const char* variable)
{
    return QDir::fromNativeSeparators(qEnvironmentVariable(variable));
}

} // namespace

QString rightsOf(const QString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("(none)");
    // The list in dacl is part of the descriptor's memory, so it must not be freed before the loop
    // below is done.
    const auto freeDescriptor = qScopeGuard([descriptor] { LocalFree(descriptor); });
    const std::unique_ptr<char[]> user = userSid();
    // A file without a list is open to everyone. An unknown user also counts as "shared", since no
    // entry could be matched to the owner.
    if (!dacl || !user)
        return QStringLiteral("shared");
    PSID const self = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
    PSID system = nullptr;
    ConvertStringSidToSidW(L"SY", &system);
    const auto freeSystem = qScopeGuard([system] { LocalFree(system); });
    // Who else may open it at all.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        // Entries that deny access are passed over, as they let nobody in.
        if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID const who = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        // One foreign entry decides it: the user and the system alone give "owner alone", and
        // Everyone beside them gives "shared".
        if (!EqualSid(who, self) && !(system && EqualSid(who, system)))
            return QStringLiteral("shared");
    }
    return QStringLiteral("owner alone");
}

QString madeFolderRights()
{
    return QStringLiteral("owner alone");
}

QString madeFileRights()
{
    return QStringLiteral("owner alone");
}

bool makeSharedFolder(const QString& path)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr);
}

QString sharedFolderRights()
{
    return QStringLiteral("shared");
}

// Windows has no umask: what a program makes has the rights it asks for, or its folder's.
ProgramsOwnRights::ProgramsOwnRights() = default;
ProgramsOwnRights::~ProgramsOwnRights() = default;

bool prepareFailingFolders()
{
    return haveFailingFolders();
}

bool haveFailingFolders()
{
    // An unset variable reads as empty, and one folder without the other counts as none.
    return !folderNamed("VEXLO_FULL_FOLDER").isEmpty() && !folderNamed("VEXLO_READ_ONLY_FOLDER").isEmpty();
}

QString failingFolder(const QString& failure, const QString&)
{
    return folderNamed(failure == QLatin1String("full") ? "VEXLO_FULL_FOLDER" : "VEXLO_READ_ONLY_FOLDER");
}

void releaseFailingFolders()
{
    // The full disk is emptied for the next case; the folder itself is the run's.
    const QString full = folderNamed("VEXLO_FULL_FOLDER");
    if (full.isEmpty())
        return;
    const QDir folder(full);
    // The names are listed before the loop starts, so deleting does not disturb it. Hidden ones
    // are included, or they would go on taking up space.
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

QString failureWords(const QString& failure)
{
    if (failure == QLatin1String("full"))
        return systemText(ERROR_DISK_FULL);
    if (failure == QLatin1String("read-only"))
        return systemText(ERROR_ACCESS_DENIED); // a folder one may not write in; wine's for a read-only mount
    if (failure == QLatin1String("deleted"))
        return systemText(ERROR_FILE_NOT_FOUND);
    // Windows tells a missing folder (this code) from a missing file in a folder that exists (the
    // one above).
    return systemText(ERROR_PATH_NOT_FOUND);
}

bool removeWhileOpen(const QString& folder)
{
    return QDir(folder).removeRecursively();
}

QByteArray foreignFolderName()
{
    // Korean and an emoji: no ANSI code page holds them along with the Chinese.
    return QStringLiteral("聊天记录 한국 😀").toUtf8();
}

QString misreadFolderName()
{
    // Out through the ANSI code page and back: characters it lacks are replaced on the way. With
    // code page 936 the Chinese survives, while the Korean and the emoji do not.
    return QString::fromLocal8Bit(QStringLiteral("聊天记录 한국 😀").toLocal8Bit());
}

bool readable(const QByteArray& path)
{
    // Shares everything, so that a program still holding the file open for writing does not make
    // it look unreadable.
    const HANDLE file = CreateFileW(wide(QString::fromUtf8(path)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

void remove(const QByteArray& file, const QByteArray& folder)
{
    // The file goes first, because RemoveDirectoryW() takes only an empty folder.
    DeleteFileW(wide(QString::fromUtf8(file)).c_str());
    RemoveDirectoryW(wide(QString::fromUtf8(folder)).c_str());
}

} // namespace testfiles
