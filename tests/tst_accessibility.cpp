#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopservices.h"
#include "shell/frmlogin.h"
#include "ui/frmabout.h"
#include "ui/frmmain.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// What a screen reader hears: every control people use has a Chinese name and a
// description, read back through Qt's accessibility interface.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void everyControlHasAChineseNameAndDescription();
};

namespace {

bool hasChinese(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

} // namespace

void TestAccessibility::everyControlHasAChineseNameAndDescription()
{
    DesktopServices desktop;
    Timestamps timestamps;
    LoginSettings settings;
    TfrmMain main(settings, desktop, timestamps);
    TfrmLogin login(settings, desktop);
    TfrmAbout about(&main);

    const QList<QWidget*> controls{main.memChating, main.memSend,    main.btnSend,   main.btnExit,
                                   main.btnAbout,   main.btnClear,   login.rbServer, login.rbClient,
                                   login.txtPort,   login.txtServer, login.btnCon,   login.btnExit,
                                   about.Button1};
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        const QString description = accessible->text(QAccessible::Description);
        QVERIFY2(hasChinese(name),
                 qPrintable(control->metaObject()->className() + QStringLiteral(": ") + name));
        QVERIFY2(hasChinese(description), qPrintable(name));
    }

    // The Connect button's name follows its caption when the role changes.
    login.rbServer->setChecked(true);
    QCOMPARE(QAccessible::queryAccessibleInterface(login.btnCon)->text(QAccessible::Name),
             QStringLiteral("等待"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
