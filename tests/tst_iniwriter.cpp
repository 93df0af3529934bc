/*
 * Checks IniWriter by comparison: one list of keys and values goes through QSettings into a
 * temporary file and through the writer into memory, and the two results are compared byte for
 * byte. A second test pins down which variant types the writer accepts. QtTest pairs a function
 * with the one of the same name ending in _data, which fills the table of rows it runs over, so a
 * new case is normally one more row.
 */
#include "sessions/IniWriter.h"
#include "support/CoreTestMain.h"
#include "support/FileContents.h"

#include <QDateTime>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Values = QList<QPair<QString, QVariant>>;

// Reads up to the terminating null, so texts with a null character inside are built with
// QString::fromLatin1 and an explicit length instead.
QString text(const char16_t *utf16)
{
    return QString::fromUtf16(utf16);
}

} // namespace

// Lets a QVariant hold the list, which addColumn and QFETCH need. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(Values)

// The writer against QSettings itself: the same values set in the same order must give the
// same bytes as QSettings writes without a codec.
class TestIniWriter : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQSettings_data();
    void sameBytesAsQSettings();
    void canWrite_data();
    void canWrite();
};

void TestIniWriter::sameBytesAsQSettings_data()
{
    QTest::addColumn<Values>("values");

    // QSettings writes keys without a section under [General], so a section really called General,
    // in whatever case, must come out under another heading or the two would mix.
    QTest::addRow("sections, General and general")
        << Values{{"zeta/a", "1"}, {"top", "t"}, {"General/x", "g"}, {"Alpha/b", "2"}, {"alpha/c", "3"},
               {"GENERAL/y", "G"}, {"aTop", "u"}, {"B b/k", "v"}, {"B/k", "w"}};
    // The first slash ends the section name and later ones belong to the key. Here a/b is both a
    // key and the start of a/b/c.
    QTest::addRow("nested keys") << Values{{"a/b/c", "1"}, {"a/b/d", "2"}, {"a/x", "3"}, {"a/b", "4"}, {"q/r/s/t", "5"}};
    QTest::addRow("key characters")
        << Values{{"s/with blank", "1"}, {"s/per%cent", "2"}, {text(u"s/B\u00fcro"), "3"}, {text(u"s/\u65e5\u672c"), "4"},
               {"s/a=b", "5"}, {"s/semi;colon", "6"}, {"sec tion/k", "7"}, {text(u"Sec\u00e9/k"), "8"},
               {"s/under_score-dash.dot", "9"}, {"s/tab\tand\"quote", "10"}, {text(u"s/\U0001F600"), "11"}};
    // QSettings drops leading, trailing and doubled slashes from keys: "double//slash/" is stored
    // as double/slash and "//top" as top.
    QTest::addRow("unnormalised keys") << Values{{"/lead/slash", "1"}, {"double//slash/", "2"}, {"//top", "3"}};
    QTest::addRow("blanks at the ends")
        << Values{{"a", " lead"}, {"b", "trail "}, {"c", " both "}, {"d", "in side"}, {"e", "\ttab"}, {"f", "tab\t"},
               {"g", " "}};
    QTest::addRow("separators and escapes")
        << Values{{"a", "x;y"}, {"b", "x,y"}, {"c", "x=y"}, {"d", "quote\"d"}, {"e", "back\\slash"}, {"f", "\""},
               {"g", "C:\\dir\\file"}, {"h", "a\\nb"}};
    // The explicit lengths keep the null characters: "nul\0after" is 3 + 1 + 5 = 9 characters, and
    // without the 9 the string would stop after "nul".
    QTest::addRow("control characters")
        << Values{{"a", QString::fromLatin1("\x01")}, {"b", "bell\a"}, {"c", "\b\f\n\r\t\v"}, {"d", QString::fromLatin1("\x1f.")},
               {"e", QString::fromLatin1("\x7f")}, {"f", QString::fromLatin1("nul\0after", 9)},
               {"g", QString::fromLatin1("\0", 1)}, {"h", QString::fromLatin1("line\r\nend")}};
    QTest::addRow("non-ASCII")
        << Values{{"a", text(u"B\u00fcro")}, {"b", text(u"\u00ff")}, {"c", text(u"\u20ac 5")}, {"d", text(u"\U0001F600!")},
               {"e", text(u"\u00a0")}, {"f", text(u"\u65e5\u672c\u8a9e")}};
    QTest::addRow("hex digit after an escape")
        << Values{{"a", text(u"\u00e9a")}, {"b", text(u"\u00e9abc9z")}, {"c", QString::fromLatin1("\x01" "F")},
               {"d", text(u"\u00e9 a")}, {"e", text(u"\u00e9g")}, {"f", QString::fromLatin1("\0" "1", 2)},
               {"g", text(u"\u00e9\u00e9f")}, {"h", "\nf"}};
    QTest::addRow("empty values") << Values{{"a", ""}, {"b", QString()}, {"s/c", ""}};
    // A leading @ marks the typed forms of QSettings, such as @Invalid(), so a string that starts
    // with one is written with a second: "@foo" becomes "@@foo", while "a@b" stays.
    QTest::addRow("at signs")
        << Values{{"a", "@foo"}, {"b", "@@bar"}, {"c", "@Invalid()"}, {"d", "a@b"}, {"e", "@"}, {"f", "@Size(1 2)"},
               {"g", QString::fromLatin1("@nul\0", 5)}};
    // Commas separate the elements, so "a, b" has to remain one element. Empty and one-element
    // lists are cases of their own, as no separator shows that they are lists.
    QTest::addRow("lists")
        << Values{{"a", QStringList{"a", "b"}}, {"b", QStringList{"a, b", "c;d"}}, {"c", QStringList{" x ", "@y", "@@z"}},
               {"d", QStringList{"only"}}, {"e", QStringList{}}, {"f", QStringList{"", ""}},
               {"g", QStringList{text(u"\u00e9a"), "\"q\""}}, {"h", QStringList{""}}};
    // The long value is -(2^53 + 1), which a double cannot hold exactly, and the ulong value is
    // 2^64 - 1, beyond the signed range. A detour through either type would change the digits.
    QTest::addRow("scalars")
        << Values{{"invalid", QVariant()}, {"int", -5}, {"uint", 7u}, {"long", Q_INT64_C(-9007199254740993)},
               {"ulong", Q_UINT64_C(18446744073709551615)}, {"true", true}, {"false", false}, {"double", 1.5},
               {"fraction", 0.1}, {"big", 1e300}};
    // b/x is set to 1 first and to 7 last, so one entry with 7 must remain. Sections and keys come
    // out of alphabetical order to show any difference in sorting.
    QTest::addRow("set order and a key set twice")
        << Values{{"b/x", "1"}, {"a/y", "2"}, {"b/a", "3"}, {"top2", "4"}, {"a/a", "5"}, {"top1", "6"}, {"b/x", "7"}};
    const QString keyPath = QStringLiteral("/home/a,b/\"q\" x/;s/session.key");
    QTest::addRow("session with an odd key path")
        << Values{{"lab/command", "RDP"}, {"lab/key", keyPath}, {"lab/sshproxykeyfile", keyPath}, {"lab/width", 1264},
               {"lab/height", 945u}, {"lab/layout", "de-ch"}, {"lab/type", "pc105/ch"}, {"lab/name", text(u"B\u00fcro 1")},
               {"lab/export", QStringList{"/home/u/a", "/home/u/b"}}};
}

void TestIniWriter::sameBytesAsQSettings()
{
    QFETCH(Values, values);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reference = dir.filePath(QStringLiteral("reference.ini"));
    {
        // QSettings writes the file at the latest in its destructor, so this inner block must end
        // before the file is read back.
        QSettings settings(reference, QSettings::IniFormat);
        for (const auto &value : values)
            settings.setValue(value.first, value.second);
    }
    IniWriter writer;
    for (const auto &value : values) {
        // A row with a type the writer refuses fails here with its key, before the less telling
        // comparison of bytes.
        QVERIFY2(IniWriter::canWrite(value.second), qPrintable(value.first));
        writer.setValue(value.first, value.second);
    }
    QCOMPARE(writer.text(), readBytes(reference));
}

void TestIniWriter::canWrite_data()
{
    // The accepted types are among those the byte comparison covers. The refused ones are values
    // that QSettings stores in typed @ forms; a list with a size in it is refused although its
    // other element is a string.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");

    QTest::addRow("string") << QVariant(QStringLiteral("x")) << true;
    QTest::addRow("string list") << QVariant(QStringList{"x"}) << true;
    QTest::addRow("invalid") << QVariant() << true;
    QTest::addRow("int") << QVariant(1) << true;
    QTest::addRow("unsigned") << QVariant(1u) << true;
    QTest::addRow("64 bits") << QVariant(Q_INT64_C(1)) << true;
    QTest::addRow("size") << QVariant(QSize(1, 2)) << false;
    QTest::addRow("rect") << QVariant(QRect(1, 2, 3, 4)) << false;
    QTest::addRow("byte array") << QVariant(QByteArray("x")) << false;
    QTest::addRow("variant list") << QVariant(QVariantList{QSize(1, 2), QStringLiteral("x")}) << false;
    QTest::addRow("date and time") << QVariant(QDateTime::fromMSecsSinceEpoch(0)) << false;
}

void TestIniWriter::canWrite()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    QCOMPARE(IniWriter::canWrite(value), expected);
}

HB_TEST_CORE_MAIN(TestIniWriter)
#include "tst_iniwriter.moc"
