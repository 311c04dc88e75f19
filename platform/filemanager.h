#pragma once

#include <QByteArray>
#include <QString>

// The desktop's file manager, which shows a folder to the user: whatever xdg-open starts
// on Linux, Explorer on Windows.
namespace filemanager {

// Starts it on `folder` (the file system's bytes, see platform/filenames.h) in the user's
// environment, without waiting for it; false where it could not be started.
bool show(const QByteArray& folder);

// The program that show() starts, for the message that says it could not.
QString program();

} // namespace filemanager
