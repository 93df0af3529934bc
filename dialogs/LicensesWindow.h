#pragma once

#include <QString>
#include <QWidget>

class QListWidgetItem;
class QUrl;

namespace Ui {
class LicensesWindow;
}

// Lists the licence files compiled into the program and shows the selected text.
class LicensesWindow : public QWidget
{
    Q_OBJECT

public:
    // licensesRoot is walked recursively; every regular file below it is one licence.
    explicit LicensesWindow(QWidget *parent = nullptr,
                            const QString &licensesRoot = QStringLiteral(":/Licenses"));
    ~LicensesWindow() override;

private slots:
    void slotSelectionChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void on_textBrowser_anchorClicked(const QUrl &url);

private:
    void loadLicenses(const QString &licensesRoot);

    Ui::LicensesWindow *ui;
};
