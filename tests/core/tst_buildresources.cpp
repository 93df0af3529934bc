/*
 * Checks the readers for build information, version bytes and line lists, first on made-up input
 * and then on the resources compiled into the program. Build information is one line of four
 * fields separated by semicolons, and it is taken whole or replaced by defaults. Text cases go
 * through writeTemp(), byte cases straight into the functions. The compiled-in tests fix real
 * contents, so changing those resources means changing the expectations here.
 */
#include "core/BuildInfo.h"
#include "core/TextResources.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestBuildResources : public QObject
{
    Q_OBJECT

private slots:
    void buildInfo_data();
    void buildInfo();
    void buildInfoMissingFile();
    void compiledInBuildInfoIsWellFormed();
    void version_data();
    void version();
    void compiledInVersion();
    void upToFirstNul_data();
    void upToFirstNul();
    void readLinesKeepsEverythingButLineEnds();
    void readLinesMissingFile();
    void compiledInLists();

private:
    QString writeTemp(const QByteArray &content);
    QTemporaryDir dir;
    // Numbers the files, so every call of writeTemp() gets a fresh name in the shared directory.
    int counter = 0;
};

// Returns the path after the local file object has closed, so the reader sees the complete
// content. If the file cannot be opened the path is empty.
QString TestBuildResources::writeTemp(const QByteArray &content)
{
    const QString path = dir.filePath(QString::number(++counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

void TestBuildResources::buildInfo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<uint>("timestamp");
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("author");

    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // The seconds and the date name the same moment, 13:43:26 UTC, but the reader does not compare
    // them: a later row pairs 1 with "d".
    QTest::addRow("four fields") << QByteArray("0123456789abcdef0123456789abcdef01234567;1494855806;Mon, 15 May 2017 15:43:26 +0200;Jane Doe")
                                 << hash << 1494855806u << QStringLiteral("Mon, 15 May 2017 15:43:26 +0200") << QStringLiteral("Jane Doe");
    // An empty field still counts, so this line has its four fields.
    QTest::addRow("empty date accepted") << QByteArray("abc;5;;me") << QStringLiteral("abc") << 5u << QString() << QStringLiteral("me");
    QTest::addRow("fields not trimmed") << QByteArray(" abc ;7; d ; me ") << QStringLiteral(" abc ") << 7u << QStringLiteral(" d ") << QStringLiteral(" me ");
    // The bytes C3 BC must come out as one letter, which shows that the file is decoded as UTF-8.
    QTest::addRow("utf-8 author") << QByteArray("h;1;d;J\xc3\xbcrgen") << QStringLiteral("h") << 1u << QStringLiteral("d") << QString::fromUtf8("J\xc3\xbcrgen");

    // One bad field discards the good ones too: "abc;5x;date;me" keeps neither its hash nor its
    // author.
    const QString invalid = QStringLiteral("INVALID");
    const QString unknown = QStringLiteral("unknown");
    QTest::addRow("three fields") << QByteArray("abc;5;date") << invalid << 0u << QString() << unknown;
    QTest::addRow("five fields") << QByteArray("abc;5;date;me;more") << invalid << 0u << QString() << unknown;
    QTest::addRow("non-numeric seconds") << QByteArray("abc;5x;date;me") << invalid << 0u << QString() << unknown;
    // The number is unsigned; a negative one is refused and does not wrap to a huge value.
    QTest::addRow("negative seconds") << QByteArray("abc;-5;date;me") << invalid << 0u << QString() << unknown;
    QTest::addRow("empty") << QByteArray() << invalid << 0u << QString() << unknown;
}

void TestBuildResources::buildInfo()
{
    QFETCH(QByteArray, content);
    const BuildInfo info = readBuildInfo(writeTemp(content));
    QTEST(info.hash, "hash");
    // The cast matches the column's type, which QTEST needs to be identical.
    QTEST(uint(info.timestamp), "timestamp");
    QTEST(info.dateText, "dateText");
    QTEST(info.author, "author");
}

// A missing file gives the same defaults as a malformed one, so callers need no separate error
// path.
void TestBuildResources::buildInfoMissingFile()
{
    const BuildInfo info = readBuildInfo(dir.filePath(QStringLiteral("missing")));
    QCOMPARE(info.hash, QStringLiteral("INVALID"));
    QCOMPARE(info.timestamp, 0u);
    QVERIFY(info.dateText.isEmpty());
    QCOMPARE(info.author, QStringLiteral("unknown"));
}

void TestBuildResources::compiledInBuildInfoIsWellFormed()
{
    // Built from a git checkout the hash is the commit; outside one it is the default.
    const BuildInfo info = readBuildInfo(QStringLiteral(":Build/build.txt"));
    // Goes by the hash that was read, so the test passes for both kinds of build; the default hash
    // must come with the default time.
    if (info.hash == QLatin1String("INVALID"))
        QCOMPARE(info.timestamp, 0u);
    else
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(info.hash).hasMatch(), qPrintable(info.hash));
}

void TestBuildResources::version_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addRow("crlf") << QByteArray("1.1.8\r\n") << QStringLiteral("1.1.8");
    QTest::addRow("plain") << QByteArray("2.0") << QStringLiteral("2.0");
    // Blanks at both ends go, and so does the line feed in the middle, which joins "1.1" and ".9".
    QTest::addRow("blanks and inner line feed") << QByteArray("  1.1\n.9 \n") << QStringLiteral("1.1.9");
    // The length is spelled out because a plain string would end at the NUL: 5 characters, the NUL
    // and 7 more make 13.
    QTest::addRow("stops at zero byte") << QByteArray("1.2.3\0garbage", 13) << QStringLiteral("1.2.3");
}

void TestBuildResources::version()
{
    QFETCH(QByteArray, bytes);
    QTEST(versionFromBytes(bytes), "expected");
}

void TestBuildResources::compiledInVersion()
{
    QFile file(QStringLiteral(":/Build/version"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // The resource must still end in a carriage return and a line feed, so the comparison below
    // proves that they are removed.
    QVERIFY(raw.endsWith("\r\n"));
    QCOMPARE(versionFromBytes(raw), QStringLiteral("1.1.8"));
}

void TestBuildResources::upToFirstNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("no NUL") << QByteArray("1.1.8\n") << QByteArray("1.1.8\n");
    // Three characters, the NUL and two more make 6; the result stops before the NUL and does not
    // include it.
    QTest::addRow("NUL inside") << QByteArray("1.1\0.8", 6) << QByteArray("1.1");
    QTest::addRow("NUL first") << QByteArray("\0abc", 4) << QByteArray();
    QTest::addRow("only the first NUL counts") << QByteArray("a\0b\0c", 5) << QByteArray("a");
    QTest::addRow("empty") << QByteArray() << QByteArray();
}

void TestBuildResources::upToFirstNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // The leading colons reach the free function, which this slot of the same name would otherwise
    // hide.
    QCOMPARE(::upToFirstNul(bytes), expected);
}

// A line feed ends a line with or without a carriage return before it, while a carriage return
// inside a line stays. Empty lines, outer blanks and the repeated "first" are kept, and "last"
// counts without a line end, which makes seven lines.
void TestBuildResources::readLinesKeepsEverythingButLineEnds()
{
    const QString path = writeTemp("first\r\n\r\n  spaced  \r\nlf only\nfirst\r\ncarriage\rreturn\r\nlast");
    QCOMPARE(readLines(path), (QStringList{"first", "", "  spaced  ", "lf only", "first", "carriage\rreturn", "last"}));
}

void TestBuildResources::readLinesMissingFile()
{
    // A missing file yields no lines at all, not a single empty one.
    QVERIFY(readLines(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

void TestBuildResources::compiledInLists()
{
    // The order and the second ".pdf" are part of the expectation, as readLines() does not remove
    // duplicates.
    QCOMPARE(readLines(QStringLiteral(":/Configuration/blacklisted_extensions.txt")),
             (QStringList{".pdf", ".txt", ".jpg", ".jpeg", ".png", ".doc", ".docx", ".gif", ".pdf", ".zip", ".rar"}));
    // Checked for two entries, so others can be added to the list without touching this test.
    const QStringList whitelist = readLines(QStringLiteral(":/Configuration/whitelist.txt"));
    QVERIFY(whitelist.contains(QStringLiteral("about:blank")));
    QVERIFY(whitelist.contains(QStringLiteral("localhost")));
}

QTEST_GUILESS_MAIN(TestBuildResources)
#include "tst_buildresources.moc"
