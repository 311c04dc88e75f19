#pragma once

#include <QString>

// The user's folders that a test gives a home of its own. On Linux they follow the
// environment the test sets (HOME, the XDG variables); Windows' known folders follow the
// user's profile instead (userfolders_win.cpp).
namespace userfolders {

// The documents folder as `home`/Documents, where the environment alone does not say so.
void documentsUnder(const QString& home);

// What Qt's file dialog calls the whole computer among its places, in Qt's Chinese:
// "Computer" on Linux, "My Computer" on Windows.
QString computerInChinese();

} // namespace userfolders
