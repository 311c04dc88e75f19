/*
 * Asks for a save path and names the documents folder, each through a process-wide replacement
 * when one is set, else through Qt.
 */
#include "platform/filedialogs.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace FileDialogs {
namespace {

std::function<QString(const SaveRequest&)>& answerer()
{
    static std::function<QString(const SaveRequest&)> instance;
    return instance;
}

QString& documentsOverride()
{
    static QString instance;
    return instance;
}

} // namespace

QString saveFileName(QWidget* parent, const SaveRequest& request)
{
    // An empty function tests false, so setAnswerer(nullptr) brings the dialog back. The answer is
    // returned unchanged, and an empty one reads as cancelled.
    if (answerer())
        return answerer()(request);
    return QFileDialog::getSaveFileName(parent, request.title, request.suggestedPath, request.filter);
}

void setAnswerer(std::function<QString(const SaveRequest&)> newAnswerer)
{
    answerer() = std::move(newAnswerer);
}

QString documentsFolder()
{
    if (!documentsOverride().isEmpty())
        return documentsOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setDocumentsFolder(const QString& folder)
{
    documentsOverride() = folder;
}

} // namespace FileDialogs
