#pragma once

#include <QString>

// The system's code and words for each failure the tests provoke or name, as the program
// writes them ("Windows socket error: Connection refused (111), on API 'connect'"):
// errno values and the C library's words on Linux, Windows Sockets' codes and the
// system's message table's words on Windows (systemfailures_win.cpp). Words are empty
// where the system has none for the code (wine lacks many): the program then shows Qt's.
struct SystemFailure
{
    int code = 0;
    QString words;
    // The words, or Qt's text for the failure where the system has none.
    QString wordsOr(const QString& qtText) const { return words.isEmpty() ? qtText : words; }
};

namespace systemfailures {

SystemFailure connectionRefused();
SystemFailure addressInUse();
SystemFailure timedOut();
SystemFailure hostUnreachable();
SystemFailure networkUnreachable();
// What a socket error that Qt names no further (NetworkError) comes to.
SystemFailure networkDown();

// A name that does not exist.
SystemFailure noSuchName();
// A name server that did not answer, and Qt's text for it where Qt passes it on.
SystemFailure nameServerSilent();
QString nameServerSilentQtText();
// A lookup that failed in a way Qt has no words for.
SystemFailure lookupFailed();

} // namespace systemfailures
