/*
 * Builds plain-text labels fitted to their text, and the product title on top of them.
 */
#include "platform/labels.h"

#include "platform/fonts.h"

#include <QLabel>
#include <QPalette>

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
    // makeLabel measured the text in the default font; the 32-pixel face needs a new size.
    label->adjustSize();
    return label;
}
