#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

class HbWebView;
class QAction;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class Ui_MainWindow;

// The program's only main window: the portal in a web view, framed by menus, tool bar,
// address bar (debug mode) and a status bar with load progress.
class HbMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    HbMainWindow();
    ~HbMainWindow() override;

    // The question before quitting while remote desktops run, for n of them.
    static QString quitQuestion(int n);

signals:
    // The user chose to end the program (with its sessions, when asked).
    void quitConfirmed();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void slotUrlChanged(const QUrl &url);
    void slotGo();
    void slotLoadStarted();
    void slotLoadFinished(bool result);
    void slotLoadProgress(int progress);
    void slotLinkHovered(const QString &link, const QString &title, const QString &textContent);
    void slotExit();
    void slotSettings();
    void slotSearch();
    void slotAbout();
    void slotHome();
    void slotOpenHelp();
    void slotSaveLogs();
    void slotGotoTs1();
    void slotGotoTs2();
    void slotAddressRefused(const QString &message);
    void slotQuitAnswered();

private:
    // True when sessions run: the question is up and the program goes on until answered.
    bool askBeforeQuit();

    Ui_MainWindow *form;
    HbWebView *webView = nullptr;
    QLineEdit *addressBar = nullptr;
    QProgressBar *progressBar = nullptr;
    QAction *gotoTs1Action = nullptr;
    QAction *gotoTs2Action = nullptr;
    QPointer<QMessageBox> quitBox;
    bool quitting = false;
};
