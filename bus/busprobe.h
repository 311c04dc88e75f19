#pragma once

#include "bus/busconnection.h"

#include <QString>
#include <QVariantList>
#include <vector>

// Whether a bus answers at all, asked before the program has an event loop (a
// BusConnection needs one): at the start, to find out whether a bus can be left to
// libraries that would wait for it for ever.
//
// The questions are asked, one after the other, from a thread of their own
// (BackgroundThread::runOnce) through libdbus's blocking calls, each with the probe's
// deadline; the caller waits for their answers until that deadline and never for the
// socket's connect(). A thread that is still waiting then is left behind. No question starts a service on demand: one that nobody owns is answered
// by the bus with an error, which counts as an answer.
struct BusQuestion
{
    BusObject object;
    QString method;
    QVariantList arguments;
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
    // What went wrong, in libdbus's words.
    QString why;
};

BusProbe probeBus(const QString& address, const std::vector<BusQuestion>& questions, int timeoutMs);
