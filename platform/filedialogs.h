#pragma once

#include <QString>
#include <functional>

class QWidget;

// The file dialogs of the program go through here, so that tests answer them instead
// of a person.
namespace FileDialogs {

struct SaveRequest
{
    QString title;
    QString suggestedPath; // the folder it opens in, and the name it offers
    QString filter;        // as QFileDialog takes it
};

// Asks where to save; returns the chosen path, or an empty text when the user cancelled.
QString saveFileName(QWidget* parent, const SaveRequest& request);

// While an answerer is set, it is asked instead of the user.
void setAnswerer(std::function<QString(const SaveRequest&)> answerer);

// The user's documents folder, where a save dialog opens. It may have to ask a file
// system that takes its time (a home on a network): call it off the UI thread.
QString documentsFolder();
// From now on `folder` is the documents folder; empty: the system's again. For tests,
// where the system's does not follow the environment (Windows' known folders follow the
// user's profile). Set it before anything asks.
void setDocumentsFolder(const QString& folder);

} // namespace FileDialogs
