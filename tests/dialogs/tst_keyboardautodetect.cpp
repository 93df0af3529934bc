/*
 * Checks which keyboard layout the settings dialog picks for a given locale. One test starts this
 * same executable again per data row, with the locale and the expected entry in the environment;
 * the other does the real check inside that child and skips itself elsewhere. The result travels
 * back as the exit code.
 */
#include "dialogs/HbSettingsDialog.h"
#include "support/GuiTestMain.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

// The system locale is fixed before main() runs (libraries ask for it while loading), so
// each locale gets a child process of this test started with that locale's environment.
class TestKeyboardAutodetect : public QObject
{
    Q_OBJECT

private slots:
    void inputLocaleSelectsTheLayout_data();
    void inputLocaleSelectsTheLayout();
    void autodetectInThisLocale();
};

// Without an entry for de_CH's or pt_BR's exact territory the language entry is used, as for
// Portuguese; if that is missing too, the selection stays on "auto detect".
void TestKeyboardAutodetect::inputLocaleSelectsTheLayout_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");

    QTest::addRow("language and territory") << "de_CH.UTF-8" << "German (Switzerland)";
    QTest::addRow("language alone") << "pt_BR.UTF-8" << "Portuguese";
    QTest::addRow("no entry for the language") << "en_AU.UTF-8" << "auto detect";
    QTest::addRow("C locale") << "C" << "auto detect";
}

void TestKeyboardAutodetect::inputLocaleSelectsTheLayout()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);

    if (!qEnvironmentVariableIsEmpty("TESSARO_AUTODETECT_EXPECTED"))
        QSKIP("runs in the parent process only");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and the other LC_ variables inherited from the parent.
    environment.insert("LC_ALL", locale);
    environment.insert("TESSARO_AUTODETECT_EXPECTED", shown);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"autodetectInThisLocale"});
    // Also false if the child could not be started.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestKeyboardAutodetect::autodetectInThisLocale()
{
    const QString expected = qEnvironmentVariable("TESSARO_AUTODETECT_EXPECTED");
    if (expected.isEmpty())
        QSKIP("runs in a child process with a chosen locale");

    QTemporaryDir dir;
    QFile hosts(dir.filePath("nohosts.json"));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write(R"({ "hosts": [] })");
    hosts.close();

    HbSettingsDialog dialog(nullptr, hosts.fileName());
    auto *keyboards = dialog.findChild<QComboBox *>("keyboardComboBox");
    // The starting value is pinned first, so rows expecting "auto detect" prove that the selection
    // was left alone.
    QCOMPARE(keyboards->currentText(), QStringLiteral("auto detect"));
    dialog.autodetectDefaultSettings();
    QCOMPARE(keyboards->currentText(), expected);
    // Detection changes the widgets only; nothing may be saved yet.
    QVERIFY(TestClientContext::instance()->settings->allKeys().isEmpty());
}

HB_TEST_GUI_MAIN(TestKeyboardAutodetect)
#include "tst_keyboardautodetect.moc"
