#pragma once

#include <QString>
#include <QtGlobal>

// What the connection dialog hands to the rest of the program. One instance per run,
// written only while the dialog is open and read after it has closed.
struct LoginSettings
{
    bool bConfirmed = false;  // the user pressed Connect with a valid port
    bool bClientMode = false; // the role is client
    qint32 iPort = 0;         // the port text's value, not checked against the port range
    QString sServer;          // the server computer's name exactly as typed
};
