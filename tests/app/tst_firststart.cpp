/*
 * Runs the client's start-up three times in one process and checks that the first-use questions
 * return until the settings are accepted. start() removes the previous window, sets up a
 * StartDriver and calls run(). The driver looks at the screen on a timer, answers the dialogs and
 * quits at the main window, and its notes are then compared. The order of the starts matters,
 * because each one finds the settings the one before left behind.
 */
#include "core/BrandProfile.h"
#include "browser/HbMainWindow.h"
#include "dialogs/HbSettingsDialog.h"
#include "support/HbTestMain.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace {

bool isLoopback(const QString &host)
{
    const QString name = host.section(':', 0, 0);
    return name == "localhost" || name.startsWith("127.");
}

// Answers whatever the start-up puts in front of the user and notes what it saw, in order,
// and whether the main window was already showing at that moment.
class StartDriver : public QObject
{
public:
    explicit StartDriver(QDialogButtonBox::StandardButton settingsAnswer)
        : settingsAnswer(settingsAnswer)
    {
        // The timer also fires inside the event loop of a modal dialog, which is what lets the
        // driver click while run() is still held up there.
        connect(&timer, &QTimer::timeout, this, &StartDriver::look);
        timer.start(20);
    }

    QStringList seen;

private:
    void look()
    {
        HbMainWindow *mainWindow = HbClientApp::instance()->mainWindow;
        // The expected texts lack this ending, so a dialog that appears after the main window
        // fails the comparison.
        const QString mainShown = mainWindow && mainWindow->isVisible() ? " over the main window" : "";
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen << box->windowTitle() + ": " + box->text() + mainShown;
            box->button(QMessageBox::Ok)->click();
        } else if (auto *dialog = qobject_cast<HbSettingsDialog *>(modal)) {
            seen << "settings dialog" + mainShown;
            dialog->findChild<QDialogButtonBox *>("buttonBox")->button(settingsAnswer)->click();
        } else if (mainWindow && mainWindow->isVisible()) {
            seen << "main window";
            timer.stop();
            QCoreApplication::quit();
        }
    }

    QDialogButtonBox::StandardButton settingsAnswer;
    QTimer timer;
};

} // namespace

class TestFirstStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void askedUntilAccepted();

private:
    QStringList start(QDialogButtonBox::StandardButton settingsAnswer);
};

void TestFirstStart::initTestCase()
{
    // The start opens the portal and tests the brand's hosts: only a loopback brand may.
    QFile file(BrandProfile::networkCheckResource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray hosts = QJsonDocument::fromJson(file.readAll()).object().value("hosts").toArray();
    // One host outside loopback settles the matter for good; with an empty list the login host
    // alone decides.
    bool loopback = isLoopback(BrandProfile::loginHost);
    for (const QJsonValue &host : hosts)
        loopback = loopback && isLoopback(host["host"].toString());
    if (!loopback)
        QSKIP("the brand names hosts outside loopback");
}

void TestFirstStart::cleanup()
{
    delete HbClientApp::instance()->mainWindow;
    // The driver reads this pointer, so it must not keep pointing at the deleted window.
    HbClientApp::instance()->mainWindow = nullptr;
}

QStringList TestFirstStart::start(QDialogButtonBox::StandardButton settingsAnswer)
{
    // A window left visible by the previous start would make the driver quit at its first look.
    cleanup();
    StartDriver driver(settingsAnswer);
    HbClientApp::instance()->run();
    return driver.seen;
}

void TestFirstStart::askedUntilAccepted()
{
    QSettings *settings = HbClientApp::instance()->settings;
    const QStringList firstStart = {
        "Information: This is the first time you use the client. Please take a moment to configure your settings",
        "settings dialog", "main window"};

    // Cancelling must store nothing, not even firstUse, so the next start asks again.
    QCOMPARE(start(QDialogButtonBox::Cancel), firstStart);
    QVERIFY(settings->allKeys().isEmpty());

    QCOMPARE(start(QDialogButtonBox::Ok), firstStart);
    QCOMPARE(settings->value("firstUse"), QVariant(false));
    QStringList keys = settings->allKeys();
    keys.sort();
    // The list is exact: a setting newly stored by the dialog has to be added here.
    QCOMPARE(keys, QStringList({"accommodateResolution", "clipboard", "columns", "firstUse", "fontSize",
                                "keyboardLayout", "resolution", "rows"}));

    // With firstUse stored as false no dialog comes up, so the answer passed here goes unused.
    QCOMPARE(start(QDialogButtonBox::Ok), QStringList({"main window"}));
}

HB_TEST_APP_MAIN(TestFirstStart)
#include "tst_firststart.moc"
