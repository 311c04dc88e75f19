#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Who the bubbles come from, as the notification service shows it.
struct NotificationSource
{
    QString appName;
    // An icon of the desktop's icon theme.
    QString iconName;
    // The installed desktop file's name without ".desktop": the service may take the
    // program's name, icon and settings from there.
    QString desktopEntry;
    // What clicking the bubble does, where the service shows it as a button or a menu
    // entry.
    QString defaultActionLabel;
};

// What one bubble says. Both texts are plain text.
struct Bubble
{
    QString summary;
    QString body;
    // What kind of event the bubble tells of ("im.received"): the service may choose
    // its look and sound by it.
    QString category;
};

// One bubble on the desktop at a time: a new bubble takes the place of the one shown. On
// Linux through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus); on Windows as the balloon of the program's icon in the notification
// area, which Windows 10 and 11 show as a toast.
//
// On Linux, the service is a daemon, and so is the bus: everything said to them happens on a
// thread of this object's own, over a connection of its own (bus/busconnection.h), not
// through Qt's D-Bus module, whose one thread also carries the accessibility bridge and
// would wait there for a bus that hangs. Connecting and every call have a deadline.
// Without a bus or a service, or with one that never answers, nothing shows and the
// window notices nothing; one line on stderr says so, once a run. The next bubble tries
// again.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    // How long the bus or the service has to answer.
    static constexpr int kTimeoutMs = 10000;

    // `busAddress` names a bus to use instead of the session bus, where there is one.
    explicit DesktopNotifications(NotificationSource source, const QString& busAddress = QString(),
                                  int timeoutMs = kTimeoutMs, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows the bubble, or puts this one in place of the bubble shown. Where the
    // service reads the body as markup, the summary and the body are escaped (some
    // services read the summary as markup too): they show as written.
    void show(const Bubble& bubble);
    // Takes the bubble down, if one is shown or on its way. So does the notifier's end,
    // on its thread, until the end's deadline.
    void close();

signals:
    // The user clicked the bubble (its default action).
    void activated();
    // A bubble could not be shown, or taken down: the bus or the service cannot be
    // reached or did not answer in time.
    void failed(const QString& why);

private:
    struct Native; // what the platform's own way needs
    std::unique_ptr<Native> m_native;
};
