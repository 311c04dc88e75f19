#pragma once

#include "bus/busconnection.h"

#include <QByteArrayList>
#include <QString>
#include <vector>

// Whether a bus answers at all, asked before the program has an event loop (a
// BusConnection needs one): at the start, to find out whether a bus can be left to
// libraries that would wait for it for ever.
//
// The questions are asked from a thread of their own (BackgroundThread::runOnce), on a
// D-Bus connection of that thread's own that waits for its socket (sd_bus_wait) until the
// probe's deadline and no longer; the caller waits for the answers until that deadline
// and never for the socket's connect(). No question starts a service on demand: one
// that nobody owns is answered by the bus with an error, which counts as an answer.
struct BusQuestion
{
    BusObject object;
    QByteArray method;
    QByteArrayList arguments; // strings, each an "s"
};

struct BusProbe
{
    enum class Result
    {
        Answered,    // the bus, and everyone asked, answered
        Unreachable, // nothing takes connections there: nobody can wait for it
        Silent,      // the bus or someone asked did not answer in time
    };

    Result result = Result::Silent;
    // What went wrong, in the words of sd-bus, the C library or whoever answered.
    QString why;
};

BusProbe probeBus(const QString& address, const std::vector<BusQuestion>& questions, int timeoutMs);
