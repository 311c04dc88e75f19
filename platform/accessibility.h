#pragma once

class QString;
class QWidget;

// Gives a control the name and description that screen readers announce.
void describeForAccessibility(QWidget* control, const QString& name, const QString& description);
