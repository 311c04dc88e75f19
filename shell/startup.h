#pragma once

// Runs the program: the connection dialog first, then, if it was confirmed, the chat
// window until it is closed. Returns the process's exit code: 0 on both normal ends,
// 1 when start-up itself fails or there is no display to start on.
int runApplication(int argc, char** argv);
