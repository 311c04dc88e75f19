#include "platform/desktopnotifications.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <utility>

// The program's icon in the notification area carries the balloon; Windows 10 and 11
// show it as a toast. The icon is there only while a bubble is: a chat program that is
// not asked to stay in the notification area leaves no icon there.
struct DesktopNotifications::Native
{
    QSystemTrayIcon icon;
    bool saidUnavailable = false;
};

DesktopNotifications::DesktopNotifications(NotificationSource source, const QString&, int, QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>())
{
    m_native->icon.setIcon(QApplication::windowIcon());
    m_native->icon.setToolTip(source.appName);
    connect(&m_native->icon, &QSystemTrayIcon::messageClicked, this, &DesktopNotifications::activated);
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const Bubble& bubble)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!std::exchange(m_native->saidUnavailable, true))
            emit failed(QStringLiteral("there is no notification area"));
        return;
    }
    m_native->icon.show();
    // The balloon's texts are plain text.
    m_native->icon.showMessage(bubble.summary, bubble.body, QSystemTrayIcon::Information);
}

void DesktopNotifications::close()
{
    m_native->icon.hide();
}
