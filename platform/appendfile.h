#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A file that is only ever written at its end and that its owner alone may read, as a
// transcript is kept, and the folders it lives in: the system's calls, which may wait for
// the disk, so call them off the UI thread. Names are the file system's bytes (see
// platform/filenames.h). Errors are the system's codes (errno on Linux, GetLastError()
// on Windows), worded by reason().
namespace appendfile {

using Handle = qintptr;
inline constexpr Handle kClosed = -1;

// Makes `folder` and every folder above it that is missing, for the owner alone (mode
// 0700 on Linux; on Windows the user's own folders already are). Folders that exist keep
// their rights. Returns 0 or the error of the first that failed, a file in the way too.
int makeFolders(const QByteArray& folder);

enum class Create
{
    IfMissing, // opens a file that exists, or makes it
    New,       // makes it, and does not open one that exists: `exists` says so
};

// Opens `path` for appending. A file made here is for the owner alone. Returns kClosed
// with `error` set where it fails.
Handle open(const QByteArray& path, Create create, int& error, bool& exists);

// Its size, or -1 with `error` set.
qint64 size(Handle file, int& error);
// The byte at `offset`; false where it cannot be read.
bool byteAt(Handle file, qint64 offset, char& byte);
// Writes all of `bytes` at the end. Returns 0 or the error that stopped it.
int writeAll(Handle file, const QByteArray& bytes);
// 0 while the file is still there; an error once it has been deleted (alone, or with
// its folder), when writes succeed and go nowhere anyone can read them. (On Windows an
// open file is not deleted: open() refuses others that.)
int stillThere(Handle file);

// A second handle of the same file, to sync on another thread; kClosed with `error` set.
Handle duplicate(Handle file, int& error);
// Makes what was written durable on the disk. Returns 0 or the error, where the file
// system can sync at all.
int sync(Handle file);
// Returns 0 or the error: a network file system reports a failed write here.
int close(Handle file);

QString reason(int error);

} // namespace appendfile
