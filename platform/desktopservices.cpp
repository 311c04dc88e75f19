/*
 * Gives the chat its beep, error box and notice box, and opens folders in the file manager. The
 * title and the optional folder shower are process-wide, held in function-local statics that are
 * built on first use. Each box reads the title as it opens, so a change reaches later boxes only.
 */
#include "platform/desktopservices.h"

#include "chat/errors.h"
#include "platform/attention.h"
#include "platform/filemanager.h"
#include "platform/messageboxes.h"

#include <QApplication>
#include <QWidget>

namespace {

QString& titleStorage()
{
    static QString title;
    return title;
}

std::function<bool(const QByteArray&)>& folderShower()
{
    static std::function<bool(const QByteArray&)> shower;
    return shower;
}

} // namespace

bool showFolder(const QByteArray& folder)
{
    if (folderShower())
        return folderShower()(folder);
    return filemanager::show(folder);
}

void setFolderShower(std::function<bool(const QByteArray& folder)> shower)
{
    folderShower() = std::move(shower);
}

QString applicationTitle()
{
    return titleStorage();
}

void setApplicationTitle(const QString& title)
{
    titleStorage() = title;
}

void DesktopServices::beep()
{
    // The system's default alert sound: on Windows Qt's beep is MessageBeep(MB_OK), and
    // MB_OK is 0 (qwindowsintegration.cpp in Qt 6.4); on X11 the display's bell.
    if (m_beepHook)
        m_beepHook();
    else
        QApplication::beep();
    // The request follows a hook as well as the real sound: a hook replaces the sound alone.
    if (m_attention)
        m_attention->request();
}

void DesktopServices::setAttentionWindow(QWidget* window)
{
    // The old object goes first, so at most one is held; a null window leaves none, and beep()
    // then only sounds.
    delete m_attention;
    m_attention = window ? new WindowAttention(window) : nullptr;
}

void DesktopServices::showError(const QString& message)
{
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    MessageBoxes::show({MessageBoxes::Icon::Error, applicationTitle(), errorDisplayText(message)});
}

void DesktopServices::showNotice(const QString& text)
{
    MessageBoxes::show({MessageBoxes::Icon::None, applicationTitle(), text});
}
