/*
 * Checks the log at two levels. Messages sent through Qt's own logging functions must show up in
 * the client's log file with the prefix of their level, and Logger objects on temporary files are
 * checked for time stamps, creating and truncating the file, a path that cannot be opened, and
 * writing from several threads. The tests read the files back as lines and match them against a
 * shared time stamp pattern.
 */
#include "app/HbClientApp.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "support/HbTestMain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

namespace {

// A file that cannot be opened gives an empty list, just like an empty file. Skipping empty parts
// drops the piece after the last line end, so the size is the number of non-empty lines.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Anchored at the start but not at the end, so that callers can append what must follow the stamp.
const QString timeStamp = QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the test functions; levelPrefix then looks for its messages in
    // the client's log file.
    void initTestCase() { logTestMessagesToClientLog(); }
    void levelPrefix_data();
    void levelPrefix();
    void timeIsUtc();
    void loggerCreatesMissingDirectoryAndTruncates();
    void loggerWithoutFileStillWorks();
    void concurrentLinesStayWhole();
};

void TestLogging::levelPrefix_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("prefix");
    QTest::addRow("debug") << int(QtDebugMsg) << QStringLiteral("[DEBUG]: ");
    QTest::addRow("warning") << int(QtWarningMsg) << QStringLiteral("[WARNI]: ");
    QTest::addRow("critical") << int(QtCriticalMsg) << QStringLiteral("[CRITI]: ");
    // With an empty prefix the pattern wants the message right behind the time stamp, so any
    // prefix on an info line fails the row.
    QTest::addRow("info has no prefix") << int(QtInfoMsg) << QString();
}

void TestLogging::levelPrefix()
{
    QFETCH(int, type);
    QFETCH(QString, prefix);
    // The row's name is part of the text, so a row cannot be satisfied by the line of another one.
    const QString marker = QStringLiteral("marker %1 with \"quotes\"").arg(QTest::currentDataTag());
    switch (type) {
    // Without noquote, QDebug would put the string in quotes and escape those inside it, and the
    // marker would not match.
    case QtDebugMsg: qDebug().noquote() << marker; break;
    case QtWarningMsg: qWarning().noquote() << marker; break;
    case QtCriticalMsg: qCritical().noquote() << marker; break;
    default: qInfo().noquote() << marker; break;
    }
    // Escaping is needed because the square brackets of a prefix such as "[DEBUG]: " would
    // otherwise form a character class.
    const QRegularExpression line(timeStamp + QRegularExpression::escape(prefix + marker) + QLatin1Char('$'));
    const QStringList lines = fileLines(Paths::logFilePath());
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return line.match(l).hasMatch(); }),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestLogging::timeIsUtc()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath(QStringLiteral("utc.log")));
    // The second may change while the line is written, so the stamp may equal the time before or
    // the time after: with 12:00:00 and 12:00:01 either is right.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    logger.writeLine(QStringLiteral("tick"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QString line = fileLines(dir.filePath(QStringLiteral("utc.log"))).value(0);
    // In "[12:34:56] tick" the time takes positions 1 to 8 and the rest starts at 9.
    const QString stamp = line.mid(1, 8);
    QVERIFY2(stamp == before.toString(QStringLiteral("hh:mm:ss")) || stamp == after.toString(QStringLiteral("hh:mm:ss")), qPrintable(line));
    QCOMPARE(line.mid(9), QStringLiteral("] tick"));
}

void TestLogging::loggerCreatesMissingDirectoryAndTruncates()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/session.log"));
    {
        Logger logger(path);
        QVERIFY(logger.isOpen());
        logger.writeLine(QStringLiteral("first run"));
        // Every line is on disk at once, without closing the file.
        QCOMPARE(fileLines(path).size(), 1);
    }
    {
        // The same path again, once the first logger is gone: the old line must have been dropped
        // and not added to.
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
    logger.writeLine(QStringLiteral("goes to standard output only"));
}

void TestLogging::concurrentLinesStayWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("threads.log"));
    Logger logger(path);
    const int threads = 8;
    const int perThread = 300;
    std::vector<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it; the logger is shared
        // by reference and must outlive the workers.
        workers.push_back(QThread::create([&logger, t] {
            for (int i = 0; i < perThread; ++i)
                logger.writeLine(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))));
        }));
        workers.back()->start();
    }
    // The caller owns threads made by QThread::create, and one must have finished before it is
    // deleted.
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
    const QStringList lines = fileLines(path);
    // The count, 8 * 300 = 2400, shows lost or split lines, and the pattern below shows lines
    // mixed into one another.
    QCOMPARE(lines.size(), threads * perThread);
    const QRegularExpression whole(timeStamp + QStringLiteral("thread \\d line \\d+ x{40}$"));
    for (const QString &line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
}

HB_TEST_APP_MAIN(TestLogging)
#include "tst_logging.moc"
