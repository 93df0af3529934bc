/*
 * Checks what the user is told when the system cannot open an address or a file. Each test makes a
 * temporary folder the whole PATH and either puts a small xdg-open script there, with a chosen
 * exit code, or leaves it empty. The script runs as a separate process, so the tests poll both its
 * log file and the notice bar. PATH and the installed opener apply to the whole process and are
 * put back after every row.
 */
#include "browser/HbMainWindow.h"
#include "browser/HbNoticeBar.h"
#include "browser/HbWebView.h"
#include "browser/SystemOpener.h"
#include "core/BrandProfile.h"
#include "support/GuiTestMain.h"
#include "support/SystemUrlRecorder.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// A stand-in for the system's opener, first on PATH: notes what it was given in a file
// beside it and ends with exitCode.
void writeOpener(const QString &folder, int exitCode)
{
    QFile script(folder + QStringLiteral("/xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Appends, so each opening adds a line. PATH holds only this folder, so the script manages
    // with /bin/sh by its full path and the shell's own printf.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1/opened'\nexit %2\n")
                     .arg(folder)
                     .arg(exitCode)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Returns one entry per opening, oldest first. Until the script has run there is no file, and the
// list is empty, so callers can poll.
QStringList openedBy(const QString &folder)
{
    QFile log(folder + QStringLiteral("/opened"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// isVisibleTo() asks whether the button would show if the bar did, so hidden buttons are passed
// over whether or not the window is on screen.
QPushButton *buttonOf(HbNoticeBar *bar, const QString &text)
{
    for (QPushButton *button : bar->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(bar))
            return button;
    }
    return nullptr;
}
} // namespace

// Whatever the system is asked to open and cannot: the opener missing, or ending with a failure.
class TestSystemOpener : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failureIsTold_data();
    void failureIsTold();
    void openedAddressLeavesNoLine();
    void helpThatCannotOpenIsTold();

private:
    std::unique_ptr<QTemporaryDir> bin;
    QByteArray oldPath;
    std::unique_ptr<HbWebView> view;
};

void TestSystemOpener::init()
{
    bin = std::make_unique<QTemporaryDir>();
    oldPath = qgetenv("PATH");
    // Only the test's own opener, or none at all: nothing reaches a real browser.
    qputenv("PATH", QFile::encodeName(bin->path()));
    SystemOpener::install();
    view = std::make_unique<HbWebView>(nullptr, nullptr, nullptr);
    view->resize(700, 400);
    view->show();
}

// Undoes init() in reverse: PATH is restored before the folder it points to is deleted.
void TestSystemOpener::cleanup()
{
    view.reset();
    SystemOpener::uninstall();
    qputenv("PATH", oldPath);
    bin.reset();
}

void TestSystemOpener::failureIsTold_data()
{
    QTest::addColumn<int>("exitCode"); // -1: no opener at all
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("action");

    QTest::addRow("opener finds no application for an address") << 3 << false << "Copy address";
    QTest::addRow("opener fails for an address") << 4 << false << "Copy address";
    QTest::addRow("no opener for an address") << -1 << false << "Copy address";
    QTest::addRow("opener finds no application for a file") << 3 << true << "Show folder";
    QTest::addRow("no opener for a file") << -1 << true << "Show folder";
}

void TestSystemOpener::failureIsTold()
{
    QFETCH(int, exitCode);
    QFETCH(bool, file);
    QFETCH(QString, action);

    // With -1 nothing is written, so the only folder on PATH has no xdg-open in it.
    if (exitCode >= 0)
        writeOpener(bin->path(), exitCode);
    QTemporaryDir downloads;
    // The space in the name shows that the path reaches the opener as a single argument,
    // unescaped.
    const QString guide = downloads.filePath(QStringLiteral("lab guide.pdf"));
    QFile pdf(guide);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    const QUrl url
        = file ? QUrl::fromLocalFile(guide) : QUrl(QStringLiteral("https://manuals.example.org/guide?page=2"));

    // Returns true even in rows where opening fails. The failure turns up later, as a line in the
    // notice bar.
    QVERIFY(SystemOpener::open(url, view.get()));
    HbNoticeBar *bar = HbNoticeBar::of(view.get());
    const QString named = file ? QDir::toNativeSeparators(guide) : url.toDisplayString();
    QTRY_COMPARE(bar->texts(), QStringList{ "The system could not open " + named + "." });
    QVERIFY(bar->isVisible());
    if (exitCode >= 0)
        QCOMPARE(openedBy(bin->path()), QStringList{ file ? guide : url.toString() });

    QPushButton *button = nullptr;
    QTRY_VERIFY((button = buttonOf(bar, action)));
    // Emptied first, so text left from an earlier row cannot pass for a copied address.
    QGuiApplication::clipboard()->clear();
    button->click();
    if (file) {
        // The folder goes to the same opener, which fails again and says so.
        QTRY_COMPARE(bar->texts().size(), 2);
        QCOMPARE(bar->texts().last(), "The system could not open " + QDir::toNativeSeparators(downloads.path()) + ".");
        QTRY_VERIFY(buttonOf(bar, QStringLiteral("Copy path")));
    } else {
        QCOMPARE(QGuiApplication::clipboard()->text(), url.toString());
    }
}

void TestSystemOpener::openedAddressLeavesNoLine()
{
    writeOpener(bin->path(), 0);
    const QUrl url(QStringLiteral("https://manuals.example.org/"));
    QVERIFY(SystemOpener::open(url, view.get()));
    QTRY_COMPARE(openedBy(bin->path()), QStringList{ url.toString() });
    // The opener has ended once it wrote; its end is handled in the next turns of the loop.
    QTest::qWait(0);
    // findChild() only looks and creates nothing, so this shows that a successful opening made no
    // bar at all.
    QVERIFY(!view->findChild<HbNoticeBar *>());
}

void TestSystemOpener::helpThatCannotOpenIsTold()
{
    writeOpener(bin->path(), 3);
    TestClientContext::instance()->config.whitelist = QStringList{ QStringLiteral("127.0.0.1") };
    // The start page goes to the system too; the recorder takes it, the opener gets Help.
    SystemUrlRecorder startPage(QStringList{ QStringLiteral("http"), QStringLiteral("https") });
    HbMainWindow window;
    // The start page has to reach the recorder before http is handed to the opener in the next
    // step. Otherwise it would land in the opener's log beside Help.
    QTRY_VERIFY(!startPage.urls().isEmpty());
    SystemOpener::install(QStringList{ QStringLiteral("http") });
    window.show();
    window.findChild<QAction *>(QStringLiteral("actionHelp"))->trigger();
    HbNoticeBar *bar = nullptr;
    const QString help = QStringLiteral("http://help.") + BrandProfile::organizationDomain;
    // The bar may not exist until the failure is reported, so the search is repeated and the
    // pointer set inside the condition.
    QTRY_VERIFY((bar = window.findChild<HbNoticeBar *>()));
    QTRY_COMPARE(bar->texts(), QStringList{ "The system could not open " + QUrl(help).toDisplayString() + "." });
    QTRY_VERIFY(buttonOf(bar, QStringLiteral("Copy address")));
    // Exactly one entry: Help reached the opener and the start page did not.
    QCOMPARE(openedBy(bin->path()), QStringList{ help });
}

HB_TEST_GUI_MAIN(TestSystemOpener)
#include "tst_systemopener.moc"
