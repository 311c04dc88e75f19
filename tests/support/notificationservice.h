#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

// A mock desktop notification service (org.freedesktop.Notifications) on a test's own
// bus that shows nothing and records what it is asked, in order. It can offer markup or
// not, stop answering as a hung service does, and click or dismiss its bubbles.
class RecordingNotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct NotifyCall
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // what the service answers
    };

    // Connects to the bus at `address` under its own connection name and takes the
    // service's name there; `error()` tells when that failed.
    RecordingNotificationService(const QString& address, const QString& connectionName,
                                 QStringList capabilities = {QStringLiteral("body"),
                                                             QStringLiteral("body-markup"),
                                                             QStringLiteral("actions")});
    ~RecordingNotificationService() override;

    QString error() const { return m_error; }

    // From now on calls are taken and held unanswered, until answerHeld().
    void stopAnswering() { m_answering = false; }
    // Answers the calls held so far, and the later ones at once again.
    void answerHeld();
    // Answers the calls held so far with an error, as a bus does for a service that has
    // gone; the later ones are answered at once again.
    void failHeld(const QString& name, const QString& message);

    // The user clicks a bubble: the action is invoked, and the bubble closes.
    void click(uint id, const QString& action = QStringLiteral("default"));
    // The user dismisses a bubble.
    void dismiss(uint id);
    // Emits ActionInvoked as another program on the bus could.
    static void forgeActionInvoked(QDBusConnection& from, uint id, const QString& action);

    // Bubbles on show.
    QSet<uint> shown;
    // Every call by name, in order: "GetCapabilities", "Notify", "CloseNotification 3".
    QStringList calls;
    QList<NotifyCall> notifies;
    QList<uint> closeRequests;

signals:
    void called(const QString& call);

public slots:
    // The service's methods, as the bus calls them.
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

private:
    // Records a call that the service answers with `answer`, now or when it answers again.
    void record(const QString& call, const QVariant& answer = QVariant());
    void closed(uint id, uint reason);

    QDBusConnection m_bus;
    QString m_error;
    QStringList m_capabilities;
    bool m_answering = true;
    uint m_lastId = 0;
    struct Held
    {
        QDBusMessage call;
        QVariant answer;
    };
    QList<Held> m_held; // their callers go on waiting
};
