#pragma once

#include <QFont>

// The program's two faces: a Song (Ming) face for ordinary text and a Hei face for the
// product title, each falling back to the closest CJK face installed.
QFont songFont(int pixelSize);
QFont heiFont(int pixelSize);
