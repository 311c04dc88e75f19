#pragma once

#include <QByteArray>
#include <QString>

// File names as the file system holds them: on Linux, bytes (on Windows, UTF-16 names
// travel as UTF-8 here). A name typed in a terminal whose
// character set is not UTF-8 (zh_CN.GBK, for one) is not UTF-8 either, and QString
// cannot carry it: Qt converts every QString file name to UTF-8 on its way to the
// system. Where a name comes from outside as bytes, it stays bytes until it reaches the
// system, and becomes text only to be shown.
namespace filenames {

// `name` as an absolute name without "." and ".." parts or doubled slashes; a relative
// one is taken from the current folder.
QByteArray absolute(const QByteArray& name);

// The name that a text typed or given as a QString stands for: on Linux, what Qt makes
// of it for the file system (UTF-8); on Windows the UTF-8 of the UTF-16 name.
QByteArray fromText(const QString& name);

// The folder for the user's own data on this computer: $XDG_DATA_HOME (~/.local/share)
// on Linux, %LOCALAPPDATA% on Windows (the known folder where the variable is not set).
QString userDataFolder();

// A name to show: as UTF-8 where it is that, else in the character set of the locale
// that the environment sets (the terminal's, which is where such a name was typed).
QString shown(const QByteArray& name);

} // namespace filenames
