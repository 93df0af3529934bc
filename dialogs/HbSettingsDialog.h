#pragma once

#include <QDialog>
#include <QSize>
#include <QStringList>

class HbChecker;
class HbProcessCheckEntry;
class QComboBox;
class QLocale;
class QTimer;

namespace Ui {
class SettingsDialog;
}

// The modal settings dialog: display, keyboard and terminal settings for remote sessions,
// stored only on OK, and the connection test that runs while it is open.
class HbSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HbSettingsDialog(QWidget *parent);
    // Tests the hosts of the given host list instead of the brand's.
    HbSettingsDialog(QWidget *parent, const QString &networkCheckResource);
    ~HbSettingsDialog() override;

    // The two halves of autodetectDefaultSettings(): a Windows keyboard language id, or
    // the input locale where the platform has no such id. True when an entry was selected.
    bool selectKeyboardByLanguageId(unsigned int languageId);
    bool selectKeyboardByLocale(const QLocale &locale);

public slots:
    void autodetectDefaultSettings();
    void accept() override;

private slots:
    void slotPerformCheck();
    void slotCheckStarted();
    void slotCheckFinished();
    void slotCheckTimerTick();
    void slotDetailsButtonClicked();
    void slotForgetShareButtonClicked();

private:
    void loadResolutions();
    void loadNetworkCheckHosts(const QString &resource);
    void loadKeyboardLayouts();
    void loadSettings();
    void loadRemoteDesktopSettings();
    void setUpConnectionTest();
    HbProcessCheckEntry *createSshCheckEntry(const QString &host, int port);
    void updateStatus();
    void showDetails();
    void hideDetails();

    Ui::SettingsDialog *ui;
    HbChecker *checker;
    QTimer *checkTimer = nullptr;
    QSize collapsedSize;
    // Servers whose remembered folder sharing goes on OK.
    QStringList forgottenShares;
};
