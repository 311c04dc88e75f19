#include "shell/frmlogin.h"

#include "chat/desktop.h"
#include "chat/loginsettings.h"
#include "chat/porttext.h"
#include "platform/accessibility.h"
#include "platform/fonts.h"
#include "platform/labels.h"
#include "platform/windowplacement.h"
#include "shell/commandline.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Places a control at its designed rectangle, widened only if its text would not fit
// in the face that stands in for the design font here.
template <typename Control> Control* place(Control* control, const QRect& design)
{
    control->setGeometry(design.x(), design.y(), qMax(design.width(), control->sizeHint().width()),
                         design.height());
    return control;
}

} // namespace

TfrmLogin::TfrmLogin(LoginSettings& settings, Desktop& desktop, QWidget* parent)
    // A title bar and a fixed frame, with no close box and no system menu.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_settings(settings),
      m_desktop(desktop)
{
    setWindowTitle(QStringLiteral("登录"));
    setFont(songFont(12));
    setFixedSize(386, 271);

    Label1 = makeTitleLabel({64, 16}, this);
    Label2 = makeLabel(QStringLiteral("此计算机用作："), {32, 64}, this);
    Label3 = makeLabel(QStringLiteral("端口："), {264, 64}, this);

    txtPort = new QLineEdit(QStringLiteral("10000"), this);
    txtPort->setGeometry(264, 88, 81, 20);

    // The two role buttons sit in a group of their own, without a look and outside the
    // tab order, that screen readers name after the label above it; being siblings,
    // they still exclude each other.
    gbRole = new QWidget(this);
    gbRole->move(56, 88);
    rbServer = place(new QRadioButton(QStringLiteral("服务端"), gbRole), {0, 0, 57, 17});
    rbClient = place(new QRadioButton(QStringLiteral("客户端"), gbRole), {0, 24, 57, 17});
    rbClient->setChecked(true);
    gbRole->resize(qMax(rbServer->width(), rbClient->width()), rbClient->geometry().bottom() + 1);
    Label2->setBuddy(gbRole);
    gbRole->setAccessibleName(Label2->text());
    setAccessibleRole(gbRole, QAccessible::Grouping);

    gbClient = new QGroupBox(QStringLiteral("客户端设置"), this);
    gbClient->setGeometry(24, 144, 345, 81);
    gbClient->setFocusPolicy(Qt::NoFocus);
    Label4 = makeLabel(QStringLiteral("服务端计算机名："), {16, 24}, gbClient);
    txtServer = new QLineEdit(gbClient);
    txtServer->setGeometry(16, 48, 305, 20);

    btnCon = new QPushButton(QStringLiteral("连接"), this);
    btnCon->setGeometry(192, 240, 83, 25);
    btnCon->setDefault(true);
    btnExit = new QPushButton(QStringLiteral("退出"), this);
    btnExit->setGeometry(288, 240, 81, 25);

    describeForAccessibility(rbServer, QStringLiteral("服务端"),
                             QStringLiteral("此计算机作为服务端，等待客户端连接"));
    describeForAccessibility(rbClient, QStringLiteral("客户端"),
                             QStringLiteral("此计算机作为客户端，连接到服务端"));
    describeForAccessibility(txtPort, QStringLiteral("端口"),
                             QStringLiteral("服务端和客户端使用的 TCP 端口号"));
    describeForAccessibility(txtServer, QStringLiteral("服务端计算机名"),
                             QStringLiteral("要连接的服务端计算机的名称或 IPv4 地址"));
    describeForAccessibility(btnCon, QStringLiteral("连接"), QStringLiteral("按所选角色开始聊天"));
    describeForAccessibility(btnExit, QStringLiteral("退出"), QStringLiteral("不连接，退出程序"));

    setTabOrder(rbClient, rbServer);
    setTabOrder(rbServer, txtPort);
    setTabOrder(txtPort, txtServer);
    setTabOrder(txtServer, btnCon);
    setTabOrder(btnCon, btnExit);

    // The role rule runs whenever a radio button becomes selected and whenever one
    // takes the focus.
    connect(rbServer, &QRadioButton::toggled, this, [this] { selectionChanged(); });
    rbServer->installEventFilter(this);
    rbClient->installEventFilter(this);

    connect(btnCon, &QPushButton::clicked, this, [this] { guarded(m_desktop, [this] { btnConClick(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { guarded(m_desktop, [this] { btnExitClick(); }); });
}

void TfrmLogin::prefill(const LoginPrefill& values)
{
    if (values.clientMode)
        (*values.clientMode ? rbClient : rbServer)->setChecked(true);
    if (values.port)
        txtPort->setText(*values.port);
    if (values.server)
        txtServer->setText(*values.server);
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    if (!m_placed) {
        m_placed = true;
        centerOnScreen(*this);
        (rbServer->isChecked() ? rbServer : rbClient)->setFocus(Qt::TabFocusReason);
    }
    QDialog::showEvent(event);
}

void TfrmLogin::selectionChanged()
{
    // From the first change of role on, only the selected radio button is a tab stop.
    m_roleChanged = true;
    guarded(m_desktop, [this] { rbServerClick(); });
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && (watched == rbServer || watched == rbClient))
        guarded(m_desktop, [this] { rbServerClick(); });
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::rbServerClick()
{
    const bool server = rbServer->isChecked();
    gbClient->setVisible(!server);
    btnCon->setText(server ? QStringLiteral("等待") : QStringLiteral("连接"));
    btnCon->setAccessibleName(btnCon->text());
}

void TfrmLogin::btnConClick()
{
    // Confirmed only once the port text has been read: a Connect that fails on it
    // leaves the dialog unconfirmed, so closing the dialog afterwards ends the program
    // instead of starting a server on a port nobody chose.
    const qint32 port = portTextToInt(txtPort->text());
    m_settings.iPort = port;
    m_settings.sServer = txtServer->text();
    m_settings.bClientMode = !rbServer->isChecked();
    m_settings.bConfirmed = true;
    close();
}

void TfrmLogin::btnExitClick()
{
    m_settings.bConfirmed = false;
    close();
}

void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    // Escape does nothing here: the dialog ends only by Connect or Exit.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmLogin::isTabStop(QWidget* widget) const
{
    if (!widget || !widget->isVisibleTo(this) || !widget->isEnabled())
        return false;
    // Qt keeps only the checked radio button of a group in the tab chain; here both are
    // tab stops until the role is first changed.
    if (widget == rbServer || widget == rbClient)
        return !m_roleChanged || static_cast<QRadioButton*>(widget)->isChecked();
    return widget->focusPolicy() & Qt::TabFocus;
}

bool TfrmLogin::focusNextPrevChild(bool next)
{
    QWidget* start = focusWidget();
    if (!start)
        return QDialog::focusNextPrevChild(next);
    QWidget* candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && isTabStop(candidate)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate && candidate != start);
    return false;
}
