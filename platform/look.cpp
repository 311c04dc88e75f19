#include "platform/look.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QWidget>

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

QLabel* makeLabel(const QString& text, QPoint at, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    label->adjustSize();
    return label;
}

QLabel* makeTitleLabel(QPoint at, QWidget* parent)
{
    QLabel* label = makeLabel(QStringLiteral("Vexlo在线聊天 2003"), at, parent);
    label->setFont(heiFont(32));
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(red);
    label->adjustSize();
    return label;
}

void describeForAccessibility(QWidget* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

void centerOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->geometry();
    const QSize outer = window.frameGeometry().size();
    const int left = qMax(0, (available.width() - outer.width()) / 2);
    const int top = qMax(0, (available.height() - outer.height()) / 2);
    window.move(available.topLeft() + QPoint(left, top));
}
