#pragma once

class QObject;

// Takes apart a QSocketNotifier or QTimer that a foreign library's event loop hooks
// (the D-Bus connection's notifiers and timer, Avahi's poll) asked for and now give back. The one
// given back may be the very one whose signal is running, so it is switched off and cut
// loose at once, and deleted once the event loop has left it.
void retireLater(QObject* object);
