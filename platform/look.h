#pragma once

// How the program's windows look and present themselves: faces, placement on the
// screen, and what assistive technology announces.

#include <QFont>

class QLabel;
class QPoint;
class QString;
class QWidget;

// The program's two faces: a Song (Ming) face for ordinary text and a Hei face for the
// product title, each falling back to the closest CJK face installed.
QFont songFont(int pixelSize);
QFont heiFont(int pixelSize);

// A label of plain text at a place, sized to its text.
QLabel* makeLabel(const QString& text, QPoint at, QWidget* parent);
// The product title as the dialogs show it: large, red, in the Hei face.
QLabel* makeTitleLabel(QPoint at, QWidget* parent);

// Gives a control the name and description that screen readers announce.
void describeForAccessibility(QWidget* control, const QString& name, const QString& description);

// Placement by the outer size, frame and title bar included. Both are meant for a
// window's first show, before it is mapped (from its showEvent or before show()), so
// that it appears in its place at once instead of jumping there. Where programs do not
// place their own windows (Wayland) they leave the window to the compositor.

// Centres a window on the screen it is on: half the difference between the screen's
// and the window's outer size, rounded down, never negative.
void centerOnScreen(QWidget& window);
// Puts a window's outer top-left corner at a position on the screen.
void placeFrameAt(QWidget& window, QPoint outerTopLeft);
