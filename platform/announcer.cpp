#include "platform/announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QWidget>

namespace {

// A text that was said: a notification, to assistive technology, whose name is the text.
class SaidText : public QObject
{
    Q_OBJECT

public:
    SaidText(const QString& said, QWidget& source, QObject* parent)
        : QObject(parent), text(said), window(&source)
    {
    }

    const QString text;
    const QPointer<QWidget> window;
};

class SaidTextAccessible : public QAccessibleObject
{
public:
    explicit SaidTextAccessible(SaidText* said) : QAccessibleObject(said) {}

    QAccessibleInterface* parent() const override
    {
        QWidget* window = said()->window;
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? said()->text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    // Visible and on screen, as a notification that has just been shown.
    QAccessible::State state() const override { return {}; }

private:
    SaidText* said() const { return static_cast<SaidText*>(object()); }
};

[[maybe_unused]] QAccessibleInterface* saidTextFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(SaidText::staticMetaObject.className()))
        if (auto* said = qobject_cast<SaidText*>(object))
            return new SaidTextAccessible(said);
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget& window) : m_window(window)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    static const bool installed = [] {
        QAccessible::installFactory(saidTextFactory);
        return true;
    }();
    Q_UNUSED(installed);
#endif
    m_clock.start();
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &Announcer::dropExpired);
}

Announcer::~Announcer() = default;

void Announcer::announce(const QString& text)
{
    if (text.isEmpty() || !QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(&m_window, text);
    QAccessible::updateAccessibility(&event);
#else
    // Qt 6.4 has no announcement call. A screen reader speaks a notification as it is
    // shown, and asks for its name when it comes to it; one object per text keeps each
    // name as it was said.
    auto* said = new SaidText(text, m_window, this);
    QAccessibleEvent shown(said, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    m_shown.push_back({m_clock.elapsed() + kReadableMs, said});
    if (m_shown.size() > kMostReadable) {
        delete m_shown.front().notification;
        m_shown.pop_front();
    }
    if (!m_expiry.isActive())
        m_expiry.start(kReadableMs);
#endif
}

void Announcer::dropExpired()
{
    const qint64 now = m_clock.elapsed();
    while (!m_shown.empty() && m_shown.front().expiresMs <= now) {
        delete m_shown.front().notification;
        m_shown.pop_front();
    }
    if (!m_shown.empty())
        m_expiry.start(static_cast<int>(m_shown.front().expiresMs - now));
}

#include "announcer.moc"
