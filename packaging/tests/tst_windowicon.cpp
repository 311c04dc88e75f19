#include <QImage>
#include <QTest>

// The window icon is compiled into the GUI library as a Qt resource. That library
// is static, so the resource reaches a program only if its initialiser is linked
// in with the library's code, which a missing Q_INIT_RESOURCE or a wrong target
// silently breaks. This test links the library the way the program does.
class tst_WindowIcon : public QObject
{
    Q_OBJECT

private slots:
    void iconIsLinkedIntoProgramsOfTheGuiLibrary();
};

void tst_WindowIcon::iconIsLinkedIntoProgramsOfTheGuiLibrary()
{
    const QImage icon(QStringLiteral(":/icons/vexlo-chat.png"));
    QVERIFY2(!icon.isNull(), "the resource :/icons/vexlo-chat.png is missing or unreadable");
    QCOMPARE(icon.size(), QSize(256, 256));
}

QTEST_MAIN(tst_WindowIcon)
#include "tst_windowicon.moc"
