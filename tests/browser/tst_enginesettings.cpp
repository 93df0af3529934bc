/*
 * Checks that the engine settings hold in a main view, in a pop-up opened by its page and in a
 * pop-up opened by that pop-up. Set-up serves two small pages from a loopback server and opens the
 * three views once; they stay in a shared list until cleanup closes them. A data row names one web
 * attribute, its expected value and, where script can see the effect, a probe. The test reads the
 * attribute from every page in the list and runs the probe there.
 */
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageLoading.h"
#include "support/SystemUrlRecorder.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWebSettings>

#include <memory>

// Lets the enum travel through QVariant, which addColumn and QFETCH need for the attribute column.
// The macro must stand at global scope, ahead of the first use of the type.
Q_DECLARE_METATYPE(QWebSettings::WebAttribute)

namespace {
// Collects the views that are windows of their own; a view embedded in another widget is not
// found. openPopUp compares two of these lists to spot a new window.
QList<HbWebView *> webViews()
{
    QList<HbWebView *> views;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *view = qobject_cast<HbWebView *>(widget))
            views << view;
    }
    return views;
}
} // namespace

// The views live from initTestCase to cleanupTestCase and the data rows share them, so a probe
// must leave the pages as it found them.
class TestEngineSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyPageAndPopUp_data();
    void everyPageAndPopUp();

private:
    // Opens a pop-up from the page of `opener` with window.open and returns it once loaded.
    HbWebView *openPopUp(HbWebView *opener, const QString &name);

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<SystemUrlRecorder> system;
    std::unique_ptr<HbWebView> mainView;
    // A QPointer turns null when its view is deleted, so a window that closes early fails a check
    // in the test and is skipped in cleanup instead of dangling.
    QList<QPointer<HbWebView>> pages; // the main window's view, a pop-up and a pop-up's pop-up
};

void TestEngineSettings::initTestCase()
{
    TestClientContext *app = TestClientContext::instance();
    app->config.whitelist = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("about:blank")};
    system = std::make_unique<SystemUrlRecorder>();
    server = std::make_unique<LoopbackHttpServer>();
    server->route(QStringLiteral("/"), "<html><body>portal</body></html>");
    server->route(QStringLiteral("/popup"), "<html><body>pop-up</body></html>");

    mainView = std::make_unique<HbWebView>(app->networkManager, app->clientManager, nullptr);
    QVERIFY(loadAndWait(mainView.get(), server->url()));
    // The two windows need different names: window.open with a name already in use loads into that
    // window, and openPopUp would find no new view.
    HbWebView *popUp = openPopUp(mainView.get(), QStringLiteral("first"));
    QVERIFY(popUp);
    HbWebView *popUpOfPopUp = openPopUp(popUp, QStringLiteral("second"));
    QVERIFY(popUpOfPopUp);
    pages = {mainView.get(), popUp, popUpOfPopUp};
}

void TestEngineSettings::cleanupTestCase()
{
    for (const QPointer<HbWebView> &view : qAsConst(pages)) {
        // The main view belongs to the unique_ptr and is deleted below, so only the pop-ups are
        // closed here.
        if (view && view != mainView.get())
            view->close();
    }
    mainView.reset();
}

// Finds the pop-up by difference: a view that is a top-level widget after the script ran but was
// not before. Returns null if no window appeared or its text did not arrive within 10 seconds.
// Name and address are put between single quotes in the script, so neither may contain one.
HbWebView *TestEngineSettings::openPopUp(HbWebView *opener, const QString &name)
{
    const QList<HbWebView *> before = webViews();
    opener->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("window.open('%1', '%2')").arg(server->url(QStringLiteral("/popup")).toString(), name));
    HbWebView *popUp = nullptr;
    // Nothing waits here: the new view has to exist as a window by the time evaluateJavaScript
    // returns.
    for (HbWebView *view : webViews()) {
        if (!before.contains(view))
            popUp = view;
    }
    if (!popUp)
        return nullptr;
    // The text must equal the body of the /popup route, so this waits for the served document and
    // not for the blank one a window starts with.
    const bool loaded = QTest::qWaitFor(
        [popUp] { return popUp->page()->mainFrame()->toPlainText() == QLatin1String("pop-up"); }, 10000);
    return loaded ? popUp : nullptr;
}

void TestEngineSettings::everyPageAndPopUp_data()
{
    QTest::addColumn<QWebSettings::WebAttribute>("attribute");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("probe"); // script that reads true in a page with the setting as expected

    QTest::addRow("plug-ins") << QWebSettings::PluginsEnabled << false
                              << "navigator.plugins.length === 0 && navigator.mimeTypes.length === 0";
    QTest::addRow("Java") << QWebSettings::JavaEnabled << false << "navigator.javaEnabled() === false";
    // An empty probe means that only the attribute is compared in this row.
    QTest::addRow("hyperlink auditing") << QWebSettings::HyperlinkAuditingEnabled << false << QString();
    QTest::addRow("DNS prefetch") << QWebSettings::DnsPrefetchEnabled << false << QString();
    QTest::addRow("local content reaching remote addresses")
        << QWebSettings::LocalContentCanAccessRemoteUrls << false << QString();
    QTest::addRow("local content reaching other files")
        << QWebSettings::LocalContentCanAccessFileUrls << false << QString();
    QTest::addRow("script clipboard access") << QWebSettings::JavascriptCanAccessClipboard << false
                                             << "document.execCommand('paste') === false";
    QTest::addRow("offline application cache") << QWebSettings::OfflineWebApplicationCacheEnabled << false
                                               << QString();
    // openDatabase may be missing or may throw; either way the catch yields true, and only a call
    // that succeeds yields false.
    QTest::addRow("WebSQL databases")
        << QWebSettings::OfflineStorageDatabaseEnabled << false
        << "(function () { try { openDatabase('t', '1', 't', 1024); return false; } catch (e) { return true; } })()";
    // Storage that reads as null and storage that throws on access both count as switched off.
    QTest::addRow("local storage")
        << QWebSettings::LocalStorageEnabled << false
        << "(function () { try { return window.localStorage === null; } catch (e) { return true; } })()";
    QTest::addRow("insecure script on secure pages") << QWebSettings::AllowRunningInsecureContent << false
                                                     << QString();
    QTest::addRow("WebGL") << QWebSettings::WebGLEnabled << false
                           << "document.createElement('canvas').getContext('webgl') === null"
                              " && document.createElement('canvas').getContext('experimental-webgl') === null";
    QTest::addRow("desktop notifications") << QWebSettings::NotificationsEnabled << false << QString();
    // Media elements do nothing: their sources would be fetched by the media framework.
    QTest::addRow("media") << QWebSettings::MediaEnabled << false
                           << "typeof document.createElement('video').play !== 'function'"
                              " && typeof document.createElement('audio').canPlayType !== 'function'";
    QTest::addRow("media sources") << QWebSettings::MediaSourceEnabled << false << "window.MediaSource === undefined";
    // The plain and the prefixed constructor must both be absent, since either one alone would
    // give a page web audio.
    QTest::addRow("web audio") << QWebSettings::WebAudioEnabled << false
                               << "window.AudioContext === undefined && window.webkitAudioContext === undefined";
    // What the portal does use stays.
    QTest::addRow("script") << QWebSettings::JavascriptEnabled << true << "true";
    // openPopUp relies on this setting: its window.open runs without a user's click, which the
    // engine otherwise blocks.
    QTest::addRow("script opens windows") << QWebSettings::JavascriptCanOpenWindows << true << QString();
    QTest::addRow("script closes windows") << QWebSettings::JavascriptCanCloseWindows << true << QString();
}

void TestEngineSettings::everyPageAndPopUp()
{
    QFETCH(QWebSettings::WebAttribute, attribute);
    QFETCH(bool, on);
    QFETCH(QString, probe);

    QCOMPARE(pages.size(), 3);
    for (const QPointer<HbWebView> &view : qAsConst(pages)) {
        // Checked ahead of the dereferences below; QVERIFY leaves the function if the view is
        // gone.
        QVERIFY(view);
        QVERIFY(qobject_cast<HbWebPage *>(view->page()));
        // testAttribute falls back to the global settings where the page has no value of its own,
        // so this compares the value in effect.
        QCOMPARE(view->page()->settings()->testAttribute(attribute), on);
        // A probe that throws gives an invalid QVariant, which toBool turns into false, so a
        // script error fails the row and prints the probe.
        if (!probe.isEmpty())
            QVERIFY2(view->page()->mainFrame()->evaluateJavaScript(probe).toBool(), qPrintable(probe));
    }
}

HB_TEST_GUI_MAIN(TestEngineSettings)
#include "tst_enginesettings.moc"
