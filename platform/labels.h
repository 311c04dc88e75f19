#pragma once

class QLabel;
class QPoint;
class QString;
class QWidget;

// A label of plain text at a place, sized to its text.
QLabel* makeLabel(const QString& text, QPoint at, QWidget* parent);
// The product title as the dialogs show it: large, red, in the Hei face.
QLabel* makeTitleLabel(QPoint at, QWidget* parent);
