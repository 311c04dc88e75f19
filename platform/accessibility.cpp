#include "platform/accessibility.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QWidget>

namespace {

constexpr char kRoleProperty[] = "vexloAccessibleRole";

// Answers for the most derived class only, so that no stock interface of a base class
// is made first.
QAccessibleInterface* roleFactory(const QString& className, QObject* object)
{
    if (!object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), role.value<QAccessible::Role>());
}

} // namespace

void describeForAccessibility(QWidget* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kRoleProperty, QVariant::fromValue(role));
    dropStaleAccessibleInterface(widget,
                                 [role](QAccessibleInterface* iface) { return iface->role() == role; });
}

void dropStaleAccessibleInterface(QWidget* widget, const std::function<bool(QAccessibleInterface*)>& isRight)
{
    // Qt makes a widget's interface for every accessibility event the widget raises,
    // whether or not anything listens, and keeps it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !isRight(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}
