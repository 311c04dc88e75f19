#pragma once

#include "shell/commandline.h"

#include <QLibraryInfo>
#include <QString>
#include <cstdio>

class QTranslator;
class TerminalText;

// Qt's own texts in the windows (the buttons of message boxes and of the file dialog,
// the text boxes' and scroll bars' context menus, the file dialog's labels and menus)
// in Simplified Chinese, as everything the program says itself is, whatever the locale.
//
// Loads qtbase_zh_CN from `folder` and installs it on the application, which owns it;
// deleting the returned translator takes Qt's English texts back. When the file cannot
// be loaded, the program goes on with them as they are and says so in one line on
// `err`, in the terminal's character set; nothing is installed and null is returned.
QTranslator* installQtTranslation(HelpLanguage language, const TerminalText& terminal, std::FILE* err,
                                  const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

// The file installQtTranslation loads from `folder`.
QString qtTranslationFile(const QString& folder);
