#include "platform/transcriptfile.h"

#include "platform/appendfile.h"
#include "platform/filenames.h"

#include <algorithm>
#include <utility>

struct TranscriptFile::Shared
{
    // Where the syncs run.
    BackgroundThread::Address syncs;

    // The owner, while there is one: what the threads find goes to it as queued calls.
    TranscriptFile* owner = nullptr;
    ReplyAddress reply;

    // Only the writing thread uses these.
    appendfile::Handle file = appendfile::kClosed;
    QByteArray path;
    QByteArray folder; // of the file last opened
    QString name;
    quint64 generation = 0;

    ~Shared()
    {
        if (file != appendfile::kClosed)
            appendfile::close(file);
    }

    template <typename Call> void tellOwner(Call call)
    {
        reply.post([o = owner, call] { call(*o); });
    }

    void fail(quint64 openGeneration, const QByteArray& failedPath, int error)
    {
        tellOwner([=](TranscriptFile& transcript) {
            transcript.reportFailure(openGeneration, filenames::shown(failedPath), appendfile::reason(error));
        });
    }

    // Nothing more is written until the next open.
    void giveUp(int error)
    {
        fail(generation, path, error);
        if (file != appendfile::kClosed)
            appendfile::close(file);
        file = appendfile::kClosed;
    }

    void openFile(quint64 openGeneration, const QByteArray& newFolder, const QString& newName,
                  const QByteArray& firstLine)
    {
        closeFile();
        generation = openGeneration;
        const bool same = !path.isEmpty() && newFolder == folder && newName == name;
        folder = newFolder;
        name = newName;
        const auto pathOf = [this](const QString& fileName) { return folder + '/' + filenames::fromText(fileName); };
        if (!same)
            path = pathOf(name + QStringLiteral(".txt"));
        if (const int error = appendfile::makeFolders(folder)) {
            fail(generation, folder, error);
            return;
        }
        int error = 0;
        bool exists = false;
        if (same) {
            file = appendfile::open(path, appendfile::Create::IfMissing, error, exists);
        } else {
            for (int copy = 2;
                 (file = appendfile::open(path, appendfile::Create::New, error, exists)) == appendfile::kClosed &&
                 exists && copy < 1000;
                 ++copy)
                path = pathOf(name + QStringLiteral(" (%1).txt").arg(copy));
        }
        if (file == appendfile::kClosed) {
            giveUp(error);
            return;
        }
        const qint64 size = appendfile::size(file, error);
        if (size < 0) {
            giveUp(error);
            return;
        }
        // A file that goes on after a stop, or after a failure, goes on at the start
        // of a line.
        char last = '\n';
        if (size == 0)
            writeBytes(firstLine);
        else if (appendfile::byteAt(file, size - 1, last) && last != '\n')
            writeBytes("\n");
        if (file != appendfile::kClosed) {
            tellOwner([g = generation, p = path](TranscriptFile& transcript) {
                if (g == transcript.m_generation)
                    emit transcript.opened(filenames::shown(p));
            });
        }
    }

    void writeBytes(const QByteArray& bytes)
    {
        if (file == appendfile::kClosed || bytes.isEmpty())
            return;
        if (const int error = appendfile::writeAll(file, bytes)) {
            giveUp(error);
            return;
        }
        // Writes to a file that was deleted, alone or with its folder, succeed and go
        // nowhere anyone can read them.
        if (const int error = appendfile::stillThere(file))
            giveUp(error);
    }

    // Runs on the writing thread, after the writes it is to cover: the sync itself runs
    // on the syncing thread, on a handle of its own.
    void syncFile(const std::shared_ptr<Shared>& self)
    {
        if (file == appendfile::kClosed)
            return;
        int error = 0;
        const appendfile::Handle copy = appendfile::duplicate(file, error);
        if (copy == appendfile::kClosed) {
            giveUp(error);
            return;
        }
        const bool posted = syncs.post([self, copy, g = generation, p = path] {
            if (const int syncError = appendfile::sync(copy))
                self->fail(g, p, syncError);
            appendfile::close(copy);
        });
        // The program is ending: the file's close syncs it instead.
        if (!posted)
            appendfile::close(copy);
    }

    // Syncs and closes the file. The sync runs here, on the writing thread: nothing is
    // written after it, and the program's end may have stopped the syncing thread.
    void closeFile()
    {
        if (file == appendfile::kClosed)
            return;
        if (const int error = appendfile::sync(file))
            fail(generation, path, error);
        if (const int error = appendfile::close(file))
            fail(generation, path, error);
        file = appendfile::kClosed;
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
        const int error = appendfile::makeFolders(folder);
        s->tellOwner([then, error](TranscriptFile&) { then(error ? appendfile::reason(error) : QString()); });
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
