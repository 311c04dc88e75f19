#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopservices.h"
#include "shell/frmlogin.h"
#include "shell/qttranslation.h"
#include "shell/terminaltext.h"
#include "support/rawpeer.h"
#include "support/systemfailures.h"
#include "support/userfolders.h"
#include "ui/frmabout.h"
#include "ui/frmmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>
#include <functional>

namespace {

// The boxes, menus and dialogs the program shows, each read for the words Qt supplies
// there and the program's own.
enum class Shown
{
    PortErrorBox,       // the default error display, over the connection dialog
    ClientFailureBoxes, // the client role's own box, then the socket's error
    LogMenu,
    InputBoxMenu,
    PortBoxMenu, // the connection dialog's text boxes
    LogScrollBarMenu,
    ConnectionDialog,
    AboutBox,
    SaveDialog,
    SaveDialogFileMenu,
    SaveDialogColumnMenu,
    SaveDialogPlacesMenu,
    SaveDialogReplaceQuestion,
};

// A menu entry as it reads, without the shortcut Qt writes after a tab.
QString entryText(const QAction* action)
{
    return action->text().section(u'\t', 0, 0);
}

QStringList entriesOf(const QMenu& menu)
{
    QStringList entries;
    for (const QAction* action : menu.actions()) {
        if (action->isVisible() && !action->isSeparator())
            entries << entryText(action);
    }
    return entries;
}

// The words a window shows: its title, then its labels, group titles, buttons (an
// icon's tooltip where the button has no text) and column headings, in the order of
// its widgets. What the user typed or chose (text boxes, lists, combo boxes) is left
// out: none of it is the program's or Qt's.
QStringList wordsOf(const QWidget& window)
{
    QStringList words{window.windowTitle()};
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (!label->text().isEmpty())
                words << label->text();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            words << group->title();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            words << (button->text().isEmpty() ? button->toolTip() : button->text());
        } else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
            for (int section = 0; section < header->count(); ++section) {
                if (!header->isSectionHidden(section))
                    words << header->model()->headerData(section, header->orientation()).toString();
            }
        }
    }
    return words;
}

void rightClick(QWidget* widget, QPoint at = {4, 4})
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

QMenu* openMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QMessageBox* openBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

QFileDialog* openFileDialog()
{
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

// The file dialog's view that is on show: the details or the list.
QAbstractItemView* fileView(QFileDialog& dialog)
{
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QFileSystemModel*>(view->model()) && view->isVisible())
            return view;
    }
    return nullptr;
}

// What the file dialog's type column says of `name` in the folder it shows; empty while
// the folder is still being read.
QString typeShownFor(QFileDialog& dialog, const QString& name)
{
    QAbstractItemView* view = fileView(dialog);
    if (!view)
        return {};
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        if (model->index(row, 0, view->rootIndex()).data().toString() == name)
            return model->index(row, 2, view->rootIndex()).data().toString();
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Shown)

// Qt's own words in the program's windows, with Qt's Simplified Chinese translation
// installed as start-up installs it: each box, menu and dialog the program can show, on
// the offscreen platform, read as the user sees it; and the start where the translation
// is missing.
class TestQtTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void qtWordsAreChinese_data();
    void qtWordsAreChinese();

private:
    void show(Shown what);
    // Runs `handle` once on what `find` gives, as soon as it is there, from whichever
    // event loop runs then: a box's or a menu's own exec() as well as the test's. After
    // ten seconds without it, closes whatever is up, so that the test ends.
    void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> handle);
    // Reads the next `count` message boxes as they come up and answers each: by the key
    // of the row, or else by its first button.
    void readBoxes(int count);
    // Reads the menu, then presses the key of the row (the menu closes by it) or closes it.
    void readMenu(QMenu& menu);
    // Reads the context menu that a right click on `widget` pops up.
    void readContextMenu(QWidget* widget);
    // Opens the chat window's Save dialog and runs `handle` on it once it shows the
    // documents folder; closes it after.
    void withSaveDialog(const std::function<void(QFileDialog&)>& handle);

    QTemporaryDir m_home;
    QTemporaryDir m_noTranslations;
    DesktopServices m_desktop;
    LoginSettings m_settings;
    Timestamps m_timestamps;
    std::unique_ptr<QObject> m_waits = std::make_unique<QObject>();
    QTranslator* m_translator = nullptr;
    char m_key = 0;
    QStringList m_words;
    QString m_pressed;
    bool m_menuRead = false;
    bool m_timedOut = false;
};

void TestQtTranslation::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    m_desktop.setBeepHook([] {});
    // The Save dialog opens in the documents folder: one of the test's own, with a
    // folder and a file in it.
    QVERIFY(m_home.isValid() && m_noTranslations.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    userfolders::documentsUnder(m_home.path());
    const QDir documents(m_home.filePath(QStringLiteral("Documents")));
    QVERIFY(documents.mkpath(QStringLiteral("folder")));
    QFile existing(documents.filePath(QStringLiteral("existing.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
}

void TestQtTranslation::cleanup()
{
    m_waits = std::make_unique<QObject>();
    delete m_translator; // Qt's English words again
    m_translator = nullptr;
}

void TestQtTranslation::whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> handle)
{
    auto* poll = new QTimer(m_waits.get());
    const QDeadlineTimer deadline(10000);
    connect(poll, &QTimer::timeout, poll, [this, poll, deadline, find, handle] {
        if (QWidget* widget = find()) {
            poll->stop();
            poll->deleteLater();
            handle(widget);
        } else if (deadline.hasExpired()) {
            poll->stop();
            poll->deleteLater();
            m_timedOut = true;
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    poll->start(10);
}

void TestQtTranslation::readBoxes(int count)
{
    whenShown(openBox, [this, count](QWidget* widget) {
        auto* box = static_cast<QMessageBox*>(widget);
        m_words << wordsOf(*box);
        if (m_key) {
            connect(box, &QMessageBox::buttonClicked, this,
                    [this](QAbstractButton* button) { m_pressed = button->text(); });
            QTest::keyClick(box, m_key);
        } else {
            box->buttons().constFirst()->click();
        }
        if (count > 1)
            readBoxes(count - 1);
    });
}

void TestQtTranslation::readMenu(QMenu& menu)
{
    m_words = entriesOf(menu);
    if (!m_key) {
        menu.close();
        return;
    }
    connect(&menu, &QMenu::triggered, this, [this](QAction* action) { m_pressed = entryText(action); });
    QTest::keyClick(&menu, m_key);
    if (menu.isVisible())
        menu.close(); // the key meant nothing here
}

void TestQtTranslation::readContextMenu(QWidget* widget)
{
    // Some menus run their own exec(), others pop up and return at once: either way the
    // menu is read once it is up.
    m_menuRead = false;
    whenShown(openMenu, [this](QWidget* menu) {
        readMenu(*static_cast<QMenu*>(menu));
        m_menuRead = true;
    });
    rightClick(widget);
    QTRY_VERIFY_WITH_TIMEOUT(m_menuRead || m_timedOut, 15000);
}

void TestQtTranslation::withSaveDialog(const std::function<void(QFileDialog&)>& handle)
{
    TfrmMain window(m_settings, m_desktop, m_timestamps);
    bool handled = false;
    // Once the folder has been read, as the user sees it when the dialog has settled.
    whenShown(
        [] {
            QFileDialog* dialog = openFileDialog();
            return dialog && !typeShownFor(*dialog, QStringLiteral("folder")).isEmpty() ? dialog : nullptr;
        },
        [&](QWidget* widget) {
            auto* dialog = static_cast<QFileDialog*>(widget);
            const auto closeAnyway = qScopeGuard([dialog, &handled] {
                dialog->reject();
                handled = true;
            });
            handle(*dialog);
        });
    // The dialog opens once the documents folder has been found off this thread; it has
    // closed again when `handled` is set.
    window.actSaveLog->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(handled || m_timedOut, 15000);
}

void TestQtTranslation::show(Shown what)
{
    switch (what) {
    case Shown::PortErrorBox: {
        TfrmLogin dialog(m_settings, m_desktop);
        dialog.show();
        dialog.txtPort->setText(QStringLiteral("abc"));
        readBoxes(1);
        QTest::mouseClick(dialog.btnCon, Qt::LeftButton); // returns when the box has closed
        break;
    }
    case Shown::ClientFailureBoxes: {
        m_settings.bClientMode = true;
        m_settings.iPort = unusedPort();
        m_settings.sServer = QStringLiteral("127.0.0.1");
        TfrmMain window(m_settings, m_desktop, m_timestamps);
        readBoxes(2);
        window.show(); // starts the client role, which cannot connect
        QTRY_COMPARE(m_words.size(), 6);
        break;
    }
    case Shown::LogMenu: {
        TfrmMain window(m_settings, m_desktop, m_timestamps);
        window.chatLog().AppendEntry(cp936::encode(u"你好"), EntryOrigin::Message);
        window.memChating->selectAll(); // so that Copy can be chosen
        readContextMenu(window.memChating->viewport());
        break;
    }
    case Shown::InputBoxMenu: {
        TfrmMain window(m_settings, m_desktop, m_timestamps);
        window.memSend->setPlainText(QStringLiteral("你好"));
        window.memSend->selectAll(); // so that Copy and Cut can be chosen
        readContextMenu(window.memSend->viewport());
        break;
    }
    case Shown::PortBoxMenu: {
        TfrmLogin dialog(m_settings, m_desktop);
        dialog.txtPort->selectAll();
        readContextMenu(dialog.txtPort);
        break;
    }
    case Shown::LogScrollBarMenu: {
        TfrmMain window(m_settings, m_desktop, m_timestamps);
        readContextMenu(window.memChating->verticalScrollBar());
        break;
    }
    case Shown::ConnectionDialog: {
        TfrmLogin dialog(m_settings, m_desktop);
        dialog.show();
        m_words = wordsOf(dialog);
        break;
    }
    case Shown::AboutBox: {
        TfrmAbout about;
        about.show();
        m_words = wordsOf(about);
        break;
    }
    case Shown::SaveDialog:
        withSaveDialog([this](QFileDialog& dialog) {
            m_words = wordsOf(dialog) << typeShownFor(dialog, QStringLiteral("folder"));
            // The places beside the files: the whole computer, then the home folder.
            if (auto* places = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar")))
                m_words << places->model()->index(0, 0).data().toString();
        });
        break;
    case Shown::SaveDialogFileMenu:
        withSaveDialog([this](QFileDialog& dialog) { readContextMenu(fileView(dialog)->viewport()); });
        break;
    case Shown::SaveDialogColumnMenu:
        withSaveDialog([this](QFileDialog& dialog) {
            readContextMenu(static_cast<QTreeView*>(fileView(dialog))->header()->viewport());
        });
        break;
    case Shown::SaveDialogPlacesMenu:
        withSaveDialog([this](QFileDialog& dialog) {
            readContextMenu(dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))->viewport());
        });
        break;
    case Shown::SaveDialogReplaceQuestion:
        withSaveDialog([this](QFileDialog& dialog) {
            readBoxes(1);
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("existing.txt"));
            QMetaObject::invokeMethod(&dialog, "accept"); // returns when the question has been answered
        });
        break;
    }
}

void TestQtTranslation::qtWordsAreChinese_data()
{
    QTest::addColumn<bool>("translationInstalled");
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<QStringList>("words");
    // A menu's or a box's accelerator key, and the entry or button it chooses.
    QTest::addColumn<char>("key");
    QTest::addColumn<QString>("pressed");

    const QString title = QStringLiteral("Vexlo在线聊天");
    // The conversion's message is the system's own, in English.
    const QString portError = QStringLiteral("'abc' is not a valid integer value.");
    const QStringList editMenu{"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"};

    QTest::newRow("default error display: OK")
        << true << Shown::PortErrorBox << QStringList{title, portError, "确定"} << '\0' << "";
    QTest::newRow("client's failure box, then the socket's error")
        << true << Shown::ClientFailureBoxes
        << QStringList{title,
                       "连接服务端失败，可能是与服务端通讯端口不一致或是服务端不在线",
                       "确定",
                       title,
                       QStringLiteral("Asynchronous socket error %1.")
                           .arg(systemfailures::connectionRefused().code),
                       "确定"}
        << '\0' << "";
    QTest::newRow("chat log: Copy, Select All beside the program's entries")
        << true << Shown::LogMenu
        << QStringList{"复制(&C)", "全选", "保存聊天记录…", "记录到文件", "打开记录文件夹", "连接诊断…"} << 'c'
        << "复制(&C)";
    QTest::newRow("input box: the edit menu") << true << Shown::InputBoxMenu << editMenu << 't' << "剪切(&T)";
    QTest::newRow("connection dialog's text boxes: the edit menu")
        << true << Shown::PortBoxMenu << editMenu << 'c' << "复制(&C)";
    QTest::newRow("chat log's scroll bar")
        << true << Shown::LogScrollBarMenu
        << QStringList{"滚动至此", "顶端", "底部", "向上翻页", "向下翻页", "向上滚动", "向下滚动"} << '\0'
        << "";
    QTest::newRow("connection dialog")
        << true << Shown::ConnectionDialog
        << QStringList{"登录",   "Vexlo在线聊天 2003", "此计算机用作：",   "端口：", "服务端",
                       "客户端", "客户端设置",         "服务端计算机名：", "连接",   "退出"}
        << '\0' << "";
    QTest::newRow("About box")
        << true << Shown::AboutBox
        << QStringList{"关于",
                       "Vexlo在线聊天 2003",
                       "软件版本：1.1.2003  Beta",
                       "适用平台：Microsoft(R) Windows(R) 98/NT4/2000/ME/XP/Server 2003",
                       "软件类型：免费软件",
                       "开发：Vexlo 开发团队",
                       "技术支持：请见使用手册中的“问题反馈”一节",
                       "Copyright © 2026 Vexlo 开发团队",
                       "确定"}
        << '\0' << "";
    QTest::newRow("Save dialog: labels, buttons, columns, a folder's type, the places")
        << true << Shown::SaveDialog
        << QStringList{"保存聊天记录",   "查找范围：", "后退", "前进",       "父目录", "新建文件夹",
                       "列表视图",       "详情视图",   "名称", "体积",       "类型",   "修改日期",
                       "文件名称(&N)：", "保存(&S)",   "取消", "文件类型：", "文件夹",
                       userfolders::computerInChinese()}
        << '\0' << "";
    QTest::newRow("Save dialog's file menu")
        << true << Shown::SaveDialogFileMenu
        << QStringList{"重命名(&R)", "删除(&D)", "显示隐藏文件(&H)", "新建文件夹(&N)"} << 'h'
        << "显示隐藏文件(&H)";
    QTest::newRow("Save dialog's column menu")
        << true << Shown::SaveDialogColumnMenu << QStringList{"显示 体积", "显示 类型", "显示 修改日期"}
        << '\0' << "";
    QTest::newRow("Save dialog's places menu")
        << true << Shown::SaveDialogPlacesMenu << QStringList{"移除"} << '\0' << "";
    QTest::newRow("Save dialog: replace an existing file?")
        << true << Shown::SaveDialogReplaceQuestion
        << QStringList{"保存聊天记录", "existing.txt 已存在。\n您想要替换它吗？", "是(&Y)", "否(&N)"} << 'n'
        << "否(&N)";
    // Without the file the program starts as it did before there was one.
    QTest::newRow("translation missing: the program starts, in Qt's English")
        << false << Shown::PortErrorBox << QStringList{title, portError, "OK"} << '\0' << "";
}

void TestQtTranslation::qtWordsAreChinese()
{
    QFETCH(bool, translationInstalled);
    QFETCH(Shown, shown);
    QFETCH(QStringList, words);
    QFETCH(char, key);
    QFETCH(QString, pressed);
    m_settings = LoginSettings();
    m_key = key;
    m_words.clear();
    m_pressed.clear();
    m_timedOut = false;

    // A terminal that is not UTF-8, and the help's language for it.
    const TerminalText terminal("GB18030");
    std::FILE* err = std::tmpfile();
    QVERIFY(err);
    const auto closeErr = qScopeGuard([err] { std::fclose(err); });
    const QString folder =
        translationInstalled ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : m_noTranslations.path();
    m_translator = installQtTranslation(HelpLanguage::Chinese, terminal, err, folder);
    QCOMPARE(m_translator != nullptr, translationInstalled);

    std::rewind(err);
    QByteArray said(4096, '\0');
    said.resize(qsizetype(std::fread(said.data(), 1, size_t(said.size()), err)));
    if (translationInstalled) {
        QCOMPARE(said, QByteArray());
    } else {
        // One line, in the terminal's character set, naming the file and its package.
        QCOMPARE(said.count('\n'), 1);
        QVERIFY(said.endsWith('\n'));
        const QString line = terminal.decode(said);
        QVERIFY2(line.startsWith(QStringLiteral("vexlo-chat: 无法载入 Qt 的简体中文翻译 ")),
                 qPrintable(line));
        QVERIFY2(line.contains(qtTranslationFile(folder)) &&
                     line.contains(QStringLiteral("qt6-translations-l10n")),
                 qPrintable(line));
        QVERIFY(said != line.toUtf8());
    }

    show(shown);
    QVERIFY(!m_timedOut);
    QCOMPARE(m_words, words);
    QCOMPARE(m_pressed, pressed);
}

QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
