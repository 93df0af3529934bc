/*
 * Exercises logging from two sides: Qt messages that reach the client log through the message
 * handler, and Logger objects written to directly in temporary directories. The client log is
 * opened once and shared by the prefix rows, which search it for their own marker, while the
 * direct tests start with a fresh path. A written line begins with "[hh:mm:ss] ", eleven
 * characters that several tests cut off before they compare the text. The handler holds a plain
 * pointer to the client logger, so it is detached before the logger is destroyed.
 */
#include "core/Logger.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "support/CoreTestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// A file that cannot be opened gives an empty list, which then fails the caller's size or match
// check. Empty parts are dropped so that the line feed after the last line does not count:
// "a\nb\n" gives two lines.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Anchored at the start only; callers append the rest of the line and their own end anchor.
const QString timeStamp = QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void levelPrefix_data();
    void levelPrefix();
    void timeIsUtc();
    void loggerCreatesMissingDirectoryAndTruncates();
    void loggerWithoutFileStillWorks();
    void concurrentLinesStayWhole();
    void controlCharactersAreEscaped_data();
    void controlCharactersAreEscaped();
    void lazyLoggerOpensWithItsFirstLine();
    void queuedLinesKeepTheirOrder();
    void longValuesAreShortened();

private:
    // The client log as the program writes it: every message goes through messageHandler.
    std::unique_ptr<Logger> clientLog;
};

void TestLogging::initTestCase()
{
    clientLog = std::make_unique<Logger>(Paths::logFilePath());
    // The handler gets the raw pointer while the unique_ptr keeps ownership.
    setMessageHandlerLogger(clientLog.get());
    logTestMessagesToClientLog();
}

void TestLogging::cleanupTestCase()
{
    // This must come before the reset: a message logged in between would otherwise reach a
    // destroyed logger.
    setMessageHandlerLogger(nullptr);
    clientLog.reset();
}

void TestLogging::levelPrefix_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("prefix");
    QTest::addRow("debug") << int(QtDebugMsg) << QStringLiteral("[DEBUG]: ");
    QTest::addRow("warning") << int(QtWarningMsg) << QStringLiteral("[WARNI]: ");
    QTest::addRow("critical") << int(QtCriticalMsg) << QStringLiteral("[CRITI]: ");
    QTest::addRow("info has no prefix") << int(QtInfoMsg) << QString();
}

void TestLogging::levelPrefix()
{
    QFETCH(int, type);
    QFETCH(QString, prefix);
    // The row's tag makes the marker unique, so a row cannot match the line of another row in the
    // shared log. The quotes show that they are written without escaping.
    const QString marker = QStringLiteral("marker %1 with \"quotes\"").arg(QTest::currentDataTag());
    switch (type) {
    case QtDebugMsg: qDebug().noquote() << marker; break;
    case QtWarningMsg: qWarning().noquote() << marker; break;
    case QtCriticalMsg: qCritical().noquote() << marker; break;
    default: qInfo().noquote() << marker; break;
    }
    // Escaping is needed because "[DEBUG]" would otherwise be read as a set of characters. With
    // the empty prefix of the info row the marker must follow the time directly, so any level text
    // there makes the match fail.
    const QRegularExpression line(timeStamp + QRegularExpression::escape(prefix + marker) + QLatin1Char('$'));
    const QStringList lines = fileLines(Paths::logFilePath());
    // The log is shared, so the line may stand anywhere in it; on failure the whole log is
    // printed.
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return line.match(l).hasMatch(); }),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestLogging::timeIsUtc()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath(QStringLiteral("utc.log")));
    // The clock is read on both sides of the write because the second may change in between. With
    // 10:00:00 before and 10:00:01 after, either stamp is right.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    logger.writeLine(QStringLiteral("tick"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QString line = fileLines(dir.filePath(QStringLiteral("utc.log"))).value(0);
    // Character 0 is the opening bracket, 1 to 8 are the time, and the rest from 9 on is "] tick".
    const QString stamp = line.mid(1, 8);
    QVERIFY2(stamp == before.toString(QStringLiteral("hh:mm:ss")) || stamp == after.toString(QStringLiteral("hh:mm:ss")), qPrintable(line));
    QCOMPARE(line.mid(9), QStringLiteral("] tick"));
}

void TestLogging::loggerCreatesMissingDirectoryAndTruncates()
{
    QTemporaryDir dir;
    // Neither "a" nor "a/b" exists in the new temporary directory, so the logger has to create
    // both.
    const QString path = dir.filePath(QStringLiteral("a/b/session.log"));
    {
        Logger logger(path);
        QVERIFY(logger.isOpen());
        logger.writeLine(QStringLiteral("first run"));
        // Every line is on disk at once, without closing the file.
        QCOMPARE(fileLines(path).size(), 1);
    }
    {
        // The first logger has been destroyed by now. Opening the same path again empties the
        // file, so only the second run's line is left.
        Logger logger(path);
        logger.writeLine(QStringLiteral("second run"));
    }
    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QLatin1String("] second run")));
}

void TestLogging::loggerWithoutFileStillWorks()
{
    QTemporaryDir dir;
    // A directory where the file should be: it cannot be opened.
    Logger logger(dir.path());
    QVERIFY(!logger.isOpen());
    // There is no result to compare: the test passes when the call returns normally.
    logger.writeLine(QStringLiteral("goes to standard output only"));
}

// Eight threads write 300 lines each through one logger. The count of 2400 shows that no line is
// lost, and the pattern shows that no two are mixed.
void TestLogging::concurrentLinesStayWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("threads.log"));
    Logger logger(path);
    const int threads = 8;
    const int perThread = 300;
    std::vector<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // The logger is shared by reference, but t is copied because the loop changes it while the
        // threads run.
        workers.push_back(QThread::create([&logger, t] {
            for (int i = 0; i < perThread; ++i)
                logger.writeLine(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))));
        }));
        workers.back()->start();
    }
    // All threads must have ended before the file is read and before the logger goes out of scope.
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), threads * perThread);
    const QRegularExpression whole(timeStamp + QStringLiteral("thread \\d line \\d+ x{40}$"));
    for (const QString &line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
}

void TestLogging::controlCharactersAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    // Looks like a complete log line, so a raw line break in front of it would make one message
    // appear as two.
    const QString forged = QStringLiteral("[00:00:00] [DEBUG]: forged");
    QTest::addRow("line feed") << QStringLiteral("id\n") + forged << QStringLiteral("id\\n") + forged;
    QTest::addRow("carriage return") << QStringLiteral("id\r") + forged << QStringLiteral("id\\r") + forged;
    QTest::addRow("CR LF") << QStringLiteral("id\r\n") + forged << QStringLiteral("id\\r\\n") + forged;
    // Control characters without a short form become \x and two hex digits.
    QTest::addRow("vertical tab and form feed") << QStringLiteral("a\vb\fc") << QStringLiteral("a\\x0bb\\x0cc");
    QTest::addRow("escape sequence") << QStringLiteral("\x1b[2Jclear") << QStringLiteral("\\x1b[2Jclear");
    // The characters are joined one by one because a literal "\x00b" would be read as a single hex
    // escape.
    QTest::addRow("NUL and DEL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0x7f) << QStringLiteral("a\\x00b\\x7f");
    QTest::addRow("Unicode line separators") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029) + QStringLiteral("c") + QChar(0x85) + QStringLiteral("d")
                                             << QStringLiteral("a\\u2028b\\u2029c\\x85d");
    QTest::addRow("tab stays") << QStringLiteral("\tindented") << QStringLiteral("\tindented");
    // Backslashes are not doubled, and quotes and letters outside ASCII stay as they are.
    QTest::addRow("plain text unchanged") << QStringLiteral("C:\\path \"quoted\" \u00fc") << QStringLiteral("C:\\path \"quoted\" \u00fc");
}

void TestLogging::controlCharactersAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("escaped.log"));
    {
        Logger logger(path);
        logger.writeLine(text);
        logger.writeLine(QStringLiteral("next"));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Unlike fileLines(), this keeps empty parts. Two lines that each end with a line feed give
    // three parts, the last one empty, so an extra break inside the text would raise the count.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).mid(11), written);
    QCOMPARE(lines.at(1).mid(11), QStringLiteral("next"));
    QCOMPARE(lines.at(2), QString());
}

void TestLogging::lazyLoggerOpensWithItsFirstLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later/session.log"));
    // Constructing the logger must leave the disk untouched; the first writeLine() creates both
    // the directory "later" and the file.
    Logger logger(path, Logger::Opening::OnFirstWrite);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!logger.isOpen());
    logger.writeLine(QStringLiteral("first"));
    QVERIFY(logger.isOpen());
    QCOMPARE(fileLines(path).size(), 1);
}

void TestLogging::queuedLinesKeepTheirOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queued.log"));
    Logger logger(path);
    // A direct writeLine() must not overtake lines appended before it, so "three" has to follow
    // "one" and "two".
    logger.appendLine(QStringLiteral("one"));
    logger.appendLine(QStringLiteral("two"));
    logger.writeLine(QStringLiteral("three"));
    logger.appendLine(QStringLiteral("four"));
    // Needed before reading, because no writeLine() comes after "four" to push it out.
    logger.flush();
    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), 4);
    const QStringList expected{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(lines.at(i).mid(11), expected.at(i));
}

void TestLogging::longValuesAreShortened()
{
    QCOMPARE(Logger::shortened(QStringLiteral("short")), QStringLiteral("short"));
    // A value of 200 characters still comes back whole.
    const QString exact(200, QLatin1Char('a'));
    QCOMPARE(Logger::shortened(exact), exact);
    // The ending alone takes 24 characters, so a result below 240 keeps at most 215 of the
    // million.
    const QString shortened = Logger::shortened(QString(1000000, QLatin1Char('b')));
    QVERIFY(shortened.size() < 240);
    QVERIFY(shortened.endsWith(QStringLiteral("... (1000000 characters)")));
}

HB_TEST_CORE_MAIN(TestLogging)
#include "tst_logging.moc"
