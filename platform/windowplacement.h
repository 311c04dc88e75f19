#pragma once

// Placement of top-level windows by their outer size, frame and title bar included.
// Both calls are meant for a window's first show, before it is mapped (from its
// showEvent or before show()), so that it appears in its place at once instead of
// jumping there. Where programs do not place their own windows (Wayland) they leave
// the window to the compositor.

class QPoint;
class QWidget;

// Centres a window on the screen it is on: half the difference between the screen's
// and the window's outer size, rounded down, never negative.
void centerOnScreen(QWidget& window);
// Puts a window's outer top-left corner at a position on the screen.
void placeFrameAt(QWidget& window, QPoint outerTopLeft);
