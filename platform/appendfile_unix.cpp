/*
 * Implements the append-only file calls on POSIX descriptors, with the descriptor itself carried
 * as the Handle value. Nothing here owns a handle, so whoever calls open() or duplicate() must
 * close() each one. Failures come back as errno, except in byteAt(), which only says false.
 */
#include "platform/appendfile.h"

#include "platform/filenames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace appendfile {
namespace {

constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

int fdOf(Handle file)
{
    return static_cast<int>(file);
}

} // namespace

int makeFolders(const QByteArray& folder)
{
    const QByteArray clean = filenames::absolute(folder);
    // Starts past the root slash, so /a/b makes /a and then /a/b.
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = clean.indexOf('/', from);
        const QByteArray prefix = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    // mkdir gives EEXIST for a plain file too, so the last name must still prove to be a folder.
    struct stat info
    {
    };
    if (::stat(clean.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

Handle open(const QByteArray& path, Create create, int& error, bool& exists)
{
    // O_EXCL makes an existing file fail with EEXIST; the mode counts only for a file made here.
    const int fd = ::open(path.constData(), kAppendFlags | (create == Create::New ? O_EXCL : 0), 0600);
    error = fd < 0 ? errno : 0;
    exists = fd < 0 && errno == EEXIST;
    return fd < 0 ? kClosed : fd;
}

qint64 size(Handle file, int& error)
{
    struct stat info
    {
    };
    if (::fstat(fdOf(file), &info) != 0) {
        error = errno;
        return -1;
    }
    return info.st_size;
}

bool byteAt(Handle file, qint64 offset, char& byte)
{
    return ::pread(fdOf(file), &byte, 1, offset) == 1;
}

int writeAll(Handle file, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fdOf(file), data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may stop short: with 4 of 10 bytes taken, the next turn sends the other 6.
        data += written;
        left -= written;
    }
    return 0;
}

int stillThere(Handle file)
{
    struct stat info
    {
    };
    if (::fstat(fdOf(file), &info) != 0)
        return errno;
    // A deleted file still works through its open descriptor, but its link count is 0.
    return info.st_nlink == 0 ? ENOENT : 0;
}

Handle duplicate(Handle file, int& error)
{
    const int copy = ::fcntl(fdOf(file), F_DUPFD_CLOEXEC, 0);
    error = copy < 0 ? errno : 0;
    return copy < 0 ? kClosed : copy;
}

int sync(Handle file)
{
    // Some file systems (a pipe, a read-only mount) cannot sync at all.
    if (::fsync(fdOf(file)) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

int close(Handle file)
{
    // After EINTR Linux has already released the descriptor, and closing it again could hit
    // another file's.
    return ::close(fdOf(file)) != 0 && errno != EINTR ? errno : 0;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::generic_category().message(error));
}

} // namespace appendfile
