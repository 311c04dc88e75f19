// The references for start-up: the least a Qt Widgets program does to show one dialog,
// titled like the connection dialog so the same watcher finds it. Built twice: bare,
// and with one line of Chinese text, which makes Qt load the font configuration and a
// CJK font as every program showing Chinese must.

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("登录"));
    dialog.resize(300, 200);
#ifdef WITH_CHINESE_LABEL
    auto* label = new QLabel(QStringLiteral("请输入服务端名称和端口号"), &dialog);
    label->move(16, 16);
#endif
    return dialog.exec();
}
