#include "platform/accessibility.h"

#include <QWidget>

void describeForAccessibility(QWidget* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}
