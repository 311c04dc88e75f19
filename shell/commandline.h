#pragma once

#include "diagnosis/connectioncheck.h"
#include "shell/notifymode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

class TerminalText;

// What the command line asks of the connection dialog before it shows. A value that is
// not given leaves the dialog's own default in place; nothing here is checked, the
// dialog's own rules apply when Connect is pressed.
struct LoginPrefill
{
    std::optional<bool> clientMode; // the role: true client, false server
    std::optional<QString> port;    // the port box's text
    std::optional<QString> server;  // the server computer name box's text
};

// The language of the command line's own texts: Chinese when the locale asks for it,
// English otherwise.
enum class HelpLanguage
{
    English,
    Chinese
};

// Decided from LC_ALL, LC_MESSAGES and LANG, the first that is set and not empty, as
// the C library would: by the variables' text alone, so it works where no locale has
// been generated.
HelpLanguage helpLanguageFromEnvironment();
HelpLanguage helpLanguageForLocaleName(const QString& localeName);

struct CommandLine
{
    enum class Action
    {
        Run,
        ShowHelp,
        ShowVersion,
        // The connection check in the terminal, instead of the windows.
        Check,
        UsageError
    };

    Action action = Action::Run;
    LoginPrefill login;
    // Whether a server copy announces itself on the local network.
    bool announce = true;
    // What the desktop is told of messages that arrive unseen.
    NotifyMode notify = NotifyMode::Preview;
    // Keep a transcript from the start: in this folder, or in the default one when it
    // is empty. Not set: no transcript unless the user starts one. The folder's name is
    // the bytes typed, which name it whatever the terminal's character set.
    std::optional<QByteArray> transcript;
    // Qt's own -platform option, when given: the program then has somewhere to show
    // its windows even without DISPLAY.
    QString qtPlatform;
    // Qt's own -display option, when given: the X display to show the windows on, in
    // place of DISPLAY.
    QString qtDisplay;
    // For Check: what to check. --check HOST[:PORT] (or --check=HOST[:PORT]) checks the
    // way to a server there, as a client; without a host, or with --server, this
    // computer as a server. The port is PORT, else --port's, else 10000; the host, else
    // --host's.
    CheckRequest check;
    // For UsageError: one line saying what was wrong, without the program's name.
    QString error;
};

// Reads the arguments (the program's path first, as in argv), as text in the
// terminal's character set. Qt's own options (-platform, -display, -style and the
// others its application object reads) are passed over, so that Qt takes them as usual.
// `typed` holds the same arguments as bytes (argv itself), where a file or folder is
// named: such a name is used as typed. Without them, a name is taken as UTF-8.
CommandLine parseCommandLine(const QStringList& arguments, HelpLanguage language,
                             const QList<QByteArray>& typed = {});

QString helpText(HelpLanguage language);
QString versionText(HelpLanguage language);

// The messages of a start without a display to show the windows on.
QString noDisplayMessage(HelpLanguage language);
QString unreachableDisplayMessage(HelpLanguage language, const QString& displayName);
// The X server there takes the connection but does not answer it within `seconds`.
QString silentDisplayMessage(HelpLanguage language, const QString& displayName, int seconds);

// Prints what a command line other than Run asks for (the help, the version, or the
// error followed by the usage), in the terminal's character set, and returns the exit
// code: 0, or 2 for a usage error.
int reportCommandLine(const CommandLine& commandLine, HelpLanguage language, const TerminalText& terminal,
                      std::FILE* out, std::FILE* err);
// Prints "vexlo-chat: <message>" on err, in the terminal's character set.
void reportError(const QString& message, const TerminalText& terminal, std::FILE* err);
