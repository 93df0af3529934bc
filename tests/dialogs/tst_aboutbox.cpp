/*
 * Opens the about box and checks its text, its buttons and the licenses windows it leads to.
 * AboutBox::exec() returns only after the box is left, so runAboutBox() sets up a
 * ModalWidgetHandler first; its callback copies what the box shows into a Shown and then leaves
 * the box in the way the caller chose. Filling in the placeholders is tested separately, without a
 * window. The build information lives in the shared TestClientContext, so a test that changes it
 * has to put it back.
 */
#include "core/BrandProfile.h"
#include "dialogs/AboutBox.h"
#include "dialogs/LicensesWindow.h"
#include "support/GuiTestMain.h"
#include "support/ModalWidgetHandler.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QtWebKit/qtwebkitversion.h>
#include <QtWebKit/qwebkitglobal.h>

namespace {

// These windows have no parent, so the list of top-level widgets is the place to find them.
QList<LicensesWindow *> licensesWindows()
{
    QList<LicensesWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<LicensesWindow *>(widget))
            windows << window;
    }
    return windows;
}

BuildInfo buildInfo(const QString &hash, const QString &dateText)
{
    BuildInfo info;
    info.hash = hash;
    info.dateText = dateText;
    return info;
}

} // namespace

// Lets BuildInfo be used as a column type; it has to stand at global scope and before the first
// such use.
Q_DECLARE_METATYPE(BuildInfo)

class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    void filledText_data();
    void filledText();
    void showsBrandTextWithCurrentBuild();
    void buttonsOpenLicensesWindows_data();
    void buttonsOpenLicensesWindows();

private:
    // Holds copies, so the tests can look at them after the box has been left.
    struct Shown {
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        // This and the next default are the failing values: if no box comes up, the checks fail
        // instead of passing by chance.
        bool hadParent = true;
        bool appeared = false;
    };
    // Runs the about box and leaves it with `answer`; returns what it showed.
    Shown runAboutBox(const std::function<void(QMessageBox *)> &answer);
};

void TestAboutBox::filledText_data()
{
    QTest::addColumn<QString>("aboutText");
    QTest::addColumn<BuildInfo>("info");
    QTest::addColumn<QString>("expected");

    const BuildInfo shipped = buildInfo(QStringLiteral("3f2a9c4e1b7d8a6f5e4d3c2b1a0f9e8d7c6b5a49"),
                                        QStringLiteral("Mon, 15 May 2017 15:43:26 +0200"));
    QTest::addRow("both placeholders")
        << QStringLiteral("Buildhash: $BUILDHASH\nBuilddate: $BUILDDATETIME\n") << shipped
        << QStringLiteral("Buildhash: 3f2a9c4e1b7d8a6f5e4d3c2b1a0f9e8d7c6b5a49\n"
                          "Builddate: Mon, 15 May 2017 15:43:26 +0200\n");
    // Two placeholders side by side are filled separately: "d" twice gives "dd".
    QTest::addRow("every occurrence") << QStringLiteral("$BUILDHASH/$BUILDHASH $BUILDDATETIME$BUILDDATETIME")
                                      << buildInfo(QStringLiteral("h"), QStringLiteral("d"))
                                      << QStringLiteral("h/h dd");
    // "$BUILD" is only the beginning of a placeholder and stays as it is, like a single "$".
    QTest::addRow("no placeholders") << QStringLiteral("Plain text\nwith $ signs and $BUILD") << shipped
                                     << QStringLiteral("Plain text\nwith $ signs and $BUILD");
    QTest::addRow("case-sensitive") << QStringLiteral("$buildhash $BuildDateTime") << shipped
                                    << QStringLiteral("$buildhash $BuildDateTime");
    // A default BuildInfo has the hash "INVALID" and no date, so the second line ends after the
    // blank.
    QTest::addRow("default build information")
        << QStringLiteral("Buildhash: $BUILDHASH\nBuilddate: $BUILDDATETIME\n") << BuildInfo()
        << QStringLiteral("Buildhash: INVALID\nBuilddate: \n");
}

void TestAboutBox::filledText()
{
    QFETCH(QString, aboutText);
    QFETCH(BuildInfo, info);
    QFETCH(QString, expected);
    QCOMPARE(AboutBox::filledText(aboutText, info), expected);
}

TestAboutBox::Shown TestAboutBox::runAboutBox(const std::function<void(QMessageBox *)> &answer)
{
    Shown shown;
    // The callback captures by reference; shown and answer stay alive because exec() returns
    // within this function.
    ModalWidgetHandler handler([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY2(box, "the about box is a message box");
        shown.appeared = true;
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.informativeText = box->informativeText();
        shown.icon = box->icon();
        shown.hadParent = box->parentWidget() != nullptr;
        for (QAbstractButton *button : box->buttons())
            shown.buttons << button->text();
        // Must come last: the answer closes the box, so everything has to be read before it.
        answer(box);
    });
    AboutBox::exec();
    return shown;
}

void TestAboutBox::showsBrandTextWithCurrentBuild()
{
    TestClientContext *app = TestClientContext::instance();
    const BuildInfo saved = app->config.buildInfo;
    app->config.buildInfo = buildInfo(QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                               QStringLiteral("Tue, 02 Jan 2024 10:00:00 +0100"));

    const Shown shown = runAboutBox([](QMessageBox *box) { box->button(QMessageBox::Close)->click(); });
    // Restored before the first check, because a failing check leaves the function at once and
    // later tests would see the changed values.
    app->config.buildInfo = saved;

    QVERIFY(shown.appeared);
    QCOMPARE(shown.title, QStringLiteral("About ") + BrandProfile::displayName);
    QCOMPARE(shown.icon, QMessageBox::Information);
    QVERIFY(!shown.hadParent);
    QVERIFY(shown.text.startsWith(BrandProfile::displayName + QStringLiteral(": A native application")));
    QVERIFY(shown.text.contains(
        QStringLiteral("Buildhash: 0123456789abcdef0123456789abcdef01234567\n"
                       "Builddate: Tue, 02 Jan 2024 10:00:00 +0100\n")));
    QVERIFY(shown.text.endsWith(BrandProfile::webSite));
    // No dollar sign may be left, which would reveal a placeholder that was not filled.
    QVERIFY(!shown.text.contains(QLatin1Char('$')));
    // Support sees what renders the portal.
    QCOMPARE(shown.informativeText,
        QStringLiteral("Version ") + TestClientContext::instance()->config.version
            + QStringLiteral("\nWeb engine: QtWebKit " QTWEBKIT_VERSION_STR " (WebKit ") + qWebKitVersion()
            + QLatin1Char(')'));
    QVERIFY(!TestClientContext::instance()->config.version.isEmpty());
    // The second button is the one reached as QMessageBox::Close above; its text is not checked.
    QCOMPARE(shown.buttons.size(), 2);
    QVERIFY(shown.buttons.contains(QStringLiteral("Licenses")));
}

void TestAboutBox::buttonsOpenLicensesWindows_data()
{
    // One number stands for either a standard button or the Escape key. QMessageBox::Help has the
    // same value as Qt::Key_Escape, 0x01000000, so Help cannot be used as an answer here.
    QTest::addColumn<QList<int>>("answers"); // one about box per answer
    QTest::addColumn<int>("opened");

    QTest::addRow("close") << QList<int>{QMessageBox::Close} << 0;
    QTest::addRow("escape") << QList<int>{Qt::Key_Escape} << 0;
    // The button labelled "Licenses" is reached as the standard button Ok.
    QTest::addRow("licenses") << QList<int>{QMessageBox::Ok} << 1;
    // Each answer opens a window of its own; an open one is not used again.
    QTest::addRow("licenses twice") << QList<int>{QMessageBox::Ok, QMessageBox::Ok} << 2;
    QTest::addRow("licenses then close") << QList<int>{QMessageBox::Ok, QMessageBox::Close} << 1;
}

void TestAboutBox::buttonsOpenLicensesWindows()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, opened);

    // Windows may be left over from a row that failed before its clean-up, so only the difference
    // is counted.
    const QList<LicensesWindow *> before = licensesWindows();
    for (int answer : answers) {
        const Shown shown = runAboutBox([answer](QMessageBox *box) {
            // Escape is sent as a key press to show that the box can be left without a button.
            if (answer == Qt::Key_Escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::StandardButton(answer))->click();
        });
        QVERIFY(shown.appeared);
    }

    QList<LicensesWindow *> added = licensesWindows();
    for (LicensesWindow *window : before)
        added.removeOne(window);
    QCOMPARE(added.size(), opened);
    for (LicensesWindow *window : added) {
        QVERIFY(window->isVisible());
        QVERIFY(!window->parentWidget());
        // The window must not block the rest of the program, unlike the box it was opened from.
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), QStringLiteral("Licenses"));
    }
    // The windows have no parent that would delete them, so they are removed here before the next
    // row.
    qDeleteAll(added);
}

HB_TEST_GUI_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
