#pragma once

#include "shell/commandline.h"

#include <QDeadlineTimer>
#include <QString>

class OrderlyEnd;
class TerminalText;

// What the program must learn of the desktop session before its application object
// exists, where a part of the session that hangs would hold the first window up for
// ever, and what its end must ask of it again. On Linux: the X display (which Qt aborts
// on where none answers, and waits for for ever where it takes the connection and never
// answers) and the session bus (which Qt's bridge to screen readers waits for). Windows
// has neither to fear.
namespace desktopsession {

// How long the display gets to answer at the start.
constexpr int kDisplayAnswerMs = 5000;

struct Readiness
{
    // Empty where the program can go on; else the one line that says why it cannot, for
    // stderr (the program then ends with status 1).
    QString whyNot;
};

// Asks, for kDisplayAnswerMs at most, or until `giveUp` says nobody wants the answer
// any more (an end signal came), and prepares the process for what does not answer.
Readiness prepare(const CommandLine& commandLine, HelpLanguage language, const TerminalText& terminal,
                  bool (*giveUp)());

// At the end, once the windows are closed: whether taking them down (in their
// destructors) can be left to a normal exit, which waits for the display, because the
// display answered before `deadline`.
bool stillAnswers(QDeadlineTimer deadline);

// Makes the session's end, once the session manager has been told the program will go,
// run `end` to its finish where the system does not wait for the event loop to end. On
// Windows the system ends the process as soon as WM_ENDSESSION has been handled, in which
// Qt only says that the application is about to quit: the end runs there, whole. Linux's
// session manager asks the program to quit and waits, which the event loop's end answers.
void finishWhenTheSessionEnds(OrderlyEnd& end);

} // namespace desktopsession
