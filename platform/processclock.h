#pragma once

#include <QtGlobal>
#include <optional>

// How long this process has run: since the system started it, before the libraries it
// loads and the program's own code, as the shell that waits for it counts. Nothing when
// the system does not tell.
std::optional<qint64> processAgeMs();
