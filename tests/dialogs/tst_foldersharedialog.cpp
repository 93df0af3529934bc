/*
 * Drives the dialog as a user would, through its named child widgets, then compares the resulting
 * choice, the stored settings and the folders on disk. Two routes are covered: a dialog built and
 * owned by the test, and one that an asker opens by itself and that is picked up as the active
 * modal widget. The tests share one settings object and one home directory, so init() clears the
 * settings and the default folder before each run. Remembered choices are looked up by host and
 * port, which ties the tests to the values in labRequest().
 */
#include "dialogs/HbFolderShareDialog.h"
#include "support/GuiTestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QWidget>

#include <memory>

namespace {

// The tags in the name show whether it gets interpreted as markup. Host and port together form the
// key "lab.example.org:2222" used further down, so changing either one here breaks those lookups.
FolderShare::Request labRequest()
{
    FolderShare::Request request;
    request.session = QStringLiteral("lab");
    request.name = QStringLiteral("<b>Lab</b> desktop");
    request.host = QStringLiteral("lab.example.org");
    request.port = 2222;
    request.asksForFolders = true;
    return request;
}

// Canonical, because the choices are compared as canonical paths: with a symbolic link in the home
// path, a plain homePath() would compare unequal.
QString home()
{
    return QFileInfo(QDir::homePath()).canonicalFilePath();
}

} // namespace

// The question before a session that asks for a folder: its choices, what it stores, and the
// asker the session manager gets.
class TestFolderShareDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void offUnlessTicked();
    void choices_data();
    void choices();
    void refusedFolderKeepsTheDialogOpen_data();
    void refusedFolderKeepsTheDialogOpen();
    void closingSharesAndStoresNothing();
    void askerAnswersFromRememberedChoices_data();
    void askerAnswersFromRememberedChoices();
    void askerAsksWithoutBlockingAndCanBeWithdrawn();

private:
    QSettings *settings() const { return TestClientContext::instance()->settings; }
    // The old dialog is destroyed only after the new one has been constructed. Pointers obtained
    // from child() before this call are stale afterwards.
    HbFolderShareDialog *newDialog()
    {
        dialog.reset(new HbFolderShareDialog(labRequest(), settings(), nullptr));
        return dialog.get();
    }
    // Matches object name and type together and gives null if either differs, so a widget renamed
    // in the dialog has to be renamed here too.
    template<typename T> T *child(const char *name) const { return dialog->findChild<T *>(QLatin1String(name)); }
    // click() is synchronous, so the tests can read the result and the choice right after it
    // without running the event loop.
    void clickStart() { child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click(); }

    std::unique_ptr<HbFolderShareDialog> dialog;
};

// Qt Test calls this before each test function and again for each data row, so no row sees what an
// earlier one stored. The dialog goes first because it was built on the settings that are cleared
// next. The default folder is deleted with its contents, since some tests assert that it does not
// exist.
void TestFolderShareDialog::init()
{
    dialog.reset();
    settings()->clear();
    QDir(FolderShare::defaultFolder()).removeRecursively();
}

void TestFolderShareDialog::offUnlessTicked()
{
    newDialog();
    // The portal's name is shown as text, never as markup.
    QCOMPARE(child<QLabel>("introLabel")->textFormat(), Qt::PlainText);
    QVERIFY(child<QLabel>("introLabel")->text().contains(QStringLiteral("<b>Lab</b> desktop")));
    QVERIFY(child<QLabel>("introLabel")->text().contains(QStringLiteral("lab.example.org")));
    QVERIFY(!child<QCheckBox>("shareCheckBox")->isChecked());
    QVERIFY(!child<QWidget>("shareDetails")->isEnabled());
    QVERIFY(child<QRadioButton>("readOnlyRadio")->isChecked());
    QVERIFY(!child<QCheckBox>("rememberCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>("folderEdit")->text(), FolderShare::defaultFolder());
    // Starting with the box unticked is a valid answer, not a cancel: the dialog is accepted, yet
    // it shares nothing, creates no folder and remembers nothing.
    clickStart();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->choice().shares());
    QVERIFY(!QFileInfo::exists(FolderShare::defaultFolder()));
    QVERIFY(FolderShare::remembered(*settings()).isEmpty());
}

void TestFolderShareDialog::choices_data()
{
    QTest::addColumn<QString>("folder"); // below the home; empty for the default
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("remember");

    QTest::addRow("default, read only") << QString() << false << false;
    QTest::addRow("default, read and write, remembered") << QString() << true << true;
    QTest::addRow("own folder, remembered") << QStringLiteral("work/share") << false << true;
}

// Each row goes through the full path once: tick, fill in, start, then check the choice, the disk
// and the settings.
void TestFolderShareDialog::choices()
{
    QFETCH(QString, folder);
    QFETCH(bool, writable);
    QFETCH(bool, remember);

    const QString path = folder.isEmpty() ? FolderShare::defaultFolder() : home() + QLatin1Char('/') + folder;
    // An own folder must exist beforehand, because a missing one is refused. The default folder is
    // left out so that the dialog has to create it.
    if (!folder.isEmpty())
        QDir().mkpath(path);
    newDialog();
    child<QCheckBox>("shareCheckBox")->setChecked(true);
    QVERIFY(child<QWidget>("shareDetails")->isEnabled());
    child<QLineEdit>("folderEdit")->setText(path);
    (writable ? child<QRadioButton>("readWriteRadio") : child<QRadioButton>("readOnlyRadio"))->setChecked(true);
    child<QCheckBox>("rememberCheckBox")->setChecked(remember);
    clickStart();

    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->choice().folder, QFileInfo(path).canonicalFilePath());
    QCOMPARE(dialog->choice().writable, writable);
    // The default folder is made on demand, for the user only.
    QVERIFY(QFileInfo(path).isDir());
    // Both bits must be clear: mode 0700 leaves nothing after the mask, while 0755 would leave
    // both. An own folder is not checked, as its mode comes from mkpath() above.
    if (folder.isEmpty())
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    const auto remembered = FolderShare::remembered(*settings());
    QCOMPARE(remembered.size(), remember ? 1 : 0);
    if (remember) {
        // A copy, still needed after newDialog() below has replaced the dialog whose choice it is
        // compared with.
        const FolderShare::Remembered stored = remembered.value(QStringLiteral("lab.example.org:2222"));
        QVERIFY(stored.share);
        QCOMPARE(stored.folder, dialog->choice().folder);
        QCOMPARE(stored.writable, writable);
        // The next question for the server starts from the remembered choice.
        newDialog();
        QCOMPARE(child<QLineEdit>("folderEdit")->text(), stored.folder);
        QCOMPARE(child<QRadioButton>("readWriteRadio")->isChecked(), writable);
    }
}

// Each row is refused for a different reason. With a home of /home/u, "above the home" is /home.
void TestFolderShareDialog::refusedFolderKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("folder");

    QTest::addRow("the home") << home();
    QTest::addRow("above the home") << QFileInfo(home()).path();
    QTest::addRow("root") << QStringLiteral("/");
    QTest::addRow("hidden") << home() + QStringLiteral("/.harbent");
    QTest::addRow("missing") << home() + QStringLiteral("/missing");
}

void TestFolderShareDialog::refusedFolderKeepsTheDialogOpen()
{
    QFETCH(QString, folder);
    // The hidden folder really exists, so its row is refused for being hidden and not for being
    // missing.
    QDir().mkpath(home() + QStringLiteral("/.harbent"));
    newDialog();
    dialog->show();
    child<QCheckBox>("shareCheckBox")->setChecked(true);
    child<QLineEdit>("folderEdit")->setText(folder);
    // Ticked so that a refused folder that was stored anyway would show up in the settings check
    // below.
    child<QCheckBox>("rememberCheckBox")->setChecked(true);
    clickStart();
    QVERIFY(dialog->isVisible());
    QVERIFY(!child<QLabel>("errorLabel")->isHidden());
    QVERIFY(!child<QLabel>("errorLabel")->text().isEmpty());
    QVERIFY(!dialog->choice().shares());
    QVERIFY(FolderShare::remembered(*settings()).isEmpty());
    // Only the default folder is made on demand; a mistyped path must not create a directory.
    QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/missing")));
}

void TestFolderShareDialog::closingSharesAndStoresNothing()
{
    newDialog();
    dialog->show();
    child<QCheckBox>("shareCheckBox")->setChecked(true);
    child<QRadioButton>("readWriteRadio")->setChecked(true);
    child<QCheckBox>("rememberCheckBox")->setChecked(true);
    dialog->close();
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->choice().shares());
    QVERIFY(FolderShare::remembered(*settings()).isEmpty());
    QVERIFY(!QFileInfo::exists(FolderShare::defaultFolder()));
}

void TestFolderShareDialog::askerAnswersFromRememberedChoices_data()
{
    QTest::addColumn<bool>("share");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("asksAgain");

    QTest::addRow("share remembered") << true << QStringLiteral("shared") << false;
    // A stored "do not share" counts as an answer, so no question follows.
    QTest::addRow("nothing remembered as the answer") << false << QString() << false;
    QTest::addRow("remembered folder gone") << true << QStringLiteral("gone") << true;
}

// Only "shared" is created on disk, so "gone" points to a folder that no longer exists and the
// question has to come back.
void TestFolderShareDialog::askerAnswersFromRememberedChoices()
{
    QFETCH(bool, share);
    QFETCH(QString, folder);
    QFETCH(bool, asksAgain);

    QDir().mkpath(home() + QStringLiteral("/shared"));
    const QString path = folder.isEmpty() ? QString() : home() + QLatin1Char('/') + folder;
    // Writable is stored as true in each row. With share false the answer must still be not
    // writable, which is why the last comparison expects writable to equal share.
    FolderShare::remember(*settings(), QStringLiteral("lab.example.org:2222"), {share, path, true});
    const FolderShare::Asker asker = HbFolderShareDialog::asker({}, settings());
    QList<FolderShare::Choice> answers;
    asker(labRequest(), [&answers](const FolderShare::Choice &choice) { answers << choice; });
    if (asksAgain) {
        // No answer may arrive during the call when a question is needed; a remembered one, by
        // contrast, is delivered before the call returns.
        QVERIFY(answers.isEmpty());
        QPointer<QWidget> shown = QApplication::activeModalWidget();
        QTRY_VERIFY(shown = QApplication::activeModalWidget());
        QCOMPARE(shown->objectName(), QStringLiteral("FolderShareDialog"));
        shown->close();
        // The QPointer turns null only when the widget is deleted, so this also proves that the
        // dialog does not linger hidden after closing.
        QTRY_VERIFY(!shown);
        QCOMPARE(answers.size(), 1);
        QVERIFY(!answers.first().shares());
        return;
    }
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().folder, path);
    QCOMPARE(answers.first().writable, share);
}

void TestFolderShareDialog::askerAsksWithoutBlockingAndCanBeWithdrawn()
{
    const FolderShare::Asker asker = HbFolderShareDialog::asker({}, settings());
    // Captured by reference in the callback, so it has to outlive the dialogs opened below.
    QList<FolderShare::Choice> answers;
    const auto answer = [&answers](const FolderShare::Choice &choice) { answers << choice; };

    // Answered: the choice arrives when the dialog closes, after the call returned.
    asker(labRequest(), answer);
    QVERIFY(answers.isEmpty());
    QPointer<QWidget> shown;
    QTRY_VERIFY(shown = QApplication::activeModalWidget());
    shown->findChild<QCheckBox *>(QStringLiteral("shareCheckBox"))->setChecked(true);
    shown->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().folder, QFileInfo(FolderShare::defaultFolder()).canonicalFilePath());
    QVERIFY(!answers.first().writable);
    // The first dialog must be gone before the second request, or the search for the active modal
    // widget could find the old one.
    QTRY_VERIFY(!shown);

    // Withdrawn: the dialog goes and no answer comes.
    const std::function<void()> withdraw = asker(labRequest(), answer);
    QTRY_VERIFY(shown = QApplication::activeModalWidget());
    withdraw();
    QTRY_VERIFY(!shown);
    QCOMPARE(answers.size(), 1);
    // Withdrawing again, with the dialog already deleted, has to be harmless.
    withdraw();
}

HB_TEST_GUI_MAIN(TestFolderShareDialog)
#include "tst_foldersharedialog.moc"
