/*
 * Compares PlainIniReader with QSettings on the same text. The reader returns true with the
 * values, or false to leave a text to QSettings. A table fixes which texts belong to which kind,
 * and a second test puts together random ones. Wherever the reader says true, the text is also
 * written to a new file, read through QSettings, and both maps are turned into strings and
 * compared.
 */
#include "sessions/PlainIniReader.h"
#include "support/CoreTestMain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Values = QMap<QString, QVariant>;

// What QSettings reads from the same text (with the UTF-8 codec, as sessions read it); a new
// file each time, since QSettings keeps what it read of a path.
bool settingsRead(const QString &path, const QByteArray &text, Values &values)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    // Closing writes out what is still buffered; QSettings opens the path by itself and would
    // otherwise see an incomplete file.
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    // The codec has to be set before the first key is read, or non-ASCII text would be decoded
    // differently.
    settings.setIniCodec("UTF-8");
    // A text that QSettings reports as faulty counts as a failure, so the reader must not accept
    // it either.
    if (settings.status() != QSettings::NoError)
        return false;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return true;
}

// Gives entries such as a/k=QString:v in the sorted order of the map. The type name is included so
// that a string and a list do not pass as equal.
QString describe(const Values &values)
{
    QStringList lines;
    for (auto it = values.begin(); it != values.end(); ++it)
        lines << it.key() + QLatin1Char('=') + it.value().typeName() + QLatin1Char(':') + it.value().toString();
    return lines.join(QLatin1String(" | "));
}

} // namespace

// The reader against QSettings itself: whatever text the reader takes, it must give exactly
// the values that QSettings reads from it.
class TestPlainIniReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void readsWhatTheSettingsLibraryReads_data();
    void readsWhatTheSettingsLibraryReads();
    void randomTextIsReadAsTheSettingsLibraryReadsItOrLeftToIt();

private:
    // Counts up before use, giving c1.ini, c2.ini and so on, so no path is used twice within a
    // run.
    QString nextPath() { return dir.filePath(QStringLiteral("c%1.ini").arg(++files)); }

    QTemporaryDir dir;
    int files = 0;
};

void TestPlainIniReader::readsWhatTheSettingsLibraryReads_data()
{
    QTest::addColumn<QByteArray>("text");
    // True means the reader must take the text itself, false that it must refuse it. Refusing a
    // plain text is therefore a failure too, even though QSettings could still read it.
    QTest::addColumn<bool>("plain");

    QTest::addRow("session") << QByteArray("[lab]\nname=Lab\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\n"
                                           "key=%SESSION_KEY%\nhost=user@server.example\n")
                             << true;
    // Inside a comment, quotes, backslashes and non-ASCII bytes do no harm; the same characters in
    // a value make the reader refuse, as the rows further down show.
    QTest::addRow("keys before the first section, comments, blank lines")
        << QByteArray("top=1\n\n; a comment, with \"quotes\" and \\ and \xc3\xa9\n  ;indented\n[a]\nb=2\n") << true;
    // Blanks around the key and the value are dropped but those inside stay: "  k1 = v 1 \t" gives
    // the key k1 and the value "v 1".
    QTest::addRow("blanks around keys and values, empty values")
        << QByteArray("[a]\n  k1 = v 1 \t\nk2=\nk3 =\t\n\tk4=x\n") << true;
    // Expected are a/k=3, a/j=4 and b/k=2: the second [a] continues the first one and replaces its
    // k.
    QTest::addRow("later value wins, sections come back")
        << QByteArray("[a]\nk=1\n[b]\nk=2\n[a]\nk=3\nj=4\n") << true;
    // The first equals sign divides the line, so k=x=y has the value x=y.
    QTest::addRow("equals, brackets, slashes and at signs inside values")
        << QByteArray("[a]\nk=x=y\nl=[z]\nm=/p/q\nn=a@b\no=100%\n") << true;
    QTest::addRow("no line end at the end") << QByteArray("[a]\nk=v") << true;
    QTest::addRow("empty") << QByteArray() << true;

    QTest::addRow("quotes") << QByteArray("[a]\nk=\"x\"\n") << false;
    QTest::addRow("escapes") << QByteArray("[a]\nk=C:\\\\x\n") << false;
    QTest::addRow("list") << QByteArray("[a]\nk=x, y\n") << false;
    // QSettings turns this into a QSize and not a string. The @ matters at the start of a value;
    // a@b in the rows above is plain.
    QTest::addRow("binary form") << QByteArray("[a]\nk=@Size(1 2)\n") << false;
    QTest::addRow("semicolon inside a line") << QByteArray("[a]\nk=x;y\n") << false;
    QTest::addRow("carriage returns") << QByteArray("[a]\r\nk=v\r\n") << false;
    QTest::addRow("carriage return in a comment") << QByteArray(";c\rk=v\n") << false;
    QTest::addRow("non-ASCII value") << QByteArray("[a]\nk=B\xc3\xbcro\n") << false;
    QTest::addRow("escaped key") << QByteArray("[a]\nper%25cent=1\n") << false;
    QTest::addRow("key with a slash") << QByteArray("[a]\nb/c=1\n") << false;
    QTest::addRow("section with a blank") << QByteArray("[a b]\nk=1\n") << false;
    // QSettings reads keys of this section as keys without a section, so k must not become
    // General/k.
    QTest::addRow("General section") << QByteArray("[General]\nk=1\n") << false;
    // In this format a comment starts with a semicolon, so the # line is an entry without a value.
    QTest::addRow("line without equals sign") << QByteArray("[a]\n# not a comment\n") << false;
}

void TestPlainIniReader::readsWhatTheSettingsLibraryReads()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, plain);

    Values read;
    QCOMPARE(PlainIniReader::read(text, read), plain);
    // For a refused text the result is all there is to check; what the map holds then does not
    // matter.
    if (!plain)
        return;
    Values expected;
    QVERIFY(settingsRead(nextPath(), text, expected));
    QCOMPARE(describe(read), describe(expected));
}

void TestPlainIniReader::randomTextIsReadAsTheSettingsLibraryReadsItOrLeftToIt()
{
    // Configurations of the usual shape, with now and then a piece that the INI form gives a
    // meaning to; the reader must either leave a text to QSettings or read the same values.
    static const char *const plainPieces[] = {"a", "B", "k", "1", ".", "-", "_", "x"};
    static const char *const otherPieces[] = {"[", "]", "=", " ", "\t", ";", ",", "\"", "\\", "@", "%", "/", "\r",
        "#", "general", "Size(1 2)", "\xc3\xa9", "\n", "%SESSION_KEY%"};
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    QRandomGenerator random(20261217);
    // The argument is the chance in per cent of a special piece: with 3, the numbers 0, 1 and 2
    // out of 0 to 99 choose one.
    const auto piece = [&random](int otherPercent) -> const char * {
        if (int(random.bounded(100)) < otherPercent)
            return otherPieces[random.bounded(int(sizeof otherPieces / sizeof *otherPieces))];
        return plainPieces[random.bounded(int(sizeof plainPieces / sizeof *plainPieces))];
    };
    const auto word = [&random, &piece](int otherPercent) {
        QByteArray text;
        // The upper bound is exclusive, so a word has 0 to 4 pieces. Empty section names, keys and
        // values come up as well.
        const int length = random.bounded(0, 5);
        for (int i = 0; i < length; ++i)
            text += piece(otherPercent);
        return text;
    };
    // Counts the texts the reader took. A reader that refused everything would pass the
    // comparisons below, so more than 300 of the 3000 must be counted here.
    int plainTexts = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        const int lines = random.bounded(1, 8);
        for (int line = 0; line < lines; ++line) {
            // Half of the lines, numbers 3 to 5, have the form key=value; sections, comments and
            // loose words get a sixth each.
            switch (random.bounded(6)) {
            case 0: text += '[' + word(3) + ']'; break;
            case 1: text += ';' + word(20); break;
            case 2: text += word(20); break;
            default: text += word(3) + word(2) + '=' + word(5) + word(5); break;
            }
            // About one line in twenty gets no line end, so the next one runs on behind it: "[a]"
            // and "k=1" become "[a]k=1".
            if (random.bounded(20) != 0)
                text += '\n';
        }
        Values read;
        if (!PlainIniReader::read(text, read))
            continue;
        ++plainTexts;
        Values expected;
        // Percent-encoding makes control characters and non-ASCII bytes visible in the failure
        // message.
        QVERIFY2(settingsRead(nextPath(), text, expected), text.toPercentEncoding().constData());
        QVERIFY2(describe(read) == describe(expected),
            qPrintable(QString::fromLatin1(text.toPercentEncoding()) + QLatin1String(": ") + describe(read)
                + QLatin1String(" instead of ") + describe(expected)));
    }
    // Most of the texts must have been read here, not all left to QSettings.
    QVERIFY2(plainTexts > 300, qPrintable(QString::number(plainTexts)));
}

HB_TEST_CORE_MAIN(TestPlainIniReader)
#include "tst_plaininireader.moc"
