#pragma once

#include <chrono>

// The shutdown watchdog: the one deadline of the program's end.
//
// It is armed when the end begins, or earlier, by the handler of an end signal itself,
// so that an end asked for while the UI thread is stuck (a display that does not answer)
// still has its deadline. kDeadline after it was first armed, it ends the process
// whatever still runs: it writes one line on stderr and exits with kExitStatus, a status
// of its own, so that whoever ended the program can tell a watchdog end from an orderly
// one.
namespace watchdog {

constexpr std::chrono::milliseconds kDeadline{3000};
constexpr int kExitStatus = 3;

// Arms the watchdog, unless it is armed already: only the first call counts. Safe in a
// signal handler.
void arm() noexcept;

// How long until the watchdog ends the process; kDeadline while it is not armed.
std::chrono::milliseconds remaining() noexcept;

} // namespace watchdog
