#include "platform/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

QFont cjkFont(const QStringList& families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

QStringList installedFirst(const QStringList& designFaces, const QStringList& others)
{
    return facesInOrder(designFaces, others, [](const QString& face) { return QFontDatabase::hasFamily(face); });
}

} // namespace

QStringList facesInOrder(const QStringList& designFaces, const QStringList& others,
                         const std::function<bool(const QString&)>& installed)
{
    QStringList faces;
    QStringList missing;
    for (const QString& face : designFaces)
        (installed(face) ? faces : missing) << face;
    return faces + others + missing;
}

QFont songFont(int pixelSize)
{
    // SimSun where the system has it (every Chinese Windows), by either of its names.
    // Else the free Ming faces come first: fontconfig answers a request for a missing
    // "SimSun" with whatever CJK face it likes best, often a Hei face.
    return cjkFont(installedFirst({QStringLiteral("SimSun"), QStringLiteral("宋体")},
                                  {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                   QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")}),
                   pixelSize);
}

QFont heiFont(int pixelSize)
{
    return cjkFont(installedFirst({QStringLiteral("SimHei"), QStringLiteral("黑体")},
                                  {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                                   QStringLiteral("AR PL UMing CN")}),
                   pixelSize);
}
