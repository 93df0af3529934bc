/*
 * Checks the licence window with the licences it ships and with folders of JSON files made for the
 * test. Each file becomes one list line, title, blank and version, and selecting a line puts its
 * text into the browser. The tests therefore read the list first, then move the current row and
 * compare what the browser shows. Broken files are expected to keep a line of their own instead of
 * vanishing or stopping the load.
 */
#include "dialogs/LicensesWindow.h"
#include "dialogs/MyListItem.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <unistd.h>

using Files = QMap<QString, QByteArray>;

namespace {

// Texts in display order, so that comparing the result checks content, count and sorting at once.
QStringList lines(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

} // namespace

class TestLicensesWindow : public QObject
{
    Q_OBJECT

private slots:
    void shippedLicenses();
    void escapeCloses();
    void shippedTexts_data();
    void shippedTexts();
    void licenceFiles_data();
    void licenceFiles();
    void browserDetectsRichText_data();
    void browserDetectsRichText();
};

// Uses the default constructor, which shows the shipped licences. Adding or renaming one means
// updating the list here and the rows in shippedTexts_data().
void TestLicensesWindow::shippedLicenses()
{
    LicensesWindow window;
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listWidget"));
    auto *browser = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(list && browser);

    QCOMPARE(window.objectName(), QStringLiteral("LicensesWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Licenses"));
    QVERIFY(!window.parentWidget());
    QCOMPARE(window.size(), QSize(800, 600));
    QCOMPARE(list->maximumWidth(), 300);
    QVERIFY(browser->isReadOnly());
    QVERIFY(browser->openExternalLinks());

    // Sorted by the full line, version blank included.
    QCOMPARE(lines(list), QStringList({QStringLiteral("LGPL(for this client) "),
                                       QStringLiteral("QT General License "),
                                       QStringLiteral("Silk Icons (famfamfam.com) "),
                                       QStringLiteral("Tango Icons (public domain) "),
                                       QStringLiteral("Third-party components ")}));
    // The window opens on the first licence, not on an empty pane.
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(!browser->toPlainText().isEmpty());
}

// The window is on the heap because closing it deletes it; the QPointer tells whether that has
// happened yet.
void TestLicensesWindow::escapeCloses()
{
    auto *window = new LicensesWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LicensesWindow> alive(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listWidget"));
    list->setFocus();
    // Sent to the list and not to the window, since the list has the focus in normal use and must
    // not swallow the key.
    QTest::keyClick(list, Qt::Key_Escape);
    // Either state counts as closed: hidden with the deletion still pending, or already deleted.
    QTRY_VERIFY(!alive || !alive->isVisible());
    // Cleans up if the window is still there; deleting null does nothing.
    delete alive.data();
}

// The phrases are samples from each text, some from its start and some from its end where
// possible, so a truncated or swapped text is noticed.
void TestLicensesWindow::shippedTexts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("phrases");

    QTest::addRow("client") << QStringLiteral("LGPL(for this client) ")
                            << QStringList{QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE"),
                                           QStringLiteral("Version 2.1, February 1999"),
                                           QStringLiteral("END OF TERMS AND CONDITIONS")};
    QTest::addRow("toolkit") << QStringLiteral("QT General License ")
                             << QStringList{QStringLiteral("The Qt Company"),
                                            QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE"),
                                            QStringLiteral("GNU GENERAL PUBLIC LICENSE"),
                                            QStringLiteral("Version 3, 29 June 2007")};
    QTest::addRow("icons") << QStringLiteral("Silk Icons (famfamfam.com) ")
                           << QStringList{QStringLiteral("Mark James"),
                                          QStringLiteral("Attribution 3.0 Unported"),
                                          QStringLiteral("Creative Commons may be contacted")};
    QTest::addRow("tool bar icons") << QStringLiteral("Tango Icons (public domain) ")
                                    << QStringList{QStringLiteral("Tango icon theme"),
                                                   QStringLiteral("Jakub Steiner"),
                                                   QStringLiteral("released into the Public Domain")};
    // Shown as rich text: the reader sees the names, not the markup.
    QTest::addRow("components") << QStringLiteral("Third-party components ")
                                << QStringList{QStringLiteral("QtWebKit"), QStringLiteral("X2Go Client"),
                                               QStringLiteral("Silk icon set"), QStringLiteral("Tango icon theme"),
                                               QStringLiteral("OpenSSL"),
                                               QStringLiteral("ICU"), QStringLiteral("LGPL-2.1")};
}

void TestLicensesWindow::shippedTexts()
{
    QFETCH(QString, line);
    QFETCH(QStringList, phrases);

    LicensesWindow window;
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listWidget"));
    auto *browser = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    // An exact match includes the trailing blank, which is there because these entries have an
    // empty version.
    const QList<QListWidgetItem *> found = list->findItems(line, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    // Changing the current item is what fills the browser; a mere selection without it is not what
    // the test exercises.
    list->setCurrentItem(found.first());

    const QString shown = browser->toPlainText();
    for (const QString &phrase : phrases)
        QVERIFY2(shown.contains(phrase), qPrintable(phrase));
    // Raw tags in the plain text would mean that markup was displayed literally.
    QVERIFY(!shown.contains(QLatin1String("<table")));
    QVERIFY(!shown.contains(QLatin1String("<p>")));
}

// The two expected lists run in parallel: entry n of the texts belongs to line n after sorting,
// not to the n-th file.
void TestLicensesWindow::licenceFiles_data()
{
    // Relative file path -> content; an empty content with a special name is made below.
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("expectedTexts");

    QTest::addRow("empty folder") << Files{} << QStringList{} << QStringList{};
    QTest::addRow("version after a blank")
        << Files{{QStringLiteral("a.json"), R"({"title": "Tool", "version": "2.0", "text": "T", "url": ""})"}}
        << QStringList{QStringLiteral("Tool 2.0")} << QStringList{QStringLiteral("T")};
    // By title alone "a" would come first; by the full line "a b " does.
    QTest::addRow("sorted by full line")
        << Files{{QStringLiteral("1.json"), R"({"title": "a", "version": "c", "text": "first file"})"},
                 {QStringLiteral("2.json"), R"({"title": "a b", "version": "", "text": "second file"})"}}
        << QStringList{QStringLiteral("a b "), QStringLiteral("a c")}
        << QStringList{QStringLiteral("second file"), QStringLiteral("first file")};
    // Files are found at any depth, here two folders down, and are sorted together with those at
    // the top.
    QTest::addRow("sub-folders")
        << Files{{QStringLiteral("x/y/deep.json"), R"({"title": "Deep", "text": "D"})"},
                 {QStringLiteral("top.json"), R"({"title": "Top", "text": "U"})"}}
        << QStringList{QStringLiteral("Deep "), QStringLiteral("Top ")}
        << QStringList{QStringLiteral("D"), QStringLiteral("U")};
    // Title and version both come out empty, so only the blank between them remains as the line.
    // The following rows reach the same " " by other ways of being unusable.
    QTest::addRow("not JSON") << Files{{QStringLiteral("bad.json"), "this is { not json"}}
                              << QStringList{QStringLiteral(" ")} << QStringList{QString()};
    QTest::addRow("not an object") << Files{{QStringLiteral("list.json"), R"(["title", "text"])"}}
                                   << QStringList{QStringLiteral(" ")} << QStringList{QString()};
    // Valid JSON with the right names but the wrong types: a number is not converted to "5", it
    // counts as empty.
    QTest::addRow("members not strings")
        << Files{{QStringLiteral("odd.json"), R"({"title": 5, "text": ["x"], "version": true})"}}
        << QStringList{QStringLiteral(" ")} << QStringList{QString()};
    QTest::addRow("empty file") << Files{{QStringLiteral("empty.json"), QByteArray()}}
                                << QStringList{QStringLiteral(" ")} << QStringList{QString()};
    // One file that cannot be opened must not keep the next from loading. Its line " " sorts
    // before "Fine " because a blank precedes letters.
    QTest::addRow("unreadable file")
        << Files{{QStringLiteral("<unreadable>"), R"({"title": "Hidden", "text": "H"})"},
                 {QStringLiteral("fine.json"), R"({"title": "Fine", "text": "F"})"}}
        << QStringList{QStringLiteral(" "), QStringLiteral("Fine ")}
        << QStringList{QString(), QStringLiteral("F")};
    QTest::addRow("read error") << Files{{QStringLiteral("<read error>"), QByteArray()}}
                                << QStringList{QStringLiteral(" ")} << QStringList{QString()};
}

// Builds the folder from the row first and only then creates the window, which has its list filled
// as soon as it is constructed.
void TestLicensesWindow::licenceFiles()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedTexts);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key() == QLatin1String("<read error>")) {
            // Opens fine, fails on the first read.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), root.filePath(QStringLiteral("mem.json"))));
            // The link is complete as it stands; writing content through it would touch the
            // process's own memory.
            continue;
        }
        const bool unreadable = it.key() == QLatin1String("<unreadable>");
        // Permission bits do not stop root, so the file would load and the expected empty line
        // would be wrong.
        if (unreadable && geteuid() == 0)
            QSKIP("root reads every file");
        const QString path = root.filePath(unreadable ? QStringLiteral("locked.json") : it.key());
        // Creates the parent folders only, for example x/y for "x/y/deep.json"; QFile does not
        // create missing directories itself.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
        file.close();
        // Removed only after writing, since opening the file for writing needs the permission.
        if (unreadable)
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
    }

    LicensesWindow window(nullptr, root.path());
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listWidget"));
    auto *browser = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QCOMPARE(lines(list), expectedLines);
    QCOMPARE(window.size(), QSize(800, 600));
    for (int row = 0; row < list->count(); ++row) {
        // The cast is needed to reach the licence text: the member text of MyListItem is separate
        // from QListWidgetItem::text(), which returns the line in the list. Null would mean an
        // item of another type.
        auto *item = dynamic_cast<MyListItem *>(list->item(row));
        QVERIFY(item);
        QCOMPARE(item->text, expectedTexts.at(row));
        // Visiting each row shows that the browser follows the current row, including going from a
        // filled text to an empty one or back.
        list->setCurrentRow(row);
        QCOMPARE(browser->toPlainText(), expectedTexts.at(row));
    }
}

// The last row is the delicate one: an address in angle brackets and a lone "<" look like markup
// but must stay, and so must the line break.
void TestLicensesWindow::browserDetectsRichText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::addRow("html") << QStringLiteral("<html><body><p>one <b>two</b></p></body></html>")
                          << QStringLiteral("one two");
    QTest::addRow("leading tag") << QStringLiteral("<b>bold</b> text") << QStringLiteral("bold text");
    QTest::addRow("plain with angle brackets") << QStringLiteral("Copyright <https://fsf.org/>\na < b")
                                               << QStringLiteral("Copyright <https://fsf.org/>\na < b");
}

void TestLicensesWindow::browserDetectsRichText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("l.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Built with QJsonDocument so that quotes and line breaks in the text are escaped; pasted into
    // a literal, the "\n" of the last row would make the JSON invalid.
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("L")},
                                         {QStringLiteral("text"), text}})
                   .toJson());
    file.close();

    LicensesWindow window(nullptr, root.path());
    auto *list = window.findChild<QListWidget *>(QStringLiteral("listWidget"));
    auto *browser = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    list->setCurrentRow(0);
    // toPlainText() drops markup that was interpreted, so "<b>bold</b> text" reads "bold text";
    // had it been taken as plain text, the tags would still be there.
    QCOMPARE(browser->toPlainText(), shown);
}

QTEST_MAIN(TestLicensesWindow)
#include "tst_licenseswindow.moc"
