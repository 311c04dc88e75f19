#pragma once

#include <QAccessible>
#include <functional>

class QString;
class QWidget;

// Gives a control the name and description that screen readers announce.
void describeForAccessibility(QWidget* control, const QString& name, const QString& description);

// Tells assistive technology what a plain widget stands for (a window, a group of
// controls) where Qt would report a mere filler.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Makes sure that an accessible interface created for the widget before its own kind of
// interface could be made (while its base classes were being constructed) is dropped,
// so that the next query makes the right one. `isRight` tells the right one.
void dropStaleAccessibleInterface(QWidget* widget, const std::function<bool(QAccessibleInterface*)>& isRight);

// On Linux: Qt 6.4's bridge to screen readers (AT-SPI), given the accessibility bus's
// address in AT_SPI_BUS_ADDRESS, connects to that bus at once but tells itself so before
// it listens, and stays off. Where it is off, this tells it again; where it is on, it
// does nothing; where the platform has no such bridge, it says so on stderr. Runs where
// the application object has its platform, before the first window: add it with
// qAddPreRoutine() before the object is made.
void switchOnAccessibilityBridge();
