/*
 * Checks how a list of program arguments becomes the four start-up switches. Each data row holds
 * one argument list and the four values expected from it; the single test function parses the list
 * once and compares the fields. SSL is on unless it is turned off, the other three are off unless
 * asked for. No application object is created, so parsing has to work on a plain string list.
 */
#include "core/CommandLineFlags.h"

#include <QTest>

class TestCommandLineFlags : public QObject
{
    Q_OBJECT

private slots:
    void flags_data();
    void flags();
};

void TestCommandLineFlags::flags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("skipUpdate");
    QTest::addColumn<bool>("multiple");

    const QString program = QStringLiteral("TessaroClient");
    QTest::addRow("none") << QStringList{program} << true << false << false << false;
    QTest::addRow("no-ssl") << QStringList{program, "--no-ssl"} << false << false << false << false;
    QTest::addRow("skip-update") << QStringList{program, "--skip-update"} << true << false << true << false;
    QTest::addRow("multiple") << QStringList{program, "--multiple"} << true << false << false << true;
    // Debug alone switches on skipUpdate and multiple as well, but leaves SSL as it was.
    QTest::addRow("debug implies the other two") << QStringList{program, "--debug"} << true << true << true << true;
    QTest::addRow("debug with skip-update") << QStringList{program, "--skip-update", "--debug"} << true << true << true << true;
    QTest::addRow("all, any order") << QStringList{program, "--multiple", "--no-ssl", "--debug"} << false << true << true << true;
    // Names are compared with their exact case, so the result equals that of the "none" row.
    QTest::addRow("other letter case ignored")
        << QStringList{program, "--DEBUG", "--No-Ssl", "--Multiple", "--SKIP-UPDATE"} << true << false << false << false;
    // An argument counts only as a whole: neither a longer name, a prefix nor an attached value
    // switches anything.
    QTest::addRow("part of an argument ignored") << QStringList{program, "--debugx", "x--multiple", "--no-ssl=1"} << true << false << false << false;
    QTest::addRow("unknown arguments ignored") << QStringList{program, "-platform", "offscreen", "http://x"} << true << false << false << false;
}

void TestCommandLineFlags::flags()
{
    QFETCH(QStringList, arguments);
    const CommandLineFlags flags = CommandLineFlags::parse(arguments);
    // The second argument names a column of the current row, so it must match a name used in
    // flags_data().
    QTEST(flags.sslEnabled, "ssl");
    QTEST(flags.debugMode, "debug");
    QTEST(flags.skipUpdate, "skipUpdate");
    QTEST(flags.allowMultiple, "multiple");
}

QTEST_APPLESS_MAIN(TestCommandLineFlags)
#include "tst_commandlineflags.moc"
