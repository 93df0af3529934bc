/*
 * Drives the find bar of a shown web view with key events and judges the result by what the page
 * paints and selects. A loopback server acts as the proxy, so pages of portal.example come from
 * the strings below. init gives each test a new view with the words page loaded, and the tests
 * type into the bar's field. markedWords then looks for yellow pixels in a picture of the view,
 * while selectedWord asks the page's script for the current hit.
 */
#include "browser/FindBar.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebView.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageLoading.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

namespace {
// The spans stand 60 pixels apart so that their boxes do not overlap, and black on white leaves
// the marks as the only yellow. Three spellings of one word check that case is ignored.
const QByteArray wordsPage = R"(<html><head><style>
body { margin: 0; font: 20px sans-serif; background: white; color: black; }
span { position: absolute; left: 20px; }
</style></head><body>
<span id="w1" style="top: 60px">Lab</span>
<span id="w2" style="top: 120px">other</span>
<span id="w3" style="top: 180px">LAB</span>
<span id="w4" style="top: 240px">lab</span>
</body></html>)";

// The only match is w2, which does not match on the words page, so marks left over from that page
// cannot pass for new ones.
const QByteArray otherPage = R"(<html><head><style>
body { margin: 0; font: 20px sans-serif; background: white; color: black; }
span { position: absolute; left: 20px; }
</style></head><body>
<span id="w1" style="top: 60px">nothing</span>
<span id="w2" style="top: 120px">LAB</span>
</body></html>)";

// The engine paints the marks of all occurrences in yellow.
bool isMarkColour(QRgb pixel)
{
    // Plain yellow (255, 255, 0) passes, white fails on its blue of 255 and black on its red of 0.
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) < 60;
}
} // namespace

class TestFindBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formKeepsItsSize();
    void marksEveryCaseWhileTyping();
    void returnAndShiftReturnWrap_data();
    void returnAndShiftReturnWrap();
    void escapeClearsAndCtrlFBringsTextBack();
    void escapeInTheViewLeavesTheBar();
    void finishedLoadsAreMarkedOnlyWhileActive();

private:
    void load(const QString &path);
    QStringList markedWords();
    QString selectedWord();

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<HbWebView> view;
    // Both pointers belong to the view's object tree: init looks them up again for each new view,
    // and they dangle once cleanup has reset it.
    FindBar *findBar = nullptr;
    QLineEdit *field = nullptr;
};

void TestFindBar::initTestCase()
{
    server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(server->isListening());
    // With the server as proxy, requests for portal.example reach it without any name lookup.
    TestClientContext::instance()->networkManager->setProxy(server->asProxy());
    TestClientContext::instance()->config.whitelist = QStringList{QStringLiteral("portal.example")};
    server->route(QStringLiteral("/words"), wordsPage);
    server->route(QStringLiteral("/other"), otherPage);
}

void TestFindBar::cleanupTestCase()
{
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestFindBar::init()
{
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, nullptr, nullptr);
    view->resize(640, 480);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    load(QStringLiteral("/words"));
    // markedWords uses page coordinates as image pixels, which agree only at zoom 1.
    view->setZoomFactor(1.0);
    findBar = view->findChild<FindBar *>();
    field = view->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    QVERIFY(findBar && field);
}

void TestFindBar::cleanup()
{
    view.reset();
}

void TestFindBar::load(const QString &path)
{
    // A failed check leaves only this helper, so the calling test runs on although it is already
    // recorded as failed.
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example") + path)));
}

QStringList TestFindBar::markedWords()
{
    const QImage image = view->grab().toImage();
    QStringList marked;
    const QWebElementCollection words = view->page()->mainFrame()->findAllElements(QStringLiteral("span"));
    // The boxes have to lie inside the grabbed 640 by 480 image and the page must not be scrolled,
    // or the pixels read would not be those of the word. One yellow pixel is enough to end both
    // loops.
    for (const QWebElement &word : words) {
        const QRect box = word.geometry();
        bool found = false;
        for (int x = box.left(); x <= box.right() && !found; ++x) {
            for (int y = box.top(); y <= box.bottom() && !found; ++y)
                found = isMarkColour(image.pixel(x, y));
        }
        if (found)
            marked.append(word.attribute(QStringLiteral("id")));
    }
    return marked;
}

QString TestFindBar::selectedWord()
{
    // The anchor is the text node, so its parent is the span that carries the id. Without a range
    // there is no anchor node to ask, hence the test of rangeCount.
    return view->page()
        ->mainFrame()
        ->evaluateJavaScript(QStringLiteral("window.getSelection().rangeCount ? "
                                            "window.getSelection().anchorNode.parentNode.id : ''"))
        .toString();
}

void TestFindBar::formKeepsItsSize()
{
    QCOMPARE(findBar->objectName(), QStringLiteral("FindBar"));
    QCOMPARE(findBar->size(), QSize(230, 40));
    QCOMPARE(findBar->minimumSize(), QSize(230, 40));
    QCOMPARE(findBar->maximumSize(), QSize(230, 40));
    QCOMPARE(findBar->layout()->contentsMargins(), QMargins(10, 0, 22, 10));
    QVERIFY(findBar->isHidden());
}

void TestFindBar::marksEveryCaseWhileTyping()
{
    QCOMPARE(markedWords(), QStringList());
    view->toggleFindBar();
    QVERIFY(findBar->isVisible());
    QVERIFY(field->hasFocus());

    QTest::keyClicks(field, QStringLiteral("lab"));
    // Lab, LAB and lab match and other does not. Going on to labx must drop the marks, and taking
    // the x back must restore them.
    QCOMPARE(markedWords(), (QStringList{"w1", "w3", "w4"}));
    QTest::keyClicks(field, QStringLiteral("x"));
    QCOMPARE(markedWords(), QStringList());
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(markedWords(), (QStringList{"w1", "w3", "w4"}));

    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(markedWords(), QStringList());
}

void TestFindBar::returnAndShiftReturnWrap_data()
{
    QTest::addColumn<QString>("keys"); // R Return, S Shift+Return, E keypad Enter, F Shift+keypad Enter, C Ctrl+Return
    // Holds one id for each letter in keys, the word selected after that key press. Typing alone
    // selects nothing: the first R gives w1 and the first S gives w4.
    QTest::addColumn<QStringList>("selected");

    QTest::addRow("return wraps to the first") << "RRRR" << QStringList{"w1", "w3", "w4", "w1"};
    QTest::addRow("shift+return wraps to the last") << "SSSS" << QStringList{"w4", "w3", "w1", "w4"};
    QTest::addRow("back and forth") << "RRSR" << QStringList{"w1", "w3", "w1", "w3"};
    QTest::addRow("keypad enter") << "EEF" << QStringList{"w1", "w3", "w1"};
    QTest::addRow("ctrl+return is next") << "CCC" << QStringList{"w1", "w3", "w4"};
}

void TestFindBar::returnAndShiftReturnWrap()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, selected);

    view->toggleFindBar();
    QTest::keyClicks(field, QStringLiteral("lab"));
    QStringList actual;
    for (const QChar key : keys) {
        switch (key.toLatin1()) {
        case 'R':
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case 'S':
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
            break;
        case 'E':
            // A keypad Enter carries KeypadModifier, which must not be taken for Shift: E goes
            // forward, F goes back.
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case 'F':
            QTest::keyClick(field, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
            break;
        case 'C':
            QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
            break;
        }
        actual.append(selectedWord());
    }
    QCOMPARE(actual, selected);
    QCOMPARE(view->page()->selectedText().toLower(), QStringLiteral("lab"));
    QVERIFY(findBar->isVisible());
    // The other occurrences keep their marks while one of them is selected.
    QStringList others = {"w1", "w3", "w4"};
    // After RRRR the selection is on w1, so w3 and w4 must still be yellow. The selected word no
    // longer counts as marked.
    others.removeOne(selected.last());
    QCOMPARE(markedWords(), others);
}

void TestFindBar::escapeClearsAndCtrlFBringsTextBack()
{
    QSignalSpy finished(findBar, &FindBar::findFinished);
    view->toggleFindBar();
    QTest::keyClicks(field, QStringLiteral("lab"));
    QCOMPARE(markedWords().size(), 3);

    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    QVERIFY(findBar->isHidden());
    QCOMPARE(markedWords(), QStringList());

    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(findBar->isVisible());
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QStringLiteral("lab"));
    // The old text comes back selected, so typing replaces it, and its marks return without a new
    // key press in the field.
    QCOMPARE(field->selectedText(), QStringLiteral("lab"));
    QCOMPARE(markedWords(), (QStringList{"w1", "w3", "w4"}));

    // Ctrl+F inside the field reaches the view and hides the bar again.
    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(findBar->isHidden());
    QCOMPARE(finished.size(), 2);
}

void TestFindBar::escapeInTheViewLeavesTheBar()
{
    view->toggleFindBar();
    QTest::keyClicks(field, QStringLiteral("lab"));
    view->setFocus();

    // A plain Escape in the view leaves the search alone. Only with Ctrl does it close the bar
    // from there.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(findBar->isVisible());
    QCOMPARE(markedWords().size(), 3);

    QTest::keyClick(view.get(), Qt::Key_Escape, Qt::ControlModifier);
    QVERIFY(findBar->isHidden());
    QCOMPARE(markedWords(), QStringList());
}

void TestFindBar::finishedLoadsAreMarkedOnlyWhileActive()
{
    view->toggleFindBar();
    QTest::keyClicks(field, QStringLiteral("lab"));
    load(QStringLiteral("/other"));
    // The search text is applied again when a new page has loaded, without another key press.
    QCOMPARE(markedWords(), QStringList{"w2"});

    findBar->finishFind();
    QCOMPARE(markedWords(), QStringList());
    // Once the search is finished, neither a changed text nor a newly loaded page that contains
    // the word may bring marks back.
    field->setText(QStringLiteral("LAB"));
    QCOMPARE(markedWords(), QStringList());
    load(QStringLiteral("/words"));
    QCOMPARE(markedWords(), QStringList());
}

HB_TEST_GUI_MAIN(TestFindBar)
#include "tst_findbar.moc"
