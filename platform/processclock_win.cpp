/*
 * Subtracts the process's creation time from the system clock's current time.
 */
#include "platform/processclock.h"

#include <windows.h>

std::optional<qint64> processAgeMs()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return std::nullopt;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (qint64(time.dwHighDateTime) << 32) | time.dwLowDateTime; // in 100 ns
    };
    // 10,000 ticks make a millisecond: 25,000,000 ticks give 2500.
    const qint64 age = (ticks(now) - ticks(created)) / 10000;
    // A system clock set back since the start would give a negative age.
    return age < 0 ? 0 : age;
}
