/*
 * Takes a series of pictures of the running client by working through a fixed list of steps.
 * addSteps() fills the list with small functions that start something, wait for it or save it;
 * slotTick() calls the current one on each timer tick until it returns true or its time is up. The
 * waiting is done between ticks, so the page, the session and the dialogs go on working in the
 * same event loop. Steps of one group build on each other, partly through aboutBox, licensesWindow
 * and quitBox, and are given up together.
 */
#include "ScreenshotDriver.h"

#include "browser/HbMainWindow.h"
#include "browser/HbNoticeBar.h"
#include "browser/SystemOpener.h"
#include "core/ClientContext.h"
#include "dialogs/HbFolderShareDialog.h"
#include "sessions/FolderShare.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QSettings>
#include <QTcpServer>
#include <QUrl>
#include <QWebFrame>
#include <QWebView>

namespace {
const QString sessionMachine = QStringLiteral("lab-desktop");
}

ScreenshotDriver::ScreenshotDriver(const QString &outputDir, std::function<HbMainWindow *()> window, QObject *parent)
    : QObject(parent)
    , outputDir(outputDir)
    , window(std::move(window))
{
    ticker.setInterval(100);
    connect(&ticker, &QTimer::timeout, this, &ScreenshotDriver::slotTick);
    addSteps();
}

void ScreenshotDriver::start()
{
    // The first step's time limit counts from here.
    stepClock.start();
    ticker.start();
}

// Runs the script in the page and hands back its result. Without a window or view the result is an
// invalid QVariant, which reads as false or an empty string, so a waiting step simply tries again
// at the next tick.
QVariant ScreenshotDriver::evaluate(const QString &script) const
{
    HbMainWindow *main = mainWindow();
    QWebView *view = main ? main->findChild<QWebView *>() : nullptr;
    return view ? view->page()->mainFrame()->evaluateJavaScript(script) : QVariant();
}

// grab() draws the widget itself, so other windows on top of it do not show in the picture. The
// widget must not be null. A failed write is counted in failed as well as returned, so a caller
// may ignore the result.
bool ScreenshotDriver::save(QWidget *widget, const QString &fileName)
{
    const QString path = outputDir.filePath(fileName);
    if (!widget->grab().save(path)) {
        qWarning("screenshots: cannot write %s", qPrintable(path));
        ++failed;
        return false;
    }
    qInfo("screenshots: wrote %s", qPrintable(path));
    return true;
}

// The class name must match exactly, while the title only has to contain the text, in upper or
// lower case. Hidden windows are passed over, and the first match wins.
QWidget *ScreenshotDriver::topLevelNamed(const QString &classOrTitle) const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()
            && (QString::fromLatin1(widget->metaObject()->className()) == classOrTitle
                || widget->windowTitle().contains(classOrTitle, Qt::CaseInsensitive)))
            return widget;
    }
    return nullptr;
}

HbNoticeBar *ScreenshotDriver::noticeBar() const
{
    HbMainWindow *main = mainWindow();
    QWebView *view = main ? main->findChild<QWebView *>() : nullptr;
    return view ? view->findChild<HbNoticeBar *>() : nullptr;
}

// A dialog is rejected, so it ends as if cancelled and nothing in it is accepted.
void ScreenshotDriver::closeWidget(QWidget *widget)
{
    if (QDialog *dialog = qobject_cast<QDialog *>(widget))
        dialog->reject();
    else
        widget->close();
}

// The order matters: the session started near the beginning must still run for the quit question,
// so it is stopped only after that, and a group has to leave no modal dialog behind that would get
// in the way of the next.
void ScreenshotDriver::addSteps()
{
    // The clock restarts with each step, so the pause counts from the end of the step before. ms
    // has to stay below the step's time limit: 1200 of 2000 passes, but 2500 of 2000 would give up
    // the group.
    auto pause = [this](int ms) { return [this, ms] { return stepClock.elapsed() >= ms; }; };

    steps.push_back({QStringLiteral("portal"), QStringLiteral("portal page loaded"), 30000, [this] {
                         return evaluate(QStringLiteral("document.readyState === 'complete' && !!window.Portal "
                                                        "&& !!document.getElementById('machine-list')")).toBool();
                     }});
    steps.push_back({QStringLiteral("session"), QStringLiteral("start a session"), 1000, [this] {
                         // Returns true whether or not the bridge was there, so the start is asked
                         // for once only; if it did not work, the next step runs out of time.
                         evaluate(QStringLiteral("Portal.bridge && Portal.start('%1')").arg(sessionMachine));
                         return true;
                     }});
    steps.push_back({QStringLiteral("session"), QStringLiteral("session up"), 15000, [this] {
                         return evaluate(QStringLiteral("Portal.card('%1').status").arg(sessionMachine)).toString()
                             == QStringLiteral("up");
                     }});
    steps.push_back({QStringLiteral("main"), QStringLiteral("let the page settle"), 2000, pause(1200)});
    steps.push_back({QStringLiteral("main"), QStringLiteral("main window"), 1000, [this] {
                         return save(mainWindow(), QStringLiteral("main-window.png"));
                     }});

    // The notice lines of downloads and refused addresses, in each of their states, along the
    // bottom of the page; a real download of the portal's saved among them.
    steps.push_back({QStringLiteral("notices"), QStringLiteral("download a file of the portal"), 1000, [this] {
                         // A hidden frame asks for the file, so the portal page itself stays
                         // loaded behind the notices.
                         evaluate(QStringLiteral("var f = document.createElement('iframe'); f.style.display = 'none';"
                                                 "f.src = '/files/scope-capture'; document.body.appendChild(f);"));
                         return true;
                     }});
    steps.push_back({QStringLiteral("notices"), QStringLiteral("download saved"), 10000, [this] {
                         HbNoticeBar *bar = noticeBar();
                         return bar && !bar->texts().filter(QStringLiteral("Saved ")).isEmpty();
                     }});
    steps.push_back({QStringLiteral("notices"), QStringLiteral("lines of downloads in each state"), 1000, [this] {
                         HbNoticeBar *bar = noticeBar();
                         const QLocale locale;
                         HbNoticeLine *running = bar->addLine(HbNoticeLine::Information,
                                                              QStringLiteral("lab-recording.mp4: %1 of %2, %3/s")
                                                                  .arg(locale.formattedDataSize(52400000), locale.formattedDataSize(181000000),
                                                                       locale.formattedDataSize(3100000)));
                         // 52.4 of 181 million bytes, so about 29 percent done, in agreement with
                         // the sizes in the text above.
                         running->setProgress(52400000, 181000000);
                         running->setPinned(true);
                         running->addButton(QStringLiteral("cancelButton"), tr("Cancel"), [] {});
                         HbNoticeLine *busy = bar->addLine(HbNoticeLine::Information,
                                                           QStringLiteral("measurements.csv: %1, %2/s")
                                                               .arg(locale.formattedDataSize(830000), locale.formattedDataSize(95000)));
                         // A total of -1 stands for an unknown size, as in Qt's download progress
                         // signals, and the text above gives no total either.
                         busy->setProgress(0, -1);
                         busy->setPinned(true);
                         busy->addButton(QStringLiteral("cancelButton"), tr("Cancel"), [] {});
                         HbNoticeLine *waiting = bar->addLine(
                             HbNoticeLine::Information, QStringLiteral("exercise-files.zip: waiting until another download from localhost has ended"));
                         waiting->setPinned(true);
                         waiting->addButton(QStringLiteral("cancelButton"), tr("Cancel"), [] {});
                         bar->addLine(HbNoticeLine::Information, QStringLiteral("Cancelled lab-guide-old.pdf"));
                         bar->addProblem(QStringLiteral("The download of \"disk-image.iso\" was refused: it needs %1, but the download "
                                                        "folder has only %2 free.")
                                             .arg(locale.formattedDataSize(10737418240LL), locale.formattedDataSize(2147483648LL)));
                         bar->addRefusedAddress(
                             QStringLiteral("Not opened: a frame of the page asked for https://video.example.org/embed/intro"),
                             QUrl(QStringLiteral("https://video.example.org/embed/intro")));
                         return true;
                     }});
    steps.push_back({QStringLiteral("notices"), QStringLiteral("let the lines settle"), 2000, pause(500)});
    steps.push_back({QStringLiteral("notices"), QStringLiteral("notice lines"), 1000, [this] {
                         const bool saved = save(mainWindow(), QStringLiteral("download-notices.png"));
                         // Takes the made-up lines away with the bar, so they do not appear in the
                         // later pictures of the main window.
                         delete noticeBar();
                         return saved;
                     }});

    // What the notice bar says when the system cannot open an address or a file.
    steps.push_back({ QStringLiteral("notice"), QStringLiteral("addresses the system cannot open"), 1000, [this] {
                         QWebView *view = mainWindow()->findChild<QWebView *>();
                         SystemOpener::tellFailure(
                             QUrl(QStringLiteral("https://manuals.example.org/lab-guide.pdf")), view);
                         SystemOpener::tellFailure(
                             QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Downloads/exercise-3.zip")), view);
                         return true;
                     } });
    steps.push_back({ QStringLiteral("notice"), QStringLiteral("let the lines settle"), 2000, pause(600) });
    steps.push_back({ QStringLiteral("notice"), QStringLiteral("notice lines"), 1000, [this] {
                         save(mainWindow(), QStringLiteral("notice-cannot-open.png"));
                         // Hidden so that the lines do not show up again in unreachable-page.png,
                         // which takes the main window once more.
                         for (QWidget *bar : mainWindow()->findChildren<QWidget *>(QStringLiteral("noticeBar")))
                             bar->hide();
                         return true;
                     } });

    steps.push_back({QStringLiteral("settings"), QStringLiteral("open the settings dialog"), 1000, [this] {
                         // Two servers with remembered folder sharing for the list.
                         QSettings *store = ClientContext::current()->settingsStore();
                         // Stored before the slot is queued, so the entries exist by the time the
                         // slot runs.
                         FolderShare::remember(*store, QStringLiteral("lab1.example.org:22"),
                             {true, FolderShare::defaultFolder(), false});
                         FolderShare::remember(*store, QStringLiteral("lab2.example.org:2222"), {false, QString(), false});
                         // Queued, so the step returns before the slot runs. A slot that runs a
                         // dialog's own event loop would otherwise keep slotTick() from returning,
                         // and with it the steps that save and close the dialog.
                         return QMetaObject::invokeMethod(mainWindow(), "slotSettings",
                                                          Qt::QueuedConnection);
                     }});
    steps.push_back({QStringLiteral("settings"), QStringLiteral("settings dialog shown"), 5000, [] { return QApplication::activeModalWidget(); }});
    steps.push_back({QStringLiteral("settings"), QStringLiteral("let the connection test run"), 4000, pause(2500)});
    steps.push_back({QStringLiteral("settings"), QStringLiteral("settings dialog"), 1000, [this] {
                         QWidget *dialog = QApplication::activeModalWidget();
                         if (!dialog)
                             return false;
                         // A failed picture is already counted by save(); the dialog has to be
                         // closed in either case, or it would hold up the groups after it.
                         save(dialog, QStringLiteral("settings-dialog.png"));
                         closeWidget(dialog);
                         return true;
                     }});

    steps.push_back({QStringLiteral("folder share"), QStringLiteral("folder share dialog"), 1000, [this] {
                         // Tries again until the settings dialog has gone, as the next steps take
                         // whatever activeModalWidget() gives.
                         if (QApplication::activeModalWidget())
                             return false;
                         FolderShare::Request request;
                         request.session = QStringLiteral("lab-desktop");
                         request.name = QStringLiteral("Lab desktop");
                         request.host = QStringLiteral("lab3.example.org");
                         request.asksForFolders = true;
                         auto *dialog = new HbFolderShareDialog(request, ClientContext::current()->settingsStore(), mainWindow());
                         // Ticked so that the picture shows the dialog with sharing chosen. The
                         // box is found by its object name, so both have to be renamed together.
                         dialog->findChild<QCheckBox *>(QStringLiteral("shareCheckBox"))->setChecked(true);
                         // The pointer is not kept, so the dialog deletes itself when
                         // closeWidget() closes it.
                         dialog->setAttribute(Qt::WA_DeleteOnClose);
                         // open() returns at once, where exec() would wait inside this step for an
                         // answer.
                         dialog->open();
                         return true;
                     }});
    steps.push_back({QStringLiteral("folder share"), QStringLiteral("let the dialog settle"), 2000, pause(500)});
    steps.push_back({QStringLiteral("folder share"), QStringLiteral("folder share dialog shown"), 1000, [this] {
                         QWidget *dialog = QApplication::activeModalWidget();
                         if (!dialog || dialog->objectName() != QStringLiteral("FolderShareDialog"))
                             return false;
                         save(dialog, QStringLiteral("folder-share-dialog.png"));
                         closeWidget(dialog);
                         return true;
                     }});

    steps.push_back({QStringLiteral("about"), QStringLiteral("open the about box"), 1000, [this] {
                         return !QApplication::activeModalWidget()
                             && QMetaObject::invokeMethod(mainWindow(), "slotAbout",
                                                          Qt::QueuedConnection);
                     }});
    steps.push_back({QStringLiteral("about"), QStringLiteral("about box"), 5000, [this] {
                         // Kept for the following steps, which look for the button in it and must
                         // not mistake it for the licences window.
                         aboutBox = QApplication::activeModalWidget();
                         if (!aboutBox)
                             return false;
                         save(aboutBox, QStringLiteral("about.png"));
                         return true;
                     }});
    steps.push_back({QStringLiteral("about"), QStringLiteral("open the licences window"), 1000, [this] {
                         if (!aboutBox)
                             return false;
                         for (QAbstractButton *button : aboutBox->findChildren<QAbstractButton *>()) {
                             if (button->text().contains(QStringLiteral("Licen"), Qt::CaseInsensitive)) {
                                 // The click comes from the event loop after this tick, for the
                                 // same reason as the queued slots: whatever it opens cannot hold
                                 // up slotTick().
                                 QTimer::singleShot(0, button, &QAbstractButton::click);
                                 return true;
                             }
                         }
                         return false;
                     }});
    steps.push_back({QStringLiteral("about"), QStringLiteral("licences window shown"), 5000, [this] {
                         licensesWindow = topLevelNamed(QStringLiteral("LicensesWindow"));
                         // Falls back to the title if no visible window has that class name; the
                         // about box could match there too, and is turned down below.
                         if (!licensesWindow)
                             licensesWindow = topLevelNamed(QStringLiteral("Licen"));
                         if (!licensesWindow || licensesWindow == aboutBox)
                             return false;
                         // The window opens on its first licence by itself.
                         return true;
                     }});
    steps.push_back({QStringLiteral("about"), QStringLiteral("licences window"), 2000, [this] {
                         if (!licensesWindow || stepClock.elapsed() < 500)
                             return false;
                         save(licensesWindow, QStringLiteral("licenses.png"));
                         closeWidget(licensesWindow);
                         return true;
                     }});
    // A group of its own, so it runs even if the about group was given up halfway. It closes one
    // modal window per tick and is done when none is left.
    steps.push_back({QStringLiteral("close"), QStringLiteral("close the about box"), 3000, [this] {
                         QWidget *modal = QApplication::activeModalWidget();
                         if (modal)
                             closeWidget(modal);
                         return !QApplication::activeModalWidget();
                     }});

    // Quitting while the session runs asks first.
    steps.push_back({ QStringLiteral("quit"), QStringLiteral("ask to quit"), 1000,
        [this] { return QMetaObject::invokeMethod(mainWindow(), "slotExit", Qt::QueuedConnection); } });
    steps.push_back({ QStringLiteral("quit"), QStringLiteral("quit question shown"), 5000, [this] {
                         quitBox = mainWindow()->findChild<QWidget *>(QStringLiteral("quitQuestion"));
                         return quitBox && quitBox->isVisible();
                     } });
    steps.push_back({ QStringLiteral("quit"), QStringLiteral("let the question settle"), 2000, pause(500) });
    steps.push_back({ QStringLiteral("quit"), QStringLiteral("quit question"), 1000, [this] {
                         if (!quitBox)
                             return false;
                         save(quitBox, QStringLiteral("quit-question.png"));
                         // Cancel keeps the program and its session running for the steps that
                         // follow. The button is found by its exact text.
                         for (QAbstractButton *button : quitBox->findChildren<QAbstractButton *>()) {
                             if (button->text() == QLatin1String("Cancel"))
                                 QTimer::singleShot(0, button, &QAbstractButton::click);
                         }
                         return true;
                     } });

    steps.push_back({QStringLiteral("stop"), QStringLiteral("stop the session"), 1000, [this] {
                         evaluate(QStringLiteral("Portal.bridge && Portal.stop('%1')").arg(sessionMachine));
                         return true;
                     }});

    // The page of the program's own when the portal cannot be reached: a port of the
    // portal's host where nothing listens.
    steps.push_back({ QStringLiteral("unreachable"), QStringLiteral("load an unreachable address"), 1000, [this] {
                         QWebView *view = mainWindow()->findChild<QWebView *>();
                         // A port that was free a moment ago.
                         QTcpServer probe;
                         // Without a port number the system picks a free one. It must be read
                         // before close(), after which serverPort() gives 0.
                         probe.listen(QHostAddress::LocalHost);
                         const quint16 port = probe.serverPort();
                         probe.close();
                         view->load(QUrl(QStringLiteral("http://localhost:%1/").arg(port)));
                         return true;
                     } });
    steps.push_back({ QStringLiteral("unreachable"), QStringLiteral("unreachable page shown"), 15000,
        [this] { return evaluate(QStringLiteral("!!document.getElementById('unreachablePage')")).toBool(); } });
    steps.push_back({ QStringLiteral("unreachable"), QStringLiteral("let the page settle"), 2000, pause(800) });
    steps.push_back({ QStringLiteral("unreachable"), QStringLiteral("unreachable page"), 1000,
        [this] { return save(mainWindow(), QStringLiteral("unreachable-page.png")); } });
}

// Works on one step per tick. A step that returns true makes way for the next; one that returns
// false is called again about 100 ms later, until more than its time limit has passed. The step is
// tried before the clock is looked at, so a success on the last call still counts.
void ScreenshotDriver::slotTick()
{
    if (current >= steps.size()) {
        ticker.stop();
        QApplication::quit();
        return;
    }
    Step &step = steps[current];
    if (step.attempt()) {
        ++current;
        stepClock.restart();
    } else if (stepClock.elapsed() > step.timeoutMs) {
        qWarning("screenshots: gave up on \"%s\"", qPrintable(step.name));
        ++failed;
        const QString group = step.group;
        // Skips the rest of the group, as its steps build on the one that failed. If the settings
        // dialog never shows, for instance, the next step tried is the first of the folder share
        // group. Only neighbouring steps are passed, so a group must stay in one piece.
        while (current < steps.size() && steps[current].group == group)
            ++current;
        stepClock.restart();
    }
}
