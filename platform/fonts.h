#pragma once

#include <QFont>
#include <QStringList>
#include <functional>

// The program's two faces: a Song (Ming) face for ordinary text and a Hei face for the
// product title. The faces the windows were designed with, SimSun (宋体) and SimHei (黑体),
// come first where the system has them; elsewhere the closest CJK face installed.
QFont songFont(int pixelSize);
QFont heiFont(int pixelSize);

// The order in which the faces are asked for: those of `designFaces` that are
// `installed`, then `others`, then the design faces that are missing (a font
// substitution of the system's may still know them).
QStringList facesInOrder(const QStringList& designFaces, const QStringList& others,
                         const std::function<bool(const QString&)>& installed);
