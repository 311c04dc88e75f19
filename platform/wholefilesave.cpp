#include "platform/wholefilesave.h"

#include <QSaveFile>

namespace {

QString saveNow(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A full disk takes part of a write and refuses the rest: only the next write
    // tells why. Flushed here too, where a failure keeps its reason: commit() closes
    // the file first, which forgets it.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString error = file.errorString();
            file.cancelWriting(); // the temporary file goes with the object
            return error;
        }
        done += written;
    }
    if (!file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace

void saveWholeFile(BackgroundThread& thread, const ReplyAddress& reply, const QString& path,
                   const QByteArray& bytes, std::function<void(const QString& error)> done)
{
    thread.post([reply, path, bytes, done = std::move(done)] {
        const QString error = saveNow(path, bytes);
        reply.post([done, error] { done(error); });
    });
}
