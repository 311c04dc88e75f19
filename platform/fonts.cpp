#include "platform/fonts.h"

#include <QStringList>

namespace {

QFont cjkFont(const QStringList& families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

QFont songFont(int pixelSize)
{
    // The free Ming faces come first: fontconfig answers a request for a missing
    // "SimSun" with whatever CJK face it likes best, often a Hei face.
    return cjkFont({QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                    QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                    QStringLiteral("WenQuanYi Zen Hei")},
                   pixelSize);
}

QFont heiFont(int pixelSize)
{
    return cjkFont({QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("SimHei"), QStringLiteral("黑体"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN")},
                   pixelSize);
}
