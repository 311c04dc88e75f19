#include "platform/messageboxes.h"

#include <QMessageBox>

namespace MessageBoxes {
namespace {

std::function<void(const Box&)>& recorder()
{
    static std::function<void(const Box&)> instance;
    return instance;
}

} // namespace

void show(const Box& box)
{
    if (recorder()) {
        recorder()(box);
        return;
    }
    // Parentless: the box belongs to the application, not to whichever window the
    // error arose in, and blocks all of them while it is up.
    QMessageBox messageBox(box.icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, box.title,
                           box.text, QMessageBox::Ok);
    messageBox.setTextFormat(Qt::PlainText);
    // The text can be selected and copied, so an error can be quoted in a report.
    messageBox.setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageBox.setWindowModality(Qt::ApplicationModal);
    messageBox.exec();
}

void setRecorder(std::function<void(const Box&)> newRecorder)
{
    recorder() = std::move(newRecorder);
}

} // namespace MessageBoxes
