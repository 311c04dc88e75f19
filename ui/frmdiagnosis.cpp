/*
 * Shows the progress of a check as text: a status line, a read-only box that grows by one line for
 * each finding, and two buttons. The caller drives it in the order begin(), add() for each
 * finding, end(); nothing here enforces that order or starts a check. The window answers with
 * signals, one to ask for another run and one to say that it was closed.
 */
#include "ui/frmdiagnosis.h"

#include "platform/accessibility.h"
#include "platform/fonts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The status, the findings and the summary all take their language from here, while the button
// captions and the title are fixed Chinese text.
constexpr auto kLanguage = diagnosis::Language::Chinese;

} // namespace

// Qt::Window makes this a separate top-level window even when it has a parent, which still owns
// it.
TfrmDiagnosis::TfrmDiagnosis(QWidget* parent)
    : QWidget(parent, Qt::Window), lblStatus(new QLabel(this)), memFindings(new QPlainTextEdit(this)),
      btnAgain(new QPushButton(QStringLiteral("重新检查"), this)),
      btnClose(new QPushButton(QStringLiteral("关闭"), this)), m_announcer(*this)
{
    setWindowTitle(QStringLiteral("连接诊断"));
    setFont(songFont(12));
    resize(640, 400);

    // Plain text keeps a "<" in a status from being read as markup.
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    memFindings->setReadOnly(true);
    // Read-only, but the keyboard still moves through it and selects, for a screen
    // reader and for copying.
    memFindings->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    memFindings->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memFindings->setTabChangesFocus(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAgain);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    // The stretch factor of 1 gives the findings box the extra height when the window grows.
    layout->addWidget(memFindings, 1);
    layout->addLayout(buttons);

    describeForAccessibility(memFindings, QStringLiteral("诊断结果"),
                             QStringLiteral("连接诊断的发现，每行一条，标有“问题”的行说明原因和解决办法"));
    describeForAccessibility(btnAgain, QStringLiteral("重新检查"), QStringLiteral("再做一次连接诊断"));
    describeForAccessibility(btnClose, QStringLiteral("关闭"), QStringLiteral("关闭“连接诊断”窗口"));
    setAccessibleRole(this, QAccessible::Window);

    connect(btnAgain, &QPushButton::clicked, this, &TfrmDiagnosis::againRequested);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmDiagnosis::begin()
{
    memFindings->clear();
    lblStatus->setText(diagnosis::runningText(kLanguage));
    // Stays disabled until end(), so a run that never reaches end() leaves the user no way to ask
    // for another from this button.
    btnAgain->setEnabled(false);
}

void TfrmDiagnosis::add(const diagnosis::Finding& finding)
{
    const QString line = diagnosis::findingLine(finding, kLanguage);
    memFindings->appendPlainText(line);
    if (finding.weight() == diagnosis::Weight::Problem)
        m_announcer.announce(line);
}

void TfrmDiagnosis::end(int problems, qint64 elapsedMs)
{
    const QString summary = diagnosis::summaryText(problems, elapsedMs, kLanguage);
    lblStatus->setText(summary);
    btnAgain->setEnabled(true);
    m_announcer.announce(summary);
}

void TfrmDiagnosis::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Goes out while the close event is still being handled, before Qt hides the window.
    emit closed();
}
