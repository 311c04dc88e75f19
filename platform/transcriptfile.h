#pragma once

#include "background/backgroundthread.h"
#include "background/replybox.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// A file that a conversation is written to as it goes, so that a crash or a power cut
// loses nothing that was shown: appended to only (O_APPEND), never truncated or
// rewritten, readable by its owner alone (the folder 0700, the file 0600).
//
// Every call returns at once. What is appended reaches the kernel on a thread of its
// own, handed over when the event loop turns (before the text it holds is painted);
// the syncs to the disk run on a second thread, so a slow sync never holds the next
// write back. A file system that stops answering costs the window nothing.
//
// When the file cannot be written (the disk is full, the file or its folder was
// deleted, an I/O error), `failed` says so, once, and nothing more is written until the
// next open.
class TranscriptFile : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptFile(QObject* parent = nullptr);
    // Closes the file (after a last sync) without waiting for it.
    ~TranscriptFile() override;

    // Opens the file `name` + ".txt" in `folder` (the file system's bytes, see
    // platform/filenames.h), creating the folders that are missing
    // with mode 0700, and writes `firstLine` into it. A file of that name that exists
    // already is left alone: the name gets " (2)", " (3)" and so on. Opening again with
    // the same folder and name goes on with the same file, at the start of a line (the
    // first line is written again only if the file has been made anew).
    void open(const QByteArray& folder, const QString& name, const QByteArray& firstLine);
    // Appends, syncs and closes do nothing while the file is not open.
    void append(const QByteArray& bytes);
    // Syncs what has been written so far to the disk (fsync).
    void sync();
    // Syncs and closes the file.
    void close();

    // Makes `folder` as open() would, if it is missing, then calls `then` on this
    // object's thread with an empty text or the system's reason for the failure.
    void whenFolderExists(const QByteArray& folder, std::function<void(const QString& error)> then);

    // Waits until every write asked for so far has reached the kernel (not the disk),
    // for at most `timeout`. Returns whether it has.
    bool waitForWrites(std::chrono::milliseconds timeout);
    // Waits until every write, sync and close asked for so far has ended, for at most
    // `timeout`. Returns whether they have.
    bool waitForAll(std::chrono::milliseconds timeout);

signals:
    // The file is open; `path` is its full name, as it is shown (filenames::shown).
    void opened(const QString& path);
    // The file (or its folder) could not be made or written; `reason` is the system's.
    void failed(const QString& path, const QString& reason);

public:
    struct Shared; // what the threads and this object share; the threads may outlive it

private:
    void reportFailure(quint64 generation, const QString& path, const QString& reason);
    void sealAppends();

    std::unique_ptr<ReplyBox> m_replies;
    std::shared_ptr<Shared> m_shared;
    // Declared after what their work uses, so they stop first.
    BackgroundThread m_syncs{QStringLiteral("transcript sync")};
    BackgroundThread m_writes{QStringLiteral("transcript")};
    bool m_open = false;              // opened and not closed since
    QByteArray m_pending;             // appended, not yet handed to the writing thread
    bool m_handOverQueued = false;    // it waits for the event loop's turn
    quint64 m_generation = 0;         // of the latest open
    quint64 m_reportedGeneration = 0; // of the latest open whose failure was told
};
