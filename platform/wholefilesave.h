#pragma once

#include "background/backgroundthread.h"
#include "background/replybox.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Writes `bytes` to the file `path` whole or not at all: into a temporary file beside
// it, synced and then renamed over it (QSaveFile), so a full disk, a folder that cannot
// be written or one that vanished leaves nothing half-written. The work runs on `thread`;
// `done` then runs through `reply` with an empty text, or with the reason it failed.
void saveWholeFile(BackgroundThread& thread, const ReplyAddress& reply, const QString& path,
                   const QByteArray& bytes, std::function<void(const QString& error)> done);
