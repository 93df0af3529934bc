/*
 * Fills in the settings dialog as a user would, then hands the settings file it leaves behind to
 * SessionFiles::writeSessionConfig() and checks the merged session. Each data row picks a command
 * and the size that must come out: pixels for RDP, columns and rows for TELNET. The dialog has to
 * be accepted and the settings synced before the file is opened again, or the merge would read
 * stale values.
 */
#include "dialogs/HbSettingsDialog.h"
#include "sessions/SessionFiles.h"
#include "support/GuiTestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

// What the settings dialog stores on OK is what a session start merges into session.conf.
class TestSettingsSessionMerge : public QObject
{
    Q_OBJECT

private slots:
    void dialogChoicesReachTheSessionConfig_data();
    void dialogChoicesReachTheSessionConfig();
};

void TestSettingsSessionMerge::dialogChoicesReachTheSessionConfig_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accommodate");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::addRow("desktop") << "RDP" << false << 1280 << 1024;
    // The accommodated size loses what the screen reserves and what the window frame adds, both
    // taken from the geometry in the test: 1920 - 1920 = 0 and 1936 - 1920 = 16 across, 1080 -
    // 1040 = 40 and 1056 - 1017 = 39 down. That leaves 1264 x 945.
    QTest::addRow("desktop, accommodated") << "RDP" << true << 1280 - 0 - 16 << 1024 - 40 - 39;
    // The spin box values win here, although the test sets the resolution for this row too.
    QTest::addRow("terminal") << "TELNET" << false << 132 << 43;
}

void TestSettingsSessionMerge::dialogChoicesReachTheSessionConfig()
{
    QFETCH(QString, command);
    QFETCH(bool, accommodate);
    QFETCH(int, width);
    QFETCH(int, height);

    QTemporaryDir dir;
    QFile hosts(dir.filePath("nohosts.json"));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write(R"({ "hosts": [] })");
    hosts.close();

    QSettings *settings = TestClientContext::instance()->settings;
    // The settings object is shared by the rows, so choices left by an earlier row are wiped
    // first.
    settings->clear();
    {
        HbSettingsDialog dialog(nullptr, hosts.fileName());
        dialog.findChild<QComboBox *>("resolutionComboBox")->setCurrentText("1280 x 1024");
        dialog.findChild<QComboBox *>("keyboardComboBox")->setCurrentText("German (Switzerland)");
        dialog.findChild<QCheckBox *>("accommodateResolutionCheckBox")->setChecked(accommodate);
        dialog.findChild<QSpinBox *>("columnsSpinBox")->setValue(132);
        dialog.findChild<QSpinBox *>("rowsSpinBox")->setValue(43);
        dialog.findChild<QSpinBox *>("fontSizeSpinBox")->setValue(9);
        dialog.accept();
    }
    settings->sync();
    // Read back from the file, as the session start of a later run does.
    const QSettings stored(settings->fileName(), QSettings::IniFormat);

    const QString config = dir.filePath("session.conf");

    SessionFiles::DesktopGeometry desktop;
    desktop.screen = QSize(1920, 1080);
    desktop.available = QSize(1920, 1040);
    desktop.windowFrame = QSize(1936, 1056);
    desktop.window = QSize(1920, 1017);
    // The session text comes with its own layout, type, width and height, so a merge that changed
    // nothing would fail the comparisons.
    SessionFiles::writeSessionConfig(config,
        QString("[lab]\ncommand=%1\nlayout=us\ntype=pc105/us\nwidth=800\nheight=600\n").arg(command), "lab",
        dir.filePath("session.key"), &stored, desktop);

    QSettings session(config, QSettings::IniFormat);
    QCOMPARE(session.value("lab/width").toInt(), width);
    QCOMPARE(session.value("lab/height").toInt(), height);
    QCOMPARE(session.value("lab/layout").toString(), QStringLiteral("de-ch"));
    QCOMPARE(session.value("lab/type").toString(), QStringLiteral("pc105/ch"));
    QCOMPARE(stored.value("fontSize").toString(), QStringLiteral("9"));
}

HB_TEST_GUI_MAIN(TestSettingsSessionMerge)
#include "tst_settingssessionmerge.moc"
