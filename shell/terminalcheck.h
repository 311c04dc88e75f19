#pragma once

#include "shell/commandline.h"

class TerminalText;

// vexlo-chat --check: the connection check in the terminal, without any window, so
// without a display. Prints each finding as one line as soon as it is known, in the
// language of the command line's texts and the terminal's character set, then the
// summary. Returns the exit status: 0 when a server answered (or, for this computer as
// a server, listens here), 1 otherwise or when the check is interrupted.
int runTerminalCheck(int argc, char** argv, const CheckRequest& request, HelpLanguage language,
                     const TerminalText& terminal);
