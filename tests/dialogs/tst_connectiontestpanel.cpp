/*
 * Drives the connection test box of the settings dialog against ports on the loopback address.
 * newDialog() writes a host list to a file and opens a dialog on it; a Panel then finds the
 * widgets by object name, and the tests compare caption, progress bar, list and buttons. A
 * listening port, a closed port and a listener that does not answer produce the different
 * outcomes, while "ssh" entries depend on the session program beside the executable. Results
 * arrive through the event loop, so checks on them wait, whereas checks on the starting state must
 * not.
 */
#include "core/BrandProfile.h"
#include "core/Paths.h"
#include "dialogs/HbSettingsDialog.h"
#include "support/ClosedPort.h"
#include "support/FullBacklogListener.h"
#include "support/GuiTestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Compared with the whole style sheet of the bar, so even a changed blank in the dialog has to be
// repeated here.
const QString greenBar = "QProgressBar::chunk { background-color: green; margin: 2px; }";
const QString redBar = "QProgressBar::chunk { background-color: red; margin: 2px; }";

// The widgets of the connection test box.
struct Panel {
    // The pointers belong to the dialog, so a Panel must not be used once that dialog is replaced
    // or reset. A renamed widget gives a null pointer here.
    explicit Panel(HbSettingsDialog *dialog)
        : dialog(dialog)
        , status(dialog->findChild<QLabel *>("connectionTestStatus"))
        , bar(dialog->findChild<QProgressBar *>("connectionTestProgressBar"))
        , list(dialog->findChild<QListWidget *>("connectionTestListWidget"))
        , recheck(dialog->findChild<QPushButton *>("recheckButton"))
        , details(dialog->findChild<QPushButton *>("detailsButton"))
    {
    }

    QStringList lines() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }
    // The row must exist, since item() gives null outside the list. Tests therefore compare the
    // lines before they ask for a colour.
    QColor colour(int row) const { return list->item(row)->foreground().color(); }

    HbSettingsDialog *dialog;
    QLabel *status;
    QProgressBar *bar;
    QListWidget *list;
    QPushButton *recheck;
    QPushButton *details;
};

} // namespace

class TestConnectionTestPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void allSucceeding();
    void unknownUntilTheFirstTick();
    void earlierCheckingEntryHidesALaterFailure();
    void withoutEntriesTheTestSucceeds_data();
    void withoutEntriesTheTestSucceeds();
    void hostListShapesTheEntries();
    void sshEntryRunsTheSessionProgramsTest();
    void sshEntryFailsWithoutTheSessionProgram();
    void recheckRunsAgainFromZero();
    void detailsButtonTogglesTheList();
    void brandHostListFillsTheList();

private:
    HbSettingsDialog *newDialog(const QByteArray &hostList);
    HbSettingsDialog *newDialog(const QJsonArray &hosts);

    QTemporaryDir dir;
    // Gives every host list a file name of its own: hosts1.json, hosts2.json and so on.
    int files = 0;
    std::unique_ptr<HbSettingsDialog> dialog;
    QTcpServer server;
    QString portal;
};

void TestConnectionTestPanel::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The port as text, ready for building the expected list lines.
    portal = QString::number(server.serverPort());
}

void TestConnectionTestPanel::cleanup()
{
    // Runs after a failed check too, so no dialog keeps testing while the next function starts.
    dialog.reset();
}

HbSettingsDialog *TestConnectionTestPanel::newDialog(const QByteArray &hostList)
{
    QFile file(dir.filePath(QString("hosts%1.json").arg(++files)));
    // A partly written list counts as a failure as well. qFatal() ends the program, because this
    // helper has to return a dialog and cannot report a failed check to its caller.
    if (!file.open(QIODevice::WriteOnly) || file.write(hostList) != hostList.size())
        qFatal("cannot write the host list");
    // Closing writes out what is still buffered, so the dialog finds the complete list.
    file.close();
    // The new dialog is built before the previous one is deleted; the member keeps ownership of
    // the one returned.
    dialog.reset(new HbSettingsDialog(nullptr, file.fileName()));
    dialog->show();
    return dialog.get();
}

HbSettingsDialog *TestConnectionTestPanel::newDialog(const QJsonArray &hosts)
{
    // Wraps the hosts as {"hosts": [...]}, the form in which the dialog reads them.
    return newDialog(QJsonDocument(QJsonObject({{"hosts", hosts}})).toJson());
}

void TestConnectionTestPanel::allSucceeding()
{
    // One host with two ports becomes two entries, hence the maximum of 2 for the bar.
    QTcpServer second;
    QVERIFY(second.listen(QHostAddress::LocalHost));
    Panel panel(newDialog(QJsonArray({QJsonObject(
        {{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort(), second.serverPort()})}, {"type", "http"}})})));

    QTRY_COMPARE(panel.status->text(), QStringLiteral("connection test succeeded."));
    QTRY_COMPARE(panel.bar->value(), 2);
    QCOMPARE(panel.bar->maximum(), 2);
    QCOMPARE(panel.bar->styleSheet(), greenBar);
    QVERIFY(panel.recheck->isEnabled());
    // After a success the list is filled but stays folded away; a failure unfolds it, as a later
    // test shows.
    QVERIFY(panel.list->isHidden());
    QCOMPARE(panel.details->text(), QStringLiteral("Show details"));
    QCOMPARE(panel.lines(), QStringList({"127.0.0.1:" + portal, "127.0.0.1:" + QString::number(second.serverPort())}));
    QCOMPARE(panel.colour(0), QColor("black"));
}

// No events are handled between newDialog() and the first checks, so they see the state in which
// the test starts. Waiting there would let the caption move on.
void TestConnectionTestPanel::unknownUntilTheFirstTick()
{
    Panel panel(newDialog(QJsonArray(
        {QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort()})}, {"type", "http"}})})));
    // The caption is set as the test starts, before any entry is checking.
    QCOMPARE(panel.status->text(), QStringLiteral("unknown."));
    QVERIFY(!panel.recheck->isEnabled());
    QCOMPARE(panel.bar->value(), 0);
    QTRY_COMPARE(panel.status->text(), QStringLiteral("connection test succeeded."));
}

void TestConnectionTestPanel::earlierCheckingEntryHidesALaterFailure()
{
    FullBacklogListener silent;
    QVERIFY(silent.isValid());
    const quint16 refusing = closedPort();
    // The order matters: the silent port is entry 0 and the refusing one entry 1. The caption
    // follows the earlier entry that is still checking, although the later one has failed already.
    Panel panel(newDialog(QJsonArray(
        {QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({silent.port(), refusing})}, {"type", "http"}})})));
    const QString refusedLine
        = "127.0.0.1:" + QString::number(refusing) + " (connection refused; please check network settings)";

    // value(1) gives an empty text while the row is missing, so the wait can go on without an
    // index error.
    QTRY_COMPARE(panel.lines().value(1), refusedLine);
    QCOMPARE(panel.colour(1), QColor("red"));
    QCOMPARE(panel.colour(0), QColor("black"));
    // Failed entries count as finished: one of two is done, and the bar is red before the caption
    // says so.
    QTRY_COMPARE(panel.bar->value(), 1);
    QCOMPARE(panel.status->text(), QStringLiteral("checking..."));
    QCOMPARE(panel.bar->styleSheet(), redBar);
    QVERIFY(panel.list->isVisible());
    QCOMPARE(panel.details->text(), QStringLiteral("Hide details"));
    QVERIFY(!panel.recheck->isEnabled());

    // The silent entry gives up after 3 seconds, so the wait is set to 6 seconds to leave a
    // margin.
    QTRY_COMPARE_WITH_TIMEOUT(panel.status->text(), QStringLiteral("connection test failed."), 6000);
    QCOMPARE(panel.lines().value(0),
        "127.0.0.1:" + QString::number(silent.port()) + " (no answer in 3 s; please check network settings)");
    QTRY_COMPARE(panel.bar->value(), 2);
    QVERIFY(panel.recheck->isEnabled());
}

void TestConnectionTestPanel::withoutEntriesTheTestSucceeds_data()
{
    QTest::addColumn<QByteArray>("hostList");
    QTest::addColumn<QString>("warning");

    QTest::addRow("empty host list") << QByteArray(R"({ "hosts": [] })") << QString();
    QTest::addRow("no hosts member") << QByteArray("{}") << QString();
    QTest::addRow("not an object") << QByteArray("[]") << QString();
    // Here the empty content is not written to a file; the warning text makes the test open a path
    // that does not exist.
    QTest::addRow("unreadable") << QByteArray() << "unable to read network check hosts";
}

void TestConnectionTestPanel::withoutEntriesTheTestSucceeds()
{
    QFETCH(QByteArray, hostList);
    QFETCH(QString, warning);

    if (warning.isEmpty()) {
        newDialog(hostList);
    } else {
        // Announced before the dialog is created, because creating it is what reads the list.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        dialog.reset(new HbSettingsDialog(nullptr, dir.filePath("missing.json")));
        dialog->show();
    }
    Panel panel(dialog.get());
    // Compared without waiting: with no entry to test, the caption is right at once. Only the
    // colour of the bar may follow later.
    QCOMPARE(panel.status->text(), QStringLiteral("connection test succeeded."));
    QVERIFY(panel.recheck->isEnabled());
    QCOMPARE(panel.list->count(), 0);
    // With no entries the range is 0 to 0.
    QCOMPARE(panel.bar->minimum(), 0);
    QCOMPARE(panel.bar->maximum(), 0);
    QTRY_COMPARE(panel.bar->styleSheet(), greenBar);
    QVERIFY(panel.list->isHidden());
}

void TestConnectionTestPanel::hostListShapesTheEntries()
{
    // Three hosts give two lines: the second one has no ports and so no entry. The third has no
    // type and is listed under its host name, not under its "ip" value.
    Panel panel(newDialog(QJsonArray({
        QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort()})}, {"type", "SSH"}}),
        QJsonObject({{"host", "localhost"}, {"ports", QJsonArray()}, {"type", "http"}}),
        QJsonObject({{"host", "localhost"}, {"ports", QJsonArray({server.serverPort()})}, {"ip", "127.0.0.1"}}),
    })));

    // Upper-case SSH is a plain TCP test: no "(ssh)" in its line, and it connects.
    QCOMPARE(panel.lines(), QStringList({"127.0.0.1:" + portal, "localhost:" + portal}));
    QTRY_COMPARE(panel.status->text(), QStringLiteral("connection test succeeded."));
}

void TestConnectionTestPanel::sshEntryRunsTheSessionProgramsTest()
{
    QVERIFY2(QFile::exists(Paths::applicationDirPath() + "/x2goclient"),
             "the stand-in session program is built with the client");
    const quint16 refusing = closedPort();
    // Only the lower-case type "ssh" hands the entry to the session program. One port listens and
    // the other is closed, so both outcomes are seen in one run.
    Panel panel(newDialog(QJsonArray({
        QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort(), refusing})}, {"type", "ssh"}}),
    })));
    // Connections are announced by the event loop, which has not run since the dialog was created,
    // so the spy misses none.
    QSignalSpy accepted(&server, &QTcpServer::newConnection);
    const QString refused = "127.0.0.1:" + QString::number(refusing) + " (ssh)";
    // At first both lines differ only in their port; a failure later adds the advice to its own
    // line.
    QCOMPARE(panel.lines(), QStringList({"127.0.0.1:" + portal + " (ssh)", refused}));

    QTRY_COMPARE(panel.status->text(), QStringLiteral("connection test failed."));
    QCOMPARE(panel.lines(), QStringList({"127.0.0.1:" + portal + " (ssh)", refused + " (please contact the support)"}));
    QCOMPARE(panel.colour(0), QColor("black"));
    QCOMPARE(panel.colour(1), QColor("red"));
    // The reachable one was tested by the session program itself, not by the client.
    QTRY_COMPARE(accepted.count(), 1);
}

// The session program is looked for next to the executable, so the test copies itself to an empty
// directory and runs there. The first process only starts the copy and judges its exit; the copy
// does the actual check.
void TestConnectionTestPanel::sshEntryFailsWithoutTheSessionProgram()
{
    // A copy of this test in a directory of its own has no session program next to it.
    QTemporaryDir alone;
    const QString copy = alone.filePath("tst_connectiontestpanel");
    // Set only for the copy. Without this branch the copy would make and start another copy of
    // itself, and so on.
    if (qEnvironmentVariableIsSet("TESSARO_PANEL_WITHOUT_PROGRAM")) {
        Panel panel(newDialog(QJsonArray({
            QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort()})}, {"type", "ssh"}}),
        })));
        QTRY_COMPARE(panel.status->text(), QStringLiteral("connection test failed."));
        QCOMPARE(panel.lines(), QStringList({"127.0.0.1:" + portal + " (ssh) (please contact the support)"}));
        return;
    }
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    // The copy gets the full environment plus the mark, so it runs under the same display and
    // library settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSARO_PANEL_WITHOUT_PROGRAM", "1");
    child.setProcessEnvironment(environment);
    // Passes on the copy's output, so the reason of a failure there can be read here.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Naming the function limits the copy to this one test.
    child.start(copy, {"sshEntryFailsWithoutTheSessionProgram"});
    QVERIFY(child.waitForFinished(60000));
    // A crash is told apart from a failed check. The exit code of a Qt test counts its failures,
    // so 0 means that the check passed.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestConnectionTestPanel::recheckRunsAgainFromZero()
{
    Panel panel(newDialog(QJsonArray(
        {QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort()})}, {"type", "http"}})})));
    QTRY_COMPARE(panel.bar->value(), 1);
    // The first run must be over before the spy is created, so that the one connection counted
    // below belongs to the second run.
    QTRY_VERIFY(panel.recheck->isEnabled());
    QSignalSpy accepted(&server, &QTcpServer::newConnection);

    // The click calls its slot directly, so the bar is back at 0 and the button disabled before
    // any event is handled.
    panel.recheck->click();
    QCOMPARE(panel.bar->value(), 0);
    QVERIFY(!panel.recheck->isEnabled());
    QTRY_COMPARE(accepted.count(), 1);
    QTRY_COMPARE(panel.bar->value(), 1);
    QTRY_VERIFY(panel.recheck->isEnabled());
    QCOMPARE(panel.status->text(), QStringLiteral("connection test succeeded."));
}

void TestConnectionTestPanel::detailsButtonTogglesTheList()
{
    Panel panel(newDialog(QJsonArray(
        {QJsonObject({{"host", "127.0.0.1"}, {"ports", QJsonArray({server.serverPort()})}, {"type", "http"}})})));
    // Taken while the list is folded; closing the details has to bring back exactly this size.
    const QSize collapsed = panel.dialog->size();
    // Waits for the end of the run, so that its result cannot change the view between the clicks.
    QTRY_VERIFY(panel.recheck->isEnabled());

    panel.details->click();
    QVERIFY(panel.list->isVisible());
    QCOMPARE(panel.details->text(), QStringLiteral("Hide details"));
    QVERIFY(panel.dialog->height() > collapsed.height());

    panel.details->click();
    QVERIFY(panel.list->isHidden());
    QCOMPARE(panel.details->text(), QStringLiteral("Show details"));
    QCOMPARE(panel.dialog->size(), collapsed);
}

void TestConnectionTestPanel::brandHostListFillsTheList()
{
    // The expected lines are built from the same resource, so the test fits whatever list the
    // brand has.
    QFile file(BrandProfile::networkCheckResource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray hosts = QJsonDocument::fromJson(file.readAll()).object().value("hosts").toArray();
    QStringList expected;
    // The whole list is gone through before the dialog exists, so a skipped test has not opened a
    // connection.
    for (const QJsonValue &host : hosts) {
        const QString name = host["host"].toString();
        // This test opens the brand's own list: only a loopback list may be contacted here.
        if (name != "localhost" && !name.startsWith("127."))
            QSKIP("the brand's host list names hosts outside loopback");
        // The type is compared with its exact case, like in the dialog: "SSH" gets no "(ssh)".
        for (const QJsonValue &port : host["ports"].toArray())
            expected << name + ":" + QString::number(port.toInt()) + (host["type"] == "ssh" ? " (ssh)" : "");
    }

    // Without a path the dialog takes the brand's list. It is not shown, as the lines are there
    // once it is constructed.
    dialog.reset(new HbSettingsDialog(nullptr));
    Panel panel(dialog.get());
    QCOMPARE(panel.lines(), expected);
    // Only the end of the run is awaited; whether the brand's ports answer depends on the machine.
    QTRY_VERIFY_WITH_TIMEOUT(panel.recheck->isEnabled(), 10000);
}

HB_TEST_GUI_MAIN(TestConnectionTestPanel)
#include "tst_connectiontestpanel.moc"
