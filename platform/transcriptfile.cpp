#include "platform/transcriptfile.h"

#include "platform/filenames.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::generic_category().message(error));
}

// Makes `folder` and every folder above it that is missing, each with mode 0700.
// Folders that exist keep their mode. Returns 0 or the error of the first that failed.
int makeFolders(const QByteArray& folder)
{
    const QByteArray clean = filenames::absolute(folder);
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
    struct stat info
    {
    };
    if (::stat(clean.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Writes all of `bytes`; returns 0 or the error that stopped it.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

} // namespace

struct TranscriptFile::Shared
{
    // Where the syncs run.
    BackgroundThread::Address syncs;

    // The owner, while there is one: what the threads find goes to it as queued calls.
    TranscriptFile* owner = nullptr;
    ReplyAddress reply;

    // Only the writing thread uses these.
    int fd = -1;
    QByteArray path;
    QByteArray folder; // of the file last opened
    QString name;
    quint64 generation = 0;

    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
    }

    template <typename Call> void tellOwner(Call call)
    {
        reply.post([o = owner, call] { call(*o); });
    }

    void fail(quint64 openGeneration, const QByteArray& failedPath, int error)
    {
        tellOwner([=](TranscriptFile& file) {
            file.reportFailure(openGeneration, filenames::shown(failedPath), systemReason(error));
        });
    }

    // Nothing more is written until the next open.
    void giveUp(int error)
    {
        fail(generation, path, error);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void openFile(quint64 openGeneration, const QByteArray& newFolder, const QString& newName,
                  const QByteArray& firstLine)
    {
        closeFile();
        generation = openGeneration;
        const bool same = !path.isEmpty() && newFolder == folder && newName == name;
        folder = newFolder;
        name = newName;
        const auto pathOf = [this](const QString& file) { return folder + '/' + QFile::encodeName(file); };
        if (!same)
            path = pathOf(name + QStringLiteral(".txt"));
        if (const int error = makeFolders(folder)) {
            fail(generation, folder, error);
            return;
        }
        if (same) {
            fd = ::open(path.constData(), kAppendFlags, 0600);
        } else {
            for (int copy = 2; (fd = ::open(path.constData(), kAppendFlags | O_EXCL, 0600)) < 0 &&
                               errno == EEXIST && copy < 1000;
                 ++copy)
                path = pathOf(name + QStringLiteral(" (%1).txt").arg(copy));
        }
        if (fd < 0) {
            giveUp(errno);
            return;
        }
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0) {
            giveUp(errno);
            return;
        }
        // A file that goes on after a stop, or after a failure, goes on at the start
        // of a line.
        char last = '\n';
        if (info.st_size == 0)
            writeBytes(firstLine);
        else if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
            writeBytes("\n");
        if (fd >= 0) {
            tellOwner([g = generation, p = path](TranscriptFile& file) {
                if (g == file.m_generation)
                    emit file.opened(filenames::shown(p));
            });
        }
    }

    void writeBytes(const QByteArray& bytes)
    {
        if (fd < 0 || bytes.isEmpty())
            return;
        if (const int error = writeAll(fd, bytes)) {
            giveUp(error);
            return;
        }
        // Writes to a file that was deleted, alone or with its folder, succeed and go
        // nowhere anyone can read them.
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0)
            giveUp(errno);
        else if (info.st_nlink == 0)
            giveUp(ENOENT);
    }

    // Runs on the writing thread, after the writes it is to cover: the sync itself runs
    // on the syncing thread, on a descriptor of its own.
    void syncFile(const std::shared_ptr<Shared>& self)
    {
        if (fd < 0)
            return;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            giveUp(errno);
            return;
        }
        const bool posted = syncs.post([self, copy, g = generation, p = path] {
            if (::fsync(copy) != 0 && errno != EINVAL && errno != EROFS)
                self->fail(g, p, errno);
            ::close(copy);
        });
        // The program is ending: the file's close syncs it instead.
        if (!posted)
            ::close(copy);
    }

    // Syncs and closes the file. The sync runs here, on the writing thread: nothing is
    // written after it, and the program's end may have stopped the syncing thread.
    void closeFile()
    {
        if (fd < 0)
            return;
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            fail(generation, path, errno);
        // A network file system reports a failed write when the file is closed.
        if (::close(fd) != 0 && errno != EINTR)
            fail(generation, path, errno);
        fd = -1;
    }
};

TranscriptFile::TranscriptFile(QObject* parent)
    : QObject(parent), m_replies(std::make_unique<ReplyBox>(this)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    m_shared->reply = m_replies->address();
    m_shared->syncs = m_syncs.address();
}

TranscriptFile::~TranscriptFile()
{
    close();
}

void TranscriptFile::whenFolderExists(const QByteArray& folder,
                                      std::function<void(const QString& error)> then)
{
    m_writes.post([s = m_shared, folder, then = std::move(then)] {
        const int error = makeFolders(folder);
        s->tellOwner([then, error](TranscriptFile&) { then(error ? systemReason(error) : QString()); });
    });
}

void TranscriptFile::open(const QByteArray& folder, const QString& name, const QByteArray& firstLine)
{
    sealAppends();
    const quint64 generation = ++m_generation;
    m_open = true;
    m_writes.post([s = m_shared, generation, folder = filenames::absolute(folder), name, firstLine] {
        s->openFile(generation, folder, name, firstLine);
    });
}

void TranscriptFile::append(const QByteArray& bytes)
{
    if (!m_open || bytes.isEmpty())
        return;
    m_pending += bytes;
    // Handed to the writing thread once the event loop turns, before the text is
    // painted: the entries of one turn (a burst of them, or a message's three) go
    // out in one write, and the thread is woken once for them.
    if (!std::exchange(m_handOverQueued, true))
        QMetaObject::invokeMethod(this, &TranscriptFile::sealAppends, Qt::QueuedConnection);
}

void TranscriptFile::sealAppends()
{
    // Text appended so far goes to the writing thread now, ahead of any open, sync or
    // close that follows.
    m_handOverQueued = false;
    if (QByteArray bytes = std::exchange(m_pending, QByteArray()); !bytes.isEmpty())
        m_writes.post([s = m_shared, bytes = std::move(bytes)] { s->writeBytes(bytes); });
}

void TranscriptFile::sync()
{
    if (!m_open)
        return;
    sealAppends();
    m_writes.post([s = m_shared] { s->syncFile(s); });
}

void TranscriptFile::close()
{
    if (!std::exchange(m_open, false))
        return;
    sealAppends();
    m_writes.post([s = m_shared] { s->closeFile(); });
}

void TranscriptFile::reportFailure(quint64 generation, const QString& path, const QString& reason)
{
    // Told once for each open; a failure of a file that has been left since is old news.
    if (generation != m_generation || generation == m_reportedGeneration)
        return;
    m_reportedGeneration = generation;
    emit failed(path, reason);
}

bool TranscriptFile::waitForWrites(std::chrono::milliseconds timeout)
{
    sealAppends();
    return m_writes.drain(QDeadlineTimer(timeout));
}

bool TranscriptFile::waitForAll(std::chrono::milliseconds timeout)
{
    sealAppends();
    // The writes first: they hand syncs on.
    const QDeadlineTimer deadline(timeout);
    return m_writes.drain(deadline) && m_syncs.drain(deadline);
}
