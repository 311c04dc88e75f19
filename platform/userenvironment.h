#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The program changes a few variables of its own environment for the libraries in its
// own process: while the session bus hangs, for example, its address points nowhere,
// so that no library waits for it on the UI thread. The programs the chat starts (the
// file manager, through xdg-open) are the user's, not the program's libraries: they get
// the environment the user started the program with, and may reach a bus that has come
// back by then.

// Sets `name` to `value` in this process's environment, for its own libraries. The value
// the user had, or that the user had none, is kept for the programs started later.
void setVariableForOwnLibraries(const char* name, const QByteArray& value);

// This process's environment, with every variable that setVariableForOwnLibraries set
// back as the user had it (or gone, where the user had none).
QProcessEnvironment userEnvironment();

// Starts `program` on its own, in the user's environment: nothing waits for it to end.
// False when it could not be started.
bool startForUser(const QString& program, const QStringList& arguments);
