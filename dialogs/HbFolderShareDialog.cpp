/*
 * Asks the user whether a lab machine may use a folder, and remembers the answer per server if
 * wanted. asker() is the way in for a request: it answers at once from a usable remembered choice
 * and otherwise opens the dialog, whose result is passed on when it finishes. accept() checks the
 * folder and fills the choice before the dialog closes.
 */
#include "dialogs/HbFolderShareDialog.h"

#include "ui_HbFolderShareDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

HbFolderShareDialog::HbFolderShareDialog(const FolderShare::Request &request, QSettings *store, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FolderShareDialog)
    , request(request)
    , store(store)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);
    // The portal's words, shown as plain text.
    ui->introLabel->setText(QStringLiteral("The lab machine \u201c%1\u201d (%2) asks for a folder of yours.")
                                .arg(request.name, request.host));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Start"));
    ui->errorLabel->hide();

    const auto remembered = FolderShare::remembered(*store);
    // A server without an entry gives a default-constructed value, whose empty folder leads to the
    // default folder below.
    const FolderShare::Remembered earlier = remembered.value(request.server());
    ui->folderEdit->setText(earlier.folder.isEmpty() ? FolderShare::defaultFolder() : earlier.folder);
    ui->readWriteRadio->setChecked(earlier.writable);
    ui->readOnlyRadio->setChecked(!earlier.writable);
    // Called by hand, since the connections are made only below: the folder details start
    // disabled.
    slotShareToggled(false);

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &HbFolderShareDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &HbFolderShareDialog::reject);
    connect(ui->shareCheckBox, &QCheckBox::toggled, this, &HbFolderShareDialog::slotShareToggled);
    connect(ui->chooseButton, &QPushButton::clicked, this, &HbFolderShareDialog::slotChooseButtonClicked);
}

HbFolderShareDialog::~HbFolderShareDialog()
{
    delete ui;
}

void HbFolderShareDialog::slotShareToggled(bool on)
{
    ui->shareDetails->setEnabled(on);
    ui->errorLabel->hide();
}

void HbFolderShareDialog::slotChooseButtonClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder to share"),
        ui->folderEdit->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Cancelling the folder dialog gives an empty string, and the earlier folder stays.
    if (!folder.isEmpty())
        ui->folderEdit->setText(folder);
}

void HbFolderShareDialog::accept()
{
    // Starts from an empty choice at each attempt, so an unticked box means that nothing is
    // shared.
    chosen = FolderShare::Choice();
    if (ui->shareCheckBox->isChecked()) {
        const QString folder = ui->folderEdit->text();
        // Created first, so that refusal() judges the folder as it stands after the attempt. A
        // non-empty reason is shown and the dialog stays open for another try.
        FolderShare::createFolder(folder);
        const QString why = FolderShare::refusal(folder);
        if (!why.isEmpty()) {
            ui->errorLabel->setText(why);
            ui->errorLabel->show();
            return;
        }
        chosen.folder = FolderShare::canonical(folder);
        chosen.writable = ui->readWriteRadio->isChecked();
    }
    // A refusal to share is remembered too, and asker() then declines for that server without
    // asking. A request without a host is not stored.
    if (ui->rememberCheckBox->isChecked() && !request.host.isEmpty()) {
        FolderShare::Remembered remembered;
        remembered.share = chosen.shares();
        remembered.folder = chosen.shares() ? chosen.folder : QString();
        remembered.writable = chosen.writable;
        FolderShare::remember(*store, request.server(), remembered);
    }
    // This emits finished(), upon which asker() reads the choice, so it has to come last.
    QDialog::accept();
}

// The returned function keeps the bare store pointer, so the store must outlive it. Each call
// returns a function that withdraws the question, or an empty one if the answer has already been
// given.
FolderShare::Asker HbFolderShareDialog::asker(std::function<QWidget *()> parent, QSettings *store)
{
    return [parent, store](const FolderShare::Request &request, const FolderShare::Answer &answer) {
        const auto remembered = FolderShare::remembered(*store);
        if (remembered.contains(request.server())) {
            const FolderShare::Remembered choice = remembered.value(request.server());
            if (!choice.share) {
                answer({});
                return std::function<void()>();
            }
            // A remembered folder that can no longer be shared is asked for again.
            if (FolderShare::refusal(choice.folder).isEmpty()) {
                answer({ FolderShare::canonical(choice.folder), choice.writable });
                return std::function<void()>();
            }
        }
        auto *dialog = new HbFolderShareDialog(request, store, parent ? parent() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the dialog in any way but accept() answers with an empty choice.
        connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
            answer(result == QDialog::Accepted ? dialog->choice() : FolderShare::Choice());
        });
        // open() returns at once, so the answer comes after this function has returned.
        dialog->open();
        // The dialog deletes itself on closing; the guard then turns null and a late withdrawal
        // does nothing.
        const QPointer<HbFolderShareDialog> guard(dialog);
        return std::function<void()>([guard] {
            if (!guard)
                return;
            // Cuts the finished() connection made above, whose receiver is the dialog itself.
            // Otherwise close() would still send an answer to a withdrawn request.
            guard->disconnect(guard);
            guard->close();
        });
    };
}
