#include "shell/qttranslation.h"

#include "chat/showntext.h"
#include "shell/terminaltext.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

namespace {

const QString kBaseName = QStringLiteral("qtbase_zh_CN");

// qtbase_zh_CN as Debian ships it for Qt 6.4 still has the file system model's kinds of
// entry ("Folder", "Drive", "Unknown") under QFileDialog, where Qt 5 asked for them; Qt 6
// asks under QAbstractFileIconProvider, which the file lacks, and the file dialog's type
// column would read "Folder". Asked there, the translation answers with its own words
// from the old place.
class QtBaseTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
            text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
        return text;
    }
};

QString missingMessage(HelpLanguage language, const QString& file)
{
    return QString::fromUtf8(language == HelpLanguage::Chinese
                                 ? "无法载入 Qt 的简体中文翻译 %1，Qt 自带的按钮和菜单将显示英文"
                                   "（该文件由软件包 qt6-translations-l10n 提供）。"
                                 : "cannot load Qt's Simplified Chinese translation %1, so Qt's own "
                                   "buttons and menus stay in English (the file comes with the package "
                                   "qt6-translations-l10n).")
        .arg(shownText(file));
}

} // namespace

QString qtTranslationFile(const QString& folder)
{
    return QDir(folder).filePath(kBaseName + QStringLiteral(".qm"));
}

QTranslator* installQtTranslation(HelpLanguage language, const TerminalText& terminal, std::FILE* err,
                                  const QString& folder)
{
    auto* translator = new QtBaseTranslator(QCoreApplication::instance());
    if (!translator->load(kBaseName, folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        reportError(missingMessage(language, qtTranslationFile(folder)), terminal, err);
        return nullptr;
    }
    return translator;
}
