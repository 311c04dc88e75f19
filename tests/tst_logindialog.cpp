/*
 * Drives the connection dialog with synthetic clicks and keys and checks what it shows, where the
 * focus goes and what it writes into the shared settings object. Before each test or data row,
 * init() resets the settings and the recorded boxes and builds a new dialog on them; cleanup()
 * destroys it. A test may prefill the dialog, then shows it through showDialog(), acts on its
 * controls and reads the outcome from m_settings and m_boxes. Message boxes go to a recorder
 * installed once at the start, so an error is checked as data and never blocks the run.
 */
#include "chat/loginsettings.h"
#include "platform/desktopservices.h"
#include "platform/fonts.h"
#include "platform/messageboxes.h"
#include "shell/commandline.h"
#include "shell/frmlogin.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

// The connection dialog as a user meets it: a real dialog on the offscreen platform,
// with the error display's boxes recorded instead of shown.
class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensWithTheClientRoleAndTheDefaultPort();
    void roleRuleFollowsTheSelectionAndKeepsTheServerName();
    void tabVisitsTheControlsInOrder();
    void keysPressTheRightButton_data();
    void keysPressTheRightButton();
    void escapeDoesNothing();
    void connectStoresTheSettings_data();
    void connectStoresTheSettings();
    void badPortShowsTheErrorAndLeavesTheDialogAsItWas();
    void closeRequestAfterABadPortEndsUnconfirmed();
    void modalRunReturnsWhenExitIsPressed();
    void prefilledDialogStartsTheChosenRoleOnEnter_data();
    void prefilledDialogStartsTheChosenRoleOnEnter();
    void prefilledBadPortGetsTheErrorBoxOnConnect();
    void designFacesComeFirstWhereInstalled_data();
    void designFacesComeFirstWhereInstalled();

private:
    // Shows the dialog and waits until it is the active window, which the checks on
    // QApplication::focusWidget() depend on.
    void showDialog();

    // This and the settings are handed to the dialog's constructor. Being declared before
    // m_dialog, they are destroyed after it.
    DesktopServices m_desktop;
    // The dialog's output: tests read it after the dialog has hidden, or to prove that a refused
    // Connect stored nothing.
    LoginSettings m_settings;
    std::unique_ptr<TfrmLogin> m_dialog;
    // Boxes recorded since the last init(), oldest first; an empty list means no error was shown.
    QList<MessageBoxes::Box> m_boxes;
};

void TestLoginDialog::initTestCase()
{
    // The error display uses this as its box title, which the bad port test compares.
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    MessageBoxes::setRecorder([this](const MessageBoxes::Box& box) { m_boxes << box; });
}

void TestLoginDialog::init()
{
    // Clears what the previous row's dialog stored, so a value found later can only come from the
    // current one.
    m_settings = LoginSettings();
    m_boxes.clear();
    m_dialog = std::make_unique<TfrmLogin>(m_settings, m_desktop);
}

void TestLoginDialog::cleanup()
{
    m_dialog.reset();
}

void TestLoginDialog::showDialog()
{
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    // Without an active window there is no application focus widget, and the key tests would have
    // no target.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

void TestLoginDialog::opensWithTheClientRoleAndTheDefaultPort()
{
    showDialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("登录"));
    QCOMPARE(m_dialog->size(), QSize(386, 271));
    // Centred by its outer size; the offscreen platform gives windows a frame of its own.
    const QRect outer = m_dialog->frameGeometry();
    const QRect screen = m_dialog->screen()->geometry();
    // Makes sure there is a frame at all; with equal sizes the next check could not tell centring
    // by the outer size from centring by the inner one.
    QVERIFY(outer.size() != m_dialog->size());
    // Integer halves, offset by the screen's own origin: on a screen 800 wide, an outer width of
    // 390 puts the left edge 205 from the screen's left.
    QCOMPARE(outer.topLeft(), screen.topLeft() + QPoint((screen.width() - outer.width()) / 2,
                                                        (screen.height() - outer.height()) / 2));
    QVERIFY(m_dialog->rbClient->isChecked());
    QVERIFY(!m_dialog->rbServer->isChecked());
    QVERIFY(m_dialog->gbClient->isVisible());
    QCOMPARE(m_dialog->txtPort->text(), QStringLiteral("10000"));
    QCOMPARE(m_dialog->txtServer->text(), QString());
    QCOMPARE(m_dialog->btnCon->text(), QStringLiteral("连接"));
    QCOMPARE(m_dialog->btnExit->text(), QStringLiteral("退出"));
    QCOMPARE(m_dialog->Label1->text(), QStringLiteral("Vexlo在线聊天 2003"));
    QCOMPARE(m_dialog->gbClient->title(), QStringLiteral("客户端设置"));
    QCOMPARE(m_dialog->focusWidget(), m_dialog->rbClient);
    // The title bar offers no way to close the window, though close() still works, as a later test
    // shows.
    QVERIFY(!(m_dialog->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(m_dialog->windowFlags() & Qt::WindowSystemMenuHint));
}

void TestLoginDialog::roleRuleFollowsTheSelectionAndKeepsTheServerName()
{
    showDialog();
    // Typed before the role changes, so that the last check proves hiding and showing the group
    // leaves the text alone.
    m_dialog->txtServer->setText(QStringLiteral("pc-1"));

    QTest::mouseClick(m_dialog->rbServer, Qt::LeftButton);
    QVERIFY(m_dialog->rbServer->isChecked());
    QVERIFY(!m_dialog->gbClient->isVisible());
    QCOMPARE(m_dialog->btnCon->text(), QStringLiteral("等待"));

    QTest::mouseClick(m_dialog->rbClient, Qt::LeftButton);
    QVERIFY(m_dialog->gbClient->isVisible());
    QCOMPARE(m_dialog->btnCon->text(), QStringLiteral("连接"));
    QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("pc-1"));
}

void TestLoginDialog::tabVisitsTheControlsInOrder()
{
    showDialog();
    // Starts after rbClient, which has the focus on opening, and ends on it again, so six Tabs
    // prove the full cycle.
    const QList<QWidget*> clientOrder{m_dialog->rbServer, m_dialog->txtPort, m_dialog->txtServer,
                                      m_dialog->btnCon,   m_dialog->btnExit, m_dialog->rbClient};
    for (QWidget* expected : clientOrder) {
        // The key goes to whichever widget has the focus now, since each Tab moves it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }

    // Once the role has changed, only the selected radio button is a tab stop, and the
    // hidden server name box is skipped.
    QTest::mouseClick(m_dialog->rbServer, Qt::LeftButton);
    // The click left the focus on rbServer, so this cycle starts at the port box and closes after
    // four Tabs.
    const QList<QWidget*> serverOrder{m_dialog->txtPort, m_dialog->btnCon, m_dialog->btnExit,
                                      m_dialog->rbServer};
    for (QWidget* expected : serverOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // Backwards from the first stop wraps round to the last one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_dialog->btnExit);
}

void TestLoginDialog::keysPressTheRightButton_data()
{
    // Controls are given by name because the data function runs before init() has built a dialog,
    // when no widget pointer exists yet.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirmed");

    QTest::newRow("Enter in the port box connects") << "txtPort" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in the name box connects") << "txtServer" << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter on a radio button connects") << "rbClient" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on Connect connects") << "btnCon" << int(Qt::Key_Return) << true;
    // A focused button takes Enter itself, so Exit wins over Connect here, while from the text
    // boxes and the radio button Enter means Connect.
    QTest::newRow("Enter on Exit exits") << "btnExit" << int(Qt::Key_Return) << false;
    QTest::newRow("Space on Connect connects") << "btnCon" << int(Qt::Key_Space) << true;
    QTest::newRow("Space on Exit exits") << "btnExit" << int(Qt::Key_Space) << false;
}

void TestLoginDialog::keysPressTheRightButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, confirmed);

    showDialog();
    const QMap<QString, QWidget*> widgets{{"txtPort", m_dialog->txtPort},
                                          {"txtServer", m_dialog->txtServer},
                                          {"rbClient", m_dialog->rbClient},
                                          {"btnCon", m_dialog->btnCon},
                                          {"btnExit", m_dialog->btnExit}};
    QWidget* target = widgets.value(focus);
    target->setFocus(Qt::TabFocusReason);
    // Confirms the starting point; otherwise a control that refused the focus would make the row
    // test something else.
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key));
    // Polls instead of checking once, so a hide that needs the event loop to run still counts.
    QTRY_VERIFY(!m_dialog->isVisible());
    // Both buttons hide the dialog; only this flag tells Connect from Exit.
    QCOMPARE(m_settings.bConfirmed, confirmed);
    QVERIFY(m_boxes.isEmpty());
}

void TestLoginDialog::escapeDoesNothing()
{
    showDialog();
    // A plain QDialog is rejected by Escape, so this must be suppressed both from a text box and
    // from a button.
    QTest::keyClick(m_dialog->txtPort, Qt::Key_Escape);
    QTest::keyClick(m_dialog->btnExit, Qt::Key_Escape);
    // Lets a queued close take effect before visibility is checked.
    QCoreApplication::processEvents();
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_settings.bConfirmed, false);
}

void TestLoginDialog::connectStoresTheSettings_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("iPort");

    QTest::newRow("client with a name") << false << "10000"
                                        << "pc-1" << 10000;
    QTest::newRow("client with an empty name") << false << "80"
                                               << "" << 80;
    // A dollar sign marks hexadecimal: $2710 is 2*4096 + 7*256 + 1*16 = 10000.
    QTest::newRow("server keeps the typed name too") << true << "$2710" << QStringLiteral("服务器") << 10000;
    // Connect refuses only text that is not an integer. -1 converts, so it is stored unchanged.
    QTest::newRow("server with a port out of range") << true << "-1"
                                                     << "" << -1;
}

void TestLoginDialog::connectStoresTheSettings()
{
    QFETCH(bool, server);
    QFETCH(QString, port);
    QFETCH(QString, name);
    QFETCH(int, iPort);

    showDialog();
    // Set while the client role is still selected, so in the server rows the name has to survive
    // its box being hidden.
    m_dialog->txtServer->setText(name);
    if (server)
        QTest::mouseClick(m_dialog->rbServer, Qt::LeftButton);
    m_dialog->txtPort->setText(port);
    QTest::mouseClick(m_dialog->btnCon, Qt::LeftButton);

    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.bClientMode, !server);
    QCOMPARE(m_settings.iPort, iPort);
    QCOMPARE(m_settings.sServer, name);
}

void TestLoginDialog::badPortShowsTheErrorAndLeavesTheDialogAsItWas()
{
    showDialog();
    m_dialog->txtServer->setText(QStringLiteral("pc-1"));
    m_dialog->txtPort->setText(QStringLiteral("abc"));
    m_dialog->txtPort->setFocus();
    // Pressing Return in the box, rather than clicking Connect, keeps the focus there for the
    // check further down.
    QTest::keyClick(m_dialog->txtPort, Qt::Key_Return);

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(m_boxes[0].title, QStringLiteral("Vexlo在线聊天"));
    QCOMPARE(m_boxes[0].icon, MessageBoxes::Icon::Error);

    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_dialog->txtPort->text(), QStringLiteral("abc"));
    QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("pc-1"));
    QCOMPARE(QApplication::focusWidget(), m_dialog->txtPort);
    QCOMPARE(m_settings.bConfirmed, false);
    // The port is still 0 and the name still empty although "pc-1" was typed: the failed
    // conversion stores neither.
    QCOMPARE(m_settings.iPort, 0);
    QCOMPARE(m_settings.sServer, QString());

    // Corrected, the next Connect goes through.
    m_dialog->txtPort->setText(QStringLiteral("10001"));
    QTest::keyClick(m_dialog->txtPort, Qt::Key_Return);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.iPort, 10001);
}

void TestLoginDialog::closeRequestAfterABadPortEndsUnconfirmed()
{
    showDialog();
    // An empty port is not replaced by the default 10000; it fails the conversion like any other
    // non-number.
    m_dialog->txtPort->setText(QString());
    QTest::mouseClick(m_dialog->btnCon, Qt::LeftButton);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("'' is not a valid integer value."));

    m_dialog->close(); // what Alt+F4 asks for
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_settings.bConfirmed, false);
}

void TestLoginDialog::modalRunReturnsWhenExitIsPressed()
{
    // exec() blocks until the dialog ends, so the click has to be queued beforehand; the timer
    // fires inside the dialog's own event loop, and the wait makes sure the dialog is modal by
    // then.
    QTimer::singleShot(0, this, [this] {
        QTRY_COMPARE(QApplication::activeModalWidget(), m_dialog.get());
        QTest::mouseClick(m_dialog->btnExit, Qt::LeftButton);
    });
    m_dialog->exec();
    QCOMPARE(m_settings.bConfirmed, false);
    QVERIFY(!m_dialog->isVisible());
}

void TestLoginDialog::prefilledDialogStartsTheChosenRoleOnEnter_data()
{
    // An empty optional means the value was not given, which is different from false or an empty
    // string.
    QTest::addColumn<std::optional<bool>>("clientMode");
    QTest::addColumn<std::optional<QString>>("port");
    QTest::addColumn<std::optional<QString>>("host");
    // What the dialog shows, and what Enter on the focused control then stores.
    QTest::addColumn<bool>("serverShown");
    QTest::addColumn<int>("iPort");
    QTest::addColumn<QString>("sServer");

    // Typed empties, because a streamed value must have exactly its column's type; std::nullopt
    // has a type of its own.
    const std::optional<bool> none;
    const std::optional<QString> notGiven;
    QTest::newRow("nothing given: the dialog's defaults")
        << none << notGiven << notGiven << false << 10000 << "";
    QTest::newRow("server role") << std::optional<bool>(false) << notGiven << notGiven << true << 10000 << "";
    // $2711 is one more than $2710, hence 10001.
    QTest::newRow("server role and port")
        << std::optional<bool>(false) << std::optional<QString>("$2711") << notGiven << true << 10001 << "";
    QTest::newRow("client role, host and port")
        << std::optional<bool>(true) << std::optional<QString>("10002") << std::optional<QString>("pc-1")
        << false << 10002 << "pc-1";
    QTest::newRow("host alone keeps the client role")
        << none << notGiven << std::optional<QString>(QStringLiteral("服务器")) << false << 10000
        << QStringLiteral("服务器");
}

void TestLoginDialog::prefilledDialogStartsTheChosenRoleOnEnter()
{
    QFETCH(std::optional<bool>, clientMode);
    QFETCH(std::optional<QString>, port);
    QFETCH(std::optional<QString>, host);
    QFETCH(bool, serverShown);
    QFETCH(int, iPort);
    QFETCH(QString, sServer);

    // Comes before showing, so the first focus already lands on the chosen role.
    m_dialog->prefill({clientMode, port, host});
    showDialog();
    QCOMPARE(m_dialog->rbServer->isChecked(), serverShown);
    QCOMPARE(m_dialog->rbClient->isChecked(), !serverShown);
    QCOMPARE(m_dialog->gbClient->isVisible(), !serverShown);
    QCOMPARE(m_dialog->btnCon->text(), serverShown ? QStringLiteral("等待") : QStringLiteral("连接"));
    // The focus is on the selected role, where Space would not change it.
    QCOMPARE(QApplication::focusWidget(), serverShown ? m_dialog->rbServer : m_dialog->rbClient);

    // No control is touched before this, so what gets stored comes from the prefilled values and
    // the defaults alone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!m_dialog->isVisible());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.bClientMode, !serverShown);
    QCOMPARE(m_settings.iPort, iPort);
    QCOMPARE(m_settings.sServer, sServer);
}

void TestLoginDialog::prefilledBadPortGetsTheErrorBoxOnConnect()
{
    // Prefilling puts the text in as it is; the conversion waits for Connect, where the trailing x
    // makes the whole text invalid despite its leading digits.
    m_dialog->prefill({false, QStringLiteral("99999x"), std::nullopt});
    showDialog();
    QCOMPARE(m_dialog->txtPort->text(), QStringLiteral("99999x"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("'99999x' is not a valid integer value."));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_settings.bConfirmed, false);
}

void TestLoginDialog::designFacesComeFirstWhereInstalled_data()
{
    // Expected order: installed design faces, then the free ones, then the design faces that are
    // missing, each group in its given order.
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("order");

    const QStringList free{QStringLiteral("AR PL UMing CN"), QStringLiteral("WenQuanYi Zen Hei")};
    QTest::newRow("a Chinese Windows: SimSun, by both names") << QStringList{"SimSun", "宋体"}
                                                            << QStringList{"SimSun", "宋体"} + free;
    // Only 宋体 is installed, so it moves ahead of SimSun, which drops behind both free faces.
    QTest::newRow("by its Chinese name alone") << QStringList{"宋体"} << QStringList{"宋体"} + free + QStringList{"SimSun"};
    // fontconfig would answer a missing SimSun with any CJK face it likes: the free Ming
    // faces first.
    QTest::newRow("Debian: none of them") << QStringList{} << free + QStringList{"SimSun", "宋体"};
}

void TestLoginDialog::designFacesComeFirstWhereInstalled()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, order);

    const QStringList free{QStringLiteral("AR PL UMing CN"), QStringLiteral("WenQuanYi Zen Hei")};
    // The test supplies the installed check itself, so the result does not depend on the machine's
    // fonts.
    QCOMPARE(facesInOrder({QStringLiteral("SimSun"), QStringLiteral("宋体")}, free,
                          [&](const QString& face) { return installed.contains(face); }),
             order);
    // The windows' font asks in that order, as the system answers whether it has them.
    const QStringList asked = songFont(12).families();
    // Holds on any machine: a design face must come first exactly when the font database has at
    // least one of the two names.
    QCOMPARE(asked.first() == QLatin1String("SimSun") || asked.first() == QLatin1String("宋体"),
             QFontDatabase::hasFamily(QStringLiteral("SimSun")) || QFontDatabase::hasFamily(QStringLiteral("宋体")));
}

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
