/*
 * Fills a list with one item per licence file and shows the text of the current item. Each item
 * carries its own text, so changing the selection reads no file again. Links in the text are
 * handed to the desktop to open.
 */
#include "dialogs/LicensesWindow.h"

#include "dialogs/MyListItem.h"
#include "ui_LicensesWindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QShortcut>
#include <QUrl>

LicensesWindow::LicensesWindow(QWidget *parent, const QString &licensesRoot)
    : QWidget(parent)
    , ui(new Ui::LicensesWindow)
{
    ui->setupUi(this);
    // Connected before any row becomes current, so that choosing the first row below also fills
    // the text pane.
    connect(ui->listWidget, &QListWidget::currentItemChanged, this,
            &LicensesWindow::slotSelectionChanged);
    loadLicenses(licensesRoot);
    // Opens on the first licence rather than an empty pane.
    if (ui->listWidget->count() > 0)
        ui->listWidget->setCurrentRow(0);
    // Escape closes it, as it closes a dialog.
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

LicensesWindow::~LicensesWindow()
{
    delete ui;
}

void LicensesWindow::loadLicenses(const QString &licensesRoot)
{
    QDirIterator it(licensesRoot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).isFile())
            continue;
        // A file that cannot be read or parsed still gets its (blank) line.
        QFile file(path);
        QByteArray content;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            content = file.readAll();
        else
            qDebug() << "unable to read licence file" << path;
        const QJsonObject license = QJsonDocument::fromJson(content).object();
        new MyListItem(license.value(QLatin1String("title")).toString(),
                       license.value(QLatin1String("text")).toString(),
                       license.value(QLatin1String("version")).toString(), ui->listWidget);
    }
    // Sorted here, before the constructor selects row 0, so the window opens on the first licence
    // in sorted order and not in file order.
    ui->listWidget->sortItems(Qt::AscendingOrder);
    resize(800, 600);
}

void LicensesWindow::slotSelectionChanged(QListWidgetItem *current, QListWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (current)
        ui->textBrowser->setText(static_cast<MyListItem *>(current)->text);
}

// Connected by its name in setupUi(); renaming this slot or the text browser would break the link
// silently.
void LicensesWindow::on_textBrowser_anchorClicked(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
