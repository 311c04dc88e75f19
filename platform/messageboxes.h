#pragma once

#include <QString>
#include <functional>

// Every message box of the program goes through here: plain text only (nothing the
// user or a peer typed is ever read as markup), one OK button, modal to the whole
// application. Tests record the boxes instead of showing them.
namespace MessageBoxes {

enum class Icon
{
    None,
    Error
};

struct Box
{
    Icon icon = Icon::None;
    QString title;
    QString text;
};

// Shows the box and returns when the user has closed it.
void show(const Box& box);

// While a recorder is set, boxes are handed to it and not shown.
void setRecorder(std::function<void(const Box&)> recorder);

} // namespace MessageBoxes
