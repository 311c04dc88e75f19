#include "platform/appendfile.h"

#include "chat/systemerror.h"
#include "platform/filenames.h"

#include <QDir>
#include <memory>
#include <windows.h>
#include <sddl.h>

namespace appendfile {
namespace {

HANDLE handleOf(Handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

std::wstring wide(const QByteArray& name)
{
    return QDir::toNativeSeparators(QString::fromUtf8(name)).toStdWString();
}

// Rights for the user alone (and the system, which backs the disk up and indexes it),
// not inherited from the folder above: what is made under another folder than the
// user's own (a USB stick's, a shared one) is not readable by others either.
class OwnerOnly
{
public:
    OwnerOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<char[]> buffer(new char[size]);
        LPWSTR sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                 nullptr);
        }
        CloseHandle(token);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    ~OwnerOnly() { LocalFree(m_descriptor); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    // Null where the rights could not be made: the folder's then apply.
    SECURITY_ATTRIBUTES* attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace

int makeFolders(const QByteArray& folder)
{
    const QString clean = QDir::toNativeSeparators(QString::fromUtf8(filenames::absolute(folder)));
    OwnerOnly rights;
    // From the first folder below the drive (C:\) or the share (\\server\share\) on.
    qsizetype from = clean.startsWith(QLatin1String("\\\\")) ? clean.indexOf(u'\\', clean.indexOf(u'\\', 2) + 1) + 1
                                                              : clean.indexOf(u'\\') + 1;
    if (from <= 0)
        from = clean.size();
    for (;;) {
        const qsizetype slash = clean.indexOf(u'\\', from);
        const std::wstring prefix = (slash < 0 ? clean : clean.left(slash)).toStdWString();
        if (!CreateDirectoryW(prefix.c_str(), rights.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
            return int(GetLastError());
        if (slash < 0)
            break;
        from = slash + 1;
    }
    const DWORD attributes = GetFileAttributesW(clean.toStdWString().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return int(GetLastError());
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : int(ERROR_DIRECTORY);
}

Handle open(const QByteArray& path, Create create, int& error, bool& exists)
{
    OwnerOnly rights;
    // Appending only: every write goes to the end, whoever else writes there. Others may
    // read it while it is open, but not delete or rename it: where the system keeps a
    // deleted file's name until it is closed (wine, FAT, Windows before 10), what was
    // written after the delete would go where nobody can read it, without a word. A link
    // is not followed.
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, rights.attributes(),
                                    create == Create::New ? CREATE_NEW : OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = file == INVALID_HANDLE_VALUE ? int(GetLastError()) : 0;
    exists = error == ERROR_FILE_EXISTS;
    if (file == INVALID_HANDLE_VALUE)
        return kClosed;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? int(ERROR_CANT_ACCESS_FILE)
                                                                     : int(GetLastError());
        CloseHandle(file);
        return kClosed;
    }
    return reinterpret_cast<Handle>(file);
}

qint64 size(Handle file, int& error)
{
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(handleOf(file), &bytes)) {
        error = int(GetLastError());
        return -1;
    }
    return bytes.QuadPart;
}

bool byteAt(Handle file, qint64 offset, char& byte)
{
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xffffffff);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD read = 0;
    return ReadFile(handleOf(file), &byte, 1, &read, &at) && read == 1;
}

int writeAll(Handle file, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 30));
        if (!WriteFile(handleOf(file), data, chunk, &written, nullptr))
            return int(GetLastError());
        data += written;
        left -= written;
    }
    return 0;
}

int stillThere(Handle file)
{
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handleOf(file), FileStandardInfo, &info, sizeof info))
        return int(GetLastError());
    return info.DeletePending || info.NumberOfLinks == 0 ? int(ERROR_FILE_NOT_FOUND) : 0;
}

Handle duplicate(Handle file, int& error)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = int(GetLastError());
        return kClosed;
    }
    error = 0;
    return reinterpret_cast<Handle>(copy);
}

int sync(Handle file)
{
    // Asked of what is no file on a disk (a pipe, a device), it cannot sync at all.
    if (!FlushFileBuffers(handleOf(file))) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE)
            return int(error);
    }
    return 0;
}

int close(Handle file)
{
    return CloseHandle(handleOf(file)) ? 0 : int(GetLastError());
}

QString reason(int error)
{
    const QString words = systemText(error);
    return words.isEmpty() ? QStringLiteral("error %1").arg(error) : words;
}

} // namespace appendfile
