/*
 * Asks for a save path with Qt's own dialog, or returns the answerer's result unchanged while one
 * is set. Setting an empty function brings the dialog back.
 */
#include "platform/filedialogs.h"

#include <QFileDialog>

namespace FileDialogs {
namespace {

std::function<QString(const SaveRequest&)>& answerer()
{
    static std::function<QString(const SaveRequest&)> instance;
    return instance;
}

} // namespace

QString saveFileName(QWidget* parent, const SaveRequest& request)
{
    if (answerer())
        return answerer()(request);
    return QFileDialog::getSaveFileName(parent, request.title, request.suggestedPath, request.filter);
}

void setAnswerer(std::function<QString(const SaveRequest&)> newAnswerer)
{
    answerer() = std::move(newAnswerer);
}

} // namespace FileDialogs
