/*
 * Builds the main window around the web view and turns menu, tool bar and address bar actions into
 * page loads, dialogs or the end of the program. Addresses typed, fixed or built from the brand
 * profile all go to the view through loadForUser, and the page's signals come back to drive the
 * status bar, progress bar and address bar. Quitting has two entrances, closing the window and the
 * exit action, which share one question while remote desktops run. The quitting flag records that
 * the user has agreed, so that the question is not asked again, and quitConfirmed then ends the
 * application.
 */
#include "browser/HbMainWindow.h"

#include "browser/HbNoticeBar.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "browser/SystemOpener.h"
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "dialogs/AboutBox.h"
#include "dialogs/HbSettingsDialog.h"
#include "dialogs/LogArchiveExport.h"
#include "sessions/HbX2GoClientManager.h"
#include "ui_HbMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QStatusBar>
#include <QWebPage>

namespace {
const char geometryKey[] = "mainWindow/geometry";
const int statusTimeout = 2000;
// Long enough to read an address that was not opened.
const int refusedTimeout = 8000;
// Without a stored geometry, screens at least this wide get the window size the portal is laid out for.
const QSize preferredWindowSize(1280, 1024);
} // namespace

// The client context must exist before the window is built, because it is used here without a null
// check. The order matters: setupUi creates the widgets that the rest extends, and the first page
// load comes only after the signals are connected and the progress bar exists.
HbMainWindow::HbMainWindow()
    : form(new Ui_MainWindow)
{
    const ClientContext *context = ClientContext::current();
    const StartupConfig config = context->startupConfig();
    form->setupUi(this);
    setWindowTitle(BrandProfile::displayName + QStringLiteral(" Version ") + config.version);

    gotoTs1Action = new QAction(QIcon(QStringLiteral(":/Images/images/arrow_right.png")), tr("Go to Tessaro 1.0 ..."), this);
    gotoTs2Action = new QAction(QIcon(QStringLiteral(":/Images/images/arrow_right.png")), tr("Go to Tessaro 2.0 ..."), this);
    connect(gotoTs1Action, &QAction::triggered, this, &HbMainWindow::slotGotoTs1);
    connect(gotoTs2Action, &QAction::triggered, this, &HbMainWindow::slotGotoTs2);
    form->menu_File->insertAction(form->actionSettings, gotoTs1Action);
    form->menu_File->insertSeparator(form->actionSettings);

    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    centralWidget()->layout()->setContentsMargins(0, 0, 0, 0);
    centralWidget()->layout()->setSpacing(0);
    setWindowIcon(QIcon(BrandProfile::appIconResource));

    webView = new HbWebView(context->sharedNetworkManager(), context->sessionManager(), form->scrollArea);
    form->actionAbout->setText(tr("About ") + BrandProfile::displayName);

    form->scrollArea->setWidget(webView);
    addressBar = new QLineEdit(form->toolBar);
    addressBar->setObjectName(QStringLiteral("addressBar"));

    // These are the page's own actions, so the engine carries them out and keeps their enabled
    // state. Each is inserted before actionGo, which leaves them on the tool bar in table order.
    const struct {
        QWebPage::WebAction action;
        const char *icon;
    } navigation[] = {
        {QWebPage::Back, ":/Images/images/go-previous.png"},
        {QWebPage::Forward, ":/Images/images/go-next.png"},
        {QWebPage::Reload, ":/Images/images/reload.png"},
        {QWebPage::Stop, ":/Images/images/cancel.png"},
    };
    for (const auto &entry : navigation) {
        QAction *action = webView->pageAction(entry.action);
        action->setIcon(QIcon(QString::fromLatin1(entry.icon)));
        form->toolBar->insertAction(form->actionGo, action);
    }
    // A tool bar shows and hides an inserted widget through the action returned here; calling
    // hide() on the address bar itself would not do it.
    QAction *addressBarAction = form->toolBar->insertWidget(form->actionGo, addressBar);

    connect(webView, &QWebView::urlChanged, this, &HbMainWindow::slotUrlChanged);
    // Outside debug mode the address bar, which otherwise fills the free width, is hidden. The
    // expanding spacer takes its place and keeps the search action and what follows at the far
    // end.
    if (!config.debugMode) {
        addressBarAction->setVisible(false);
        form->actionGo->setVisible(false);
        auto *spacer = new QWidget(form->toolBar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        form->toolBar->insertWidget(form->actionSearch, spacer);
    }

    QWebPage *page = webView->page();
    connect(page, &QWebPage::loadStarted, this, &HbMainWindow::slotLoadStarted);
    connect(page, &QWebPage::loadFinished, this, &HbMainWindow::slotLoadFinished);
    connect(page, &QWebPage::loadProgress, this, &HbMainWindow::slotLoadProgress);
    connect(page, &QWebPage::linkHovered, this, &HbMainWindow::slotLinkHovered);
    // The unchecked cast relies on the view having installed an HbWebPage; another page class here
    // would be undefined behaviour.
    connect(static_cast<HbWebPage *>(page), &HbWebPage::addressRefused, this, &HbMainWindow::slotAddressRefused);
    connect(addressBar, &QLineEdit::returnPressed, this, &HbMainWindow::slotGo);

    // Queued, so quit() runs from the event loop after the emitting function, such as closeEvent,
    // has returned.
    connect(this, &HbMainWindow::quitConfirmed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(form->actionGo, &QAction::triggered, this, &HbMainWindow::slotGo);
    connect(form->actionSettings, &QAction::triggered, this, &HbMainWindow::slotSettings);
    connect(form->actionExit, &QAction::triggered, this, &HbMainWindow::slotExit);
    connect(form->actionAbout, &QAction::triggered, this, &HbMainWindow::slotAbout);
    connect(form->actionHome, &QAction::triggered, this, &HbMainWindow::slotHome);
    connect(form->actionHelp, &QAction::triggered, this, &HbMainWindow::slotOpenHelp);
    connect(form->actionSearch, &QAction::triggered, this, &HbMainWindow::slotSearch);
    connect(form->actionSave_Logfiles, &QAction::triggered, this, &HbMainWindow::slotSaveLogs);

    progressBar = new QProgressBar(form->statusbar);
    progressBar->setMaximumHeight(12);
    // A permanent widget stays visible beside temporary messages, which would cover a normal
    // status bar widget.
    form->statusbar->addPermanentWidget(progressBar, 0);
    progressBar->hide();

    slotHome();

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    qDebug() << "resolution" << available.width() << "x" << available.height() << "device pixel ratio"
             << screen->devicePixelRatio();

    // On a first start with a screen narrower than 1280 neither branch applies, and the window
    // keeps the size it has from the form.
    const QSettings *settings = context->settingsStore();
    if (settings->contains(QLatin1String(geometryKey)))
        restoreGeometry(settings->value(QLatin1String(geometryKey)).toByteArray());
    else if (available.width() >= preferredWindowSize.width())
        resize(preferredWindowSize);
}

HbMainWindow::~HbMainWindow()
{
    // The page ends a running load while it is destroyed with the view, after this window's
    // status bar and layout are gone: its last signals must not reach this window.
    disconnect(webView->page(), nullptr, this, nullptr);
    disconnect(webView, nullptr, this, nullptr);
    delete form;
}

// The geometry is stored on every attempt to close, even one that the question then stops. After a
// confirmed quit the flag skips the question and quitConfirmed is emitted; a close with no
// sessions running is accepted without that signal.
void HbMainWindow::closeEvent(QCloseEvent *event)
{
    ClientContext::current()->settingsStore()->setValue(QLatin1String(geometryKey), saveGeometry());
    // The desktop session ending asks nobody: everything ends at once.
    if (!quitting && !qApp->isSavingSession() && askBeforeQuit()) {
        event->ignore();
        return;
    }
    event->accept();
    if (quitting)
        emit quitConfirmed();
}

QString HbMainWindow::quitQuestion(int n)
{
    if (n == 1)
        return tr("1 remote desktop is running. It is suspended and can be resumed from the portal.");
    return tr("%1 remote desktops are running. They are suspended and can be resumed from the portal.").arg(n);
}

// Only shows the question and returns at once; the answer arrives later in slotQuitAnswered. On
// true the caller must therefore give up its own attempt to quit. A missing session manager counts
// as no running sessions.
bool HbMainWindow::askBeforeQuit()
{
    const HbX2GoClientManager *sessions = ClientContext::current()->sessionManager();
    const int running = sessions ? sessions->runningCount() : 0;
    if (running == 0)
        return false;
    // The box deletes itself when closed, which resets this QPointer to null. A second attempt
    // while it is open reuses it with the current count instead of stacking another.
    if (quitBox) {
        quitBox->setText(quitQuestion(running));
        quitBox->raise();
        quitBox->activateWindow();
        return true;
    }
    quitBox = new QMessageBox(QMessageBox::Question, tr("Quit %1").arg(BrandProfile::displayName),
        quitQuestion(running), QMessageBox::NoButton, this);
    quitBox->setObjectName(QStringLiteral("quitQuestion"));
    quitBox->setAttribute(Qt::WA_DeleteOnClose);
    quitBox->addButton(tr("Quit"), QMessageBox::AcceptRole);
    // Cancel is the default, so pressing Enter by accident keeps the program running.
    quitBox->setDefaultButton(quitBox->addButton(QMessageBox::Cancel));
    quitBox->setWindowModality(Qt::WindowModal);
    connect(quitBox, &QMessageBox::finished, this, &HbMainWindow::slotQuitAnswered);
    qDebug() << "asking before quitting with" << running << "sessions running";
    quitBox->open();
    return true;
}

void HbMainWindow::slotQuitAnswered()
{
    const auto *box = qobject_cast<QMessageBox *>(sender());
    // The role of the clicked button decides, since the result code of a custom button is not a
    // standard value. No clicked button counts as a cancel.
    const bool quit = box && box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
    if (!quit) {
        qDebug() << "quitting cancelled";
        return;
    }
    qDebug() << "quitting with sessions running, they are suspended";
    // Must be set before close(), or closeEvent would find the sessions still running and ask
    // again.
    quitting = true;
    close();
}

void HbMainWindow::slotUrlChanged(const QUrl &url)
{
    addressBar->setText(url.toDisplayString());
    addressBar->selectAll();
}

void HbMainWindow::slotGo()
{
    QString address = addressBar->text();
    if (!address.contains(QLatin1String("http://")) && !address.contains(QLatin1String("https://")))
        address.prepend(QLatin1String("http://"));
    webView->loadForUser(QUrl(address, QUrl::TolerantMode));
}

void HbMainWindow::slotLoadStarted()
{
    // Without a time-out the message stays until another replaces it.
    statusBar()->showMessage(tr("Loading"));
    progressBar->setValue(0);
    progressBar->show();
}

void HbMainWindow::slotLoadProgress(int progress)
{
    // The engine may report progress after the load ended (a response turned into a download).
    if (progressBar->isHidden())
        return;
    statusBar()->showMessage(tr("Loading"));
    progressBar->setValue(progress);
}

void HbMainWindow::slotLoadFinished(bool result)
{
    progressBar->hide();
    // A link that turned into a download leaves the page as it was, fully loaded.
    auto *page = qobject_cast<HbWebPage *>(webView->page());
    if (page && page->takeLoadBecameDownload())
        result = true;
    // Success fades after two seconds; a failure stays readable until the next message.
    if (result)
        statusBar()->showMessage(tr("Done"), statusTimeout);
    else
        statusBar()->showMessage(tr("Failed"));
}

void HbMainWindow::slotLinkHovered(const QString &link, const QString &, const QString &)
{
    // The engine sends an empty link when the pointer leaves one, which clears the message.
    if (ClientContext::current()->startupConfig().debugMode)
        statusBar()->showMessage(link, statusTimeout);
}

void HbMainWindow::slotAddressRefused(const QString &message)
{
    statusBar()->showMessage(message, refusedTimeout);
}

// Does not pass through closeEvent when nothing runs. Otherwise it stops here, and a confirmed
// answer continues through slotQuitAnswered and close().
void HbMainWindow::slotExit()
{
    if (askBeforeQuit())
        return;
    quitting = true;
    emit quitConfirmed();
}

void HbMainWindow::slotSettings()
{
    auto *dialog = new HbSettingsDialog(this);
    // exec() blocks in its own event loop until the dialog is closed; deleteLater then frees it
    // rather than keeping it until its parent window goes.
    if (dialog->exec() == QDialog::Accepted)
        qDebug() << "settings changed";
    dialog->deleteLater();
}

void HbMainWindow::slotSearch()
{
    webView->toggleFindBar();
}

void HbMainWindow::slotAbout()
{
    AboutBox::exec();
}

void HbMainWindow::slotHome()
{
    webView->loadForUser(QUrl(BrandProfile::portalScheme + QStringLiteral("://") + BrandProfile::loginHost));
}

void HbMainWindow::slotOpenHelp()
{
    // Help opens outside the web view. If that fails, the user is told in the view's notice bar,
    // as the log alone would go unseen.
    const QUrl help(QStringLiteral("http://help.") + BrandProfile::organizationDomain);
    if (!SystemOpener::open(help, webView)) {
        qWarning() << "nothing on this system opens" << help.toString();
        HbNoticeBar::of(webView)->addProblem(HbNoticeBar::nothingOpens(help));
    }
}

void HbMainWindow::slotSaveLogs()
{
    LogArchiveExport::saveLogs(this);
}

void HbMainWindow::slotGotoTs1()
{
    webView->loadForUser(QUrl(BrandProfile::ts1Url));
}

void HbMainWindow::slotGotoTs2()
{
    webView->loadForUser(QUrl(BrandProfile::ts2Url));
}
