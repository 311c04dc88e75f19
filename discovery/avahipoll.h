#pragma once

#include <QObject>
#include <avahi-common/watch.h>

// Avahi's client library waits on file descriptors and timers through an AvahiPoll
// that the program provides. This one runs them in the Qt event loop of the thread that
// creates it (the UI thread), with QSocketNotifier and QTimer, so every Avahi callback
// runs there too, one at a time, in whichever event loop is running (the dialog's modal
// one included).
//
// Avahi may free a watch or a timeout from inside that watch's or timeout's own
// callback; such a one is taken apart only after its callback has returned.
class AvahiQtPoll : public QObject
{
    Q_OBJECT

public:
    AvahiQtPoll();
    // Every watch and timeout must have been freed before (free the AvahiClient first).
    ~AvahiQtPoll() override;

    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api;
};
