#pragma once

#include <QDialog>

class Desktop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct LoginPrefill;
struct LoginSettings;

// The connection dialog: the role of this computer, the port, and for a client the
// server computer's name. Connect writes them into the LoginSettings and closes the
// dialog; Exit closes it unconfirmed.
class TfrmLogin : public QDialog
{
    Q_OBJECT

public:
    TfrmLogin(LoginSettings& settings, Desktop& desktop, QWidget* parent = nullptr);

    // Fills in the values given on the command line before the dialog shows, as if
    // the user had chosen them; they are checked only when Connect is pressed.
    void prefill(const LoginPrefill& values);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* txtPort;
    QWidget* gbRole; // holds rbServer and rbClient
    QRadioButton* rbServer;
    QRadioButton* rbClient;
    QGroupBox* gbClient;
    QLabel* Label4;
    QLineEdit* txtServer;
    QPushButton* btnCon;
    QPushButton* btnExit;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void rbServerClick();
    void btnConClick();
    void btnExitClick();
    void selectionChanged();
    bool isTabStop(QWidget* widget) const;

    LoginSettings& m_settings;
    Desktop& m_desktop;
    bool m_roleChanged = false;
    bool m_placed = false;
};
