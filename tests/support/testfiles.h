#pragma once

#include <QByteArray>
#include <QString>

// What the transcript's tests need of the file system beyond Qt, per platform
// (testfiles_unix.cpp, testfiles_win.cpp): the rights a file or folder has, file systems
// that fail (a full disk, a read-only one), and names that are the file system's bytes.
namespace testfiles {

// The rights on `path` as they matter here: its mode ("0600") on Linux; on Windows
// "owner alone" where only the owner (and the system) may open it, else "shared".
QString rightsOf(const QString& path);
// What the program gives the folders and the files it makes: "0700" and "0600" on Linux,
// "owner alone" on Windows.
QString madeFolderRights();
QString madeFileRights();
// Makes the folder `path` as any program would, for everyone to read ("0755" on Linux,
// where the test's umask is 0; "shared" on Windows, as inherited).
bool makeSharedFolder(const QString& path);
QString sharedFolderRights();

// While it lives, what the program makes has the rights it asks for, whatever the user's
// default (the umask, on Linux).
class ProgramsOwnRights
{
public:
    ProgramsOwnRights();
    ~ProgramsOwnRights();
    ProgramsOwnRights(const ProgramsOwnRights&) = delete;
    ProgramsOwnRights& operator=(const ProgramsOwnRights&) = delete;

private:
    unsigned m_saved = 0;
};

// File systems that fail: "full" (16 KiB) and "read-only". On Linux the test mounts
// them itself in a mount namespace of its own, made by prepare() before any thread
// exists; on Windows the test's run mounts them (support/failing_folders.sh under wine)
// and names them in VEXLO_FULL_FOLDER and VEXLO_READ_ONLY_FOLDER. Whether there are any.
bool prepareFailingFolders();
bool haveFailingFolders();
// A folder in `dir` where writing fails as `failure` says; empty where there is none.
QString failingFolder(const QString& failure, const QString& dir);
// Gives back what failingFolder() made.
void releaseFailingFolders();
// The system's words for the failure of a write as `failure` causes it, as the error box
// shows them: "full", "read-only", "missing" (a new file in a folder that is not there),
// "deleted" (a file that was open, deleted with its folder).
QString failureWords(const QString& failure);

// Deletes the folder with the files in it while one of them is open; false where the
// system refuses (Windows, for a file opened without leave to delete it).
bool removeWhileOpen(const QString& folder);

// A folder's name as the file system's bytes that the platform's own conversion of text
// would not keep: on Linux a name typed in a GBK terminal, which is no UTF-8; on Windows
// one that the ANSI code page cannot hold, which names reach the system in as UTF-16.
QByteArray foreignFolderName();
// The name that a program taking those bytes for the wrong kind of text would make.
QString misreadFolderName();
// Whether a file of that name (bytes) can be read, and removing it and its folder.
bool readable(const QByteArray& path);
void remove(const QByteArray& file, const QByteArray& folder);

} // namespace testfiles
