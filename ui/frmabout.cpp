/*
 * Builds a small dialog of fixed size from labels, a line and one button, all placed by pixel
 * coordinates, and closes it when that button is clicked. The constructor makes the children with
 * the dialog as their parent, so Qt deletes them with it, and showEvent() then places the window
 * once and sets the focus at each showing.
 */
#include "ui/frmabout.h"

#include "platform/accessibility.h"
#include "platform/fonts.h"
#include "platform/labels.h"
#include "platform/windowplacement.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("关于"));
    setFont(songFont(12));
    setFixedSize(476, 282);

    Label1 = makeTitleLabel({104, 32}, this);

    Label2 = makeLabel(QStringLiteral("软件版本：1.1.2003  Beta"), {72, 104}, this);
    Label3 = makeLabel(QStringLiteral("适用平台：Microsoft(R) Windows(R) 98/NT4/2000/ME/XP/Server 2003"),
                       {72, 128}, this);
    Label4 = makeLabel(QStringLiteral("软件类型：免费软件"), {72, 152}, this);
    Label5 = makeLabel(QStringLiteral("开发：Vexlo 开发团队"), {72, 176}, this);
    Label6 = makeLabel(QStringLiteral("技术支持：请见使用手册中的“问题反馈”一节"), {72, 200}, this);

    // An etched line along the bottom edge of the bevel's area (24, 232, 425 × 9).
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    // Two pixels high from y = 239, the line fills rows 239 and 240, the last two of an area that
    // ends before 232 + 9 = 241.
    Bevel1->setGeometry(24, 239, 425, 2);

    Label7 = makeLabel(QStringLiteral("Copyright © 2026 Vexlo 开发团队"), {24, 254}, this);

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setGeometry(360, 248, 81, 25);
    Button1->setDefault(true);
    describeForAccessibility(Button1, QStringLiteral("确定"), QStringLiteral("关闭“关于”窗口"));
    connect(Button1, &QPushButton::clicked, this, &TfrmAbout::Button1Click);
    Button1->setFocus();
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    // Opens with its frame's corner at the designed place the first time, and wherever
    // the user left it after.
    if (!m_placed) {
        // The flag lasts as long as the object, so a dialog that is closed and shown again keeps
        // its position.
        m_placed = true;
        placeFrameAt(*this, {244, 173});
    }
    Button1->setFocus();
    QDialog::showEvent(event);
}

void TfrmAbout::Button1Click()
{
    // Closing a visible QDialog ends a running exec() with the Rejected result.
    close();
}
