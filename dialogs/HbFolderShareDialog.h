#pragma once

#include "sessions/FolderShare.h"

#include <QDialog>

#include <functional>

class QSettings;

namespace Ui {
class FolderShareDialog;
}

// Asks, before a session starts, whether the lab machine that asked for a folder of the
// user's gets one: off unless ticked, read only unless chosen otherwise, the folder the user
// picks (by default one of its own under the home). Closing it shares nothing.
class HbFolderShareDialog : public QDialog
{
    Q_OBJECT

public:
    HbFolderShareDialog(const FolderShare::Request &request, QSettings *store, QWidget *parent);
    ~HbFolderShareDialog() override;

    // What the user chose; no folder when the dialog was closed or nothing was ticked.
    FolderShare::Choice choice() const { return chosen; }

    // The manager's asker: a remembered answer for the server is given at once, otherwise the
    // dialog opens on `parent()` without blocking and answers when it closes.
    static FolderShare::Asker asker(std::function<QWidget *()> parent, QSettings *store);

public slots:
    void accept() override;

private slots:
    void slotChooseButtonClicked();
    void slotShareToggled(bool on);

private:
    Ui::FolderShareDialog *ui;
    const FolderShare::Request request;
    QSettings *store;
    FolderShare::Choice chosen;
};
