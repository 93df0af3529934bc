/*
 * Runs downloads end to end through the browser's page, view and main window classes against a
 * scripted HTTP server inside the test. The query of each request describes the answer it gets:
 * type, file name, size, and where the body stalls or breaks off. A test then compares what came
 * of it: notice lines, files in the download folder, addresses handed to the desktop, and recorded
 * log messages. Server, recorders and folder path are shared by the tests, so init() empties them
 * and cleanup() lets stalled answers go. Tests that need a download in mid-transfer ask for a
 * stalled body, check the state, and then call releaseHeld().
 */
#include "core/Paths.h"
#include "browser/DownloadHandler.h"
#include "core/ClientContext.h"
#include "browser/HbMainWindow.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbNoticeBar.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "support/ClosedPort.h"
#include "support/FileContents.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/PageInput.h"
#include "support/PageLoading.h"
#include "support/ScriptedHttpServer.h"
#include "support/SystemUrlRecorder.h"

#include <QAbstractButton>
#include <QAbstractNetworkCache>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebElement>
#include <QWebPage>

#include <memory>
#include <unistd.h>

// Content the engine cannot show, loaded by the client's page on its network manager.

namespace {

// Builds a body that can be computed again for comparison: after head, each number written is the
// offset at which it starts. bodyOf("x", 6) grows from "x" to "x1 ", "x1 3 " and "x1 3 5 " and is
// cut to "x1 3 5". A piece lost or repeated in a transfer therefore shifts the numbers and shows
// up as a difference.
QByteArray bodyOf(const QByteArray &head, int size)
{
    QByteArray body = head;
    while (body.size() < size)
        body += QByteArray::number(body.size()) + ' ';
    // The last number usually overshoots, so the cut makes the length exact. It also shortens a
    // head longer than size, and a size of 0 gives an empty body.
    return body.left(size);
}

// Every notice line on the screen, in views and on their own.
QStringList noticeTexts()
{
    QStringList texts;
    // Bars inside a view are child widgets, which topLevelWidgets() would leave out. Lines keep
    // their order within one bar, but nothing orders one bar against another, so callers with
    // several bars filter or count.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *bar = qobject_cast<HbNoticeBar *>(widget)) {
            if (bar->isVisible())
                texts << bar->texts();
        }
    }
    return texts;
}

// The button of the first notice line that names fileName.
QAbstractButton *noticeButton(HbNoticeBar *bar, const QString &fileName, const char *button)
{
    // A null result means either that no visible line matches or that the matching line has no
    // such button. The button itself may be hidden, so callers that care check isVisible() too.
    // The name is matched as a substring: "Saved" finds the first saved line whatever its file.
    for (QWidget *line : bar->findChildren<QWidget *>(QStringLiteral("noticeLine"))) {
        // Closed lines may still exist as widgets, so hidden ones are passed over. Each noticeLine
        // is expected to hold a noticeText label, as the result is used without a check.
        if (line->isVisible() && line->findChild<QLabel *>(QStringLiteral("noticeText"))->text().contains(fileName))
            return line->findChild<QAbstractButton *>(QLatin1String(button));
    }
    return nullptr;
}

// Size of the file in folder that this process is writing, -1 if none (a partial file has
// no name in the folder yet).
qint64 openPartialFileSize(const QString &folder)
{
    // Each entry here is a link named after an open descriptor of this process. For a file without
    // a name the link still begins with the folder it was created in, which is how a partial file
    // can be found at all. QDir::System keeps links in the list whose target does not exist as a
    // path.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString path = descriptors.filePath(entry);
        // The added slash keeps a sibling folder whose name merely starts the same from matching.
        // The size is asked of the descriptor entry, not of the link's text, because that text
        // names no existing file.
        if (QFile::symLinkTarget(path).startsWith(folder + QLatin1Char('/')))
            return QFileInfo(path).size();
    }
    return -1;
}

// Files (not directories) below the page cache's directory.
QStringList cacheFiles()
{
    QStringList files;
    // Only files count as content: directories left standing in an emptied cache do not make the
    // list non-empty.
    QDirIterator it(Paths::cachePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name, which Qt Test runs
// once per row with init() and cleanup() around every run. The handler that counts running and
// waiting downloads is shared too, so a test waits for its downloads to end before it returns.
class TestDownloadPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openedOnlyAfterUserAction_data();
    void openedOnlyAfterUserAction();
    void noticeOffersOpenAndFolder();
    void brokenTransferIsNotOpened();
    void twoDownloadsEndingTogetherAreBothOpened();
    void downloadOutlivesItsPage();
    void mainWindowKeepsItsPage();
    void missingDownloadFolderIsCreated();
    void downloadsWaitForTheirServer();
    void beyondTheWaitingLimitADownloadIsDropped();
    void oneTimeLinkIsFetchedOnce();
    void waitingDownloadStartsAfterTheLongestWait();
    void lineShowsTheTransfer_data();
    void lineShowsTheTransfer();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void roomIsCheckedFirst_data();
    void roomIsCheckedFirst();
    void waitingDownloadLosesNothing_data();
    void waitingDownloadLosesNothing();
    void downloadsStayOutOfTheCache_data();
    void downloadsStayOutOfTheCache();

private:
    // Names in the download folder, sorted, with hidden and special files included so that a
    // leftover temporary file would fail a comparison too.
    QStringList folderContents() const;
    HbWebPage *newPage() const;
    QString savedLine(const QString &fileName) const;
    DownloadHandler *handler() const;

    // Starts max downloads from server that stall after a few bytes until releaseHeld().
    void fillServer(std::vector<std::unique_ptr<HbWebPage>> &pages);

    ScriptedHttpServer server;
    // Requests answered by /once so far. It is not part of init(): the test that uses the link
    // sets it back to 0 itself.
    int onceServed = 0;
    // Exists from init() to cleanup(), a new one for each run, so urls() holds what the current
    // test handed to the desktop. One test replaces it halfway to act as a system that opens no
    // files.
    std::unique_ptr<SystemUrlRecorder> system;
    // Path of the download folder without a trailing slash; the tests append "/" and the file
    // name.
    QString downloads;
    std::unique_ptr<MessageRecorder> recorder;
};

void TestDownloadPage::initTestCase()
{
    // init() deletes this folder with everything in it, so a location outside the home directory
    // must stop the run. A failed check in initTestCase() keeps Qt Test from running any of the
    // tests.
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(downloads.startsWith(QDir::homePath()));
    QVERIFY(server.listen());
    TestClientContext::instance()->config.whitelist = QStringList({"127.0.0.1"});

    // "?type=<Content-Type>&cd=<Content-Disposition>&size=<bytes>&head=<first bytes>&cut=<bytes>&hold=<bytes>"
    const auto serve = [](const ScriptedHttpRequest &request) {
        // The target arrives percent-encoded and is parsed in that form, so an encoded "&" or "="
        // inside a value would not split it.
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        const auto item = [&query](const char *name) {
            // Full decoding is what lets a row describe raw bytes: %7FELF becomes the byte 0x7F
            // followed by "ELF", and %E2%80%AE becomes one direction override character inside a
            // file name. An item that is not in the query gives an empty value.
            return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toUtf8();
        };
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", item("type"));
        // The header is left out, not sent empty, when the query has no cd: such a download has to
        // take its name from the path, as data.xyz does.
        if (query.hasQueryItem(QStringLiteral("cd")))
            response.addHeader("Content-Disposition", item("cd"));
        response.body = bodyOf(item("head"), item("size").toInt());
        if (query.hasQueryItem(QStringLiteral("cut")))
            response.cutAfter = item("cut").toInt();
        if (query.hasQueryItem(QStringLiteral("hold")))
            response.holdAfter = item("hold").toInt();
        return response;
    };
    // One handler serves all these paths. They differ in their last part, which matters to the
    // rows without a Content-Disposition, and in letting a test count requests for one path apart
    // from the others.
    for (const QByteArray path : {"/docs/guide", "/files/data.xyz", "/files/setup.exe", "/files/tool.dat", "/files/report",
                                  "/files/get"})
        server.setHandler(path, serve);
    // "?cc=<Cache-Control>&chunk=<bytes>" on top of the above.
    server.setHandler("/cached", [serve](const ScriptedHttpRequest &request) {
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        // serve is a local of initTestCase(), captured by value because the server calls this
        // handler long after that function has returned.
        ScriptedHttpResponse response = serve(request);
        // The answer explicitly allows an hour of caching. When downloadsStayOutOfTheCache() finds
        // nothing stored, the reason is therefore the download and not the server's headers.
        response.addHeader("Cache-Control", "max-age=3600");
        // Without chunk in the query this is 0, which leaves the body unchunked with its length
        // announced; the "with length" row depends on that.
        response.chunkSize = query.queryItemValue(QStringLiteral("chunk")).toInt();
        return response;
    });
    // The link is a block of fixed size at a page margin of 0, which gives a simulated click a
    // definite area to hit. Tests replace its href before they click it, and look for the marker
    // text to see that the page is still there.
    server.setHandler("/portal", [](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "text/html");
        response.body = "<html><body style='margin:0'><p id='marker'>portal page</p>"
                        "<a id='link' href='/' style='display:block;width:300px;height:40px'>download</a></body></html>";
        return response;
    });
    // A one-time link: the file once, then a redirect whose page names itself a web page.
    server.setHandler("/once", [this](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        // The counter is compared before it is raised, so only the request that finds 0 gets the
        // file; the second finds 1 and gets the redirect.
        if (onceServed++ == 0) {
            response.addHeader("Content-Type", "application/pdf");
            response.addHeader("Content-Disposition", "attachment; filename=ticket.pdf");
            response.body = bodyOf("%PDF-1.4 ticket", 200000);
        } else {
            // The redirect carries an attachment name of its own. If a second request were made
            // and its body saved, the folder would hold ticket.html, which
            // oneTimeLinkIsFetchedOnce() looks for.
            response.status = 302;
            response.addHeader("Location", "/portal");
            response.addHeader("Content-Type", "text/html");
            response.addHeader("Content-Disposition", "attachment; filename=ticket.html");
            response.body = "<html><script>document.title = 'ran';</script>link used</html>";
        }
        return response;
    });
    recorder = std::make_unique<MessageRecorder>();
}

void TestDownloadPage::init()
{
    // Removing and recreating the folder covers both what an earlier test saved and the case where
    // a test took the folder away.
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    system = std::make_unique<SystemUrlRecorder>(); // anything handed to the desktop ends here
    recorder->clear();
    // Tests that count requests expect exactly their own, for example the total of all downloads
    // plus one in downloadsWaitForTheirServer().
    server.requests.clear();
}

void TestDownloadPage::cleanup()
{
    system.reset();
    // A test that failed halfway returns with answers still stalled. Letting them go here keeps
    // them from being counted as held in the next test.
    server.releaseHeld();
    // Notices of pages without a window sit in top-level bars that no view deletes. Left alone,
    // their lines would appear in the next test's noticeTexts(). The loop runs over a returned
    // list, so deleting widgets inside it does not disturb the iteration.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HbNoticeBar *>(widget))
            delete widget;
    }
}

// The caller owns the page. It has no view, so its notices appear in a bar that is a window of its
// own, and tests read them with noticeTexts().
HbWebPage *TestDownloadPage::newPage() const
{
    return new HbWebPage(TestClientContext::instance()->networkManager, nullptr, nullptr);
}

QStringList TestDownloadPage::folderContents() const
{
    return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The whole line for a file that was saved and needs no further remark. Lines with a remark start
// with the same text, so this serves both for exact comparison and as a filter.
QString TestDownloadPage::savedLine(const QString &fileName) const
{
    return QStringLiteral("Saved %1 to %2").arg(fileName, QDir::toNativeSeparators(downloads));
}

// Reached through the current context, while the pages are built on the test context's manager.
// The counts read here describe those pages only because both lead to the same handler. The cast
// result is used directly, so the shared manager must be an HbNetworkManager.
DownloadHandler *TestDownloadPage::handler() const
{
    return qobject_cast<HbNetworkManager *>(ClientContext::current()->sharedNetworkManager())->downloadHandler();
}

void TestDownloadPage::openedOnlyAfterUserAction_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    // "click" on a link, or page script alone: "iframe", "timer"; or page script right after a
    // click on the page: "click, then iframe" (a hidden frame's script asks), "click, then timer" (the page asks)
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("program");

    const QString pdf = QStringLiteral("type=application/pdf&cd=attachment; filename=\"Lab Guide.pdf\"&head=%PDF-1.4&size=3000000");
    // Literals streamed into a row are stored as QString, which is the type QFETCH asks for. The
    // row is the plain case: a click, a harmless type, so the file is saved and opened.
    QTest::addRow("attachment, clicked") << "/docs/guide" << pdf << "click" << "Lab Guide.pdf" << false;
    QTest::addRow("attachment, hidden iframe") << "/docs/guide" << pdf << "iframe" << "Lab Guide.pdf" << false;
    QTest::addRow("attachment, hidden iframe right after a click on the page")
        << "/docs/guide" << pdf << "click, then iframe" << "Lab Guide.pdf" << false;
    // Together with the row before, this separates the two owners of a click: here the clicked
    // page itself asks, so the file is opened; there a frame that was not clicked asks, so it is
    // only saved.
    QTest::addRow("attachment, timer right after a click on the page")
        << "/docs/guide" << pdf << "click, then timer" << "Lab Guide.pdf" << false;
    QTest::addRow("type the engine cannot show, clicked")
        << "/files/data.xyz" << "type=application/x-lab-data&head=LABDATA&size=200000" << "click" << "data.xyz" << false;
    // The engine could show plain text, so it is the attachment header that turns this answer into
    // a download.
    QTest::addRow("text file, location set by a timer")
        << "/files/get" << "type=text/plain&cd=attachment; filename=notes.txt&head=notes&size=3000" << "timer"
        << "notes.txt" << false;
    QTest::addRow("windows program, clicked")
        << "/files/setup.exe" << "type=application/octet-stream&head=MZ&size=500000" << "click" << "setup.exe" << true;
    // Neither the name nor the type gives this one away; the first bytes do, being those of an ELF
    // executable.
    QTest::addRow("program under another name, clicked")
        << "/files/tool.dat" << "type=application/octet-stream&head=%7FELF&size=50000" << "click" << "tool.dat" << true;
    // The program list and Open see the name as saved: without what hid its type or made it hidden.
    QTest::addRow("program behind a direction override, clicked")
        << "/files/get" << "type=application/octet-stream&cd=attachment; filename=\"invoice%E2%80%AEfdp.exe\"&head=x&size=100"
        << "click" << "invoicefdp.exe" << true;
    QTest::addRow("document with a leading dot, clicked")
        << "/files/get" << "type=application/octet-stream&cd=attachment; filename=.escape.odt&head=x&size=100" << "click"
        << "escape.odt" << false;
    // Files that start programs or reach other machines when opened, whatever the user clicked.
    for (const char *name : {"connect.rdp", "query.iqy", "tool.pyz", "sheet.slk", "app.appref-ms", "Launcher.desktop"}) {
        // The bodies are a single "x" followed by numbers, so content tells nothing here and the
        // verdict has to come from the name.
        QTest::addRow("%s, clicked", name)
            << "/files/get" << QStringLiteral("type=application/octet-stream&cd=attachment; filename=%1&head=x&size=100").arg(name)
            << "click" << name << true;
    }
}

// Loads the portal page in a real view, lets the row's way of asking start the download, then
// checks everything the user and the desktop would notice. Three flags decide the expectation:
// asked comes from the way of asking, program from the row, and opened needs the first without the
// second.
void TestDownloadPage::openedOnlyAfterUserAction()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, how);
    QFETCH(QString, fileName);
    QFETCH(bool, program);

    QUrl url = server.url(path);
    url.setQuery(query);
    // The expected body is rebuilt from the same query with the same decoding as in the server's
    // handler, so the rows need not state it.
    const QUrlQuery items(url);
    const QByteArray body = bodyOf(items.queryItemValue(QStringLiteral("head"), QUrl::FullyDecoded).toUtf8(),
                                   items.queryItemValue(QStringLiteral("size")).toInt());
    const QString saved = downloads + QLatin1Char('/') + fileName;

    HbWebView view(TestClientContext::instance()->networkManager, nullptr, nullptr);
    view.resize(640, 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setZoomFactor(1.0);
    QVERIFY(loadAndWait(&view, server.url(QStringLiteral("/portal"))));
    QWebFrame *frame = view.page()->mainFrame();
    // Full encoding turns spaces and double quotes in the query into escapes, so the address fits
    // into the quoted script strings below. It is inserted by a single arg() call, which does not
    // scan the inserted text, so its percent escapes are not taken for place markers.
    const QString address = url.toString(QUrl::FullyEncoded);
    QWebFrame *hidden = nullptr;
    if (how.startsWith(QLatin1String("click, then"))) {
        // A hidden frame with a document of its own, then a click on the page where it does
        // nothing: the page itself holds the user's action, the frame does not.
        frame->evaluateJavaScript(QStringLiteral("var spot = document.createElement('div'); spot.id = 'spot';"
                                                 "spot.style.height = '60px'; document.body.appendChild(spot);"
                                                 "var f = document.createElement('iframe'); f.style.display = 'none';"
                                                 "f.src = '/portal?hidden'; document.body.appendChild(f);"));
        // The frame object appears before its document has loaded. Waiting for the link inside it
        // ensures that the later script runs in the portal document and not in the empty one that
        // it replaces.
        QTRY_COMPARE(frame->childFrames().size(), 1);
        hidden = frame->childFrames().first();
        QTRY_VERIFY(!hidden->findFirstElement(QStringLiteral("#link")).isNull());
        QVERIFY(clickElement(&view, QStringLiteral("#spot")));
    }
    // What the page's frames did, in the frame that asked for the download: only a click in
    // that frame (or in one inside it) makes the download the user's.
    const bool asked = how == QLatin1String("click") || how == QLatin1String("click, then timer");
    if (how == QLatin1String("click")) {
        // The address is put into the link first and the click follows as a mouse event on the
        // view, so the navigation comes from user input and not from script.
        frame->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(address));
        QVERIFY(clickElement(&view, QStringLiteral("#link")));
    } else if (how == QLatin1String("click, then iframe")) {
        hidden->evaluateJavaScript(QStringLiteral("location.href = '%1';").arg(address));
    } else if (how == QLatin1String("iframe")) {
        frame->evaluateJavaScript(QStringLiteral("var f = document.createElement('iframe'); f.style.display = 'none';"
                                                 "f.src = '%1'; document.body.appendChild(f);").arg(address));
    } else {
        // Shared by "timer" and "click, then timer"; only the earlier click on the page tells them
        // apart. The delay makes the navigation start from a timer in the page, after
        // evaluateJavaScript() has returned.
        frame->evaluateJavaScript(QStringLiteral("setTimeout(function () { location.href = '%1'; }, 100);").arg(address));
    }

    // Every download ends with a line in its window's notice.
    QTRY_VERIFY_WITH_TIMEOUT(!noticeTexts().filter(QStringLiteral("Saved ")).isEmpty(), 20000);
    auto *bar = view.findChild<HbNoticeBar *>();
    QVERIFY(bar && bar->isVisible());
    const QString line = savedLine(fileName);
    // The bar must hold exactly one line, so a leftover progress line or a second notice fails
    // here as well.
    QCOMPARE(bar->texts(), QStringList{program ? line + QStringLiteral(". It is a program and is not opened from here.") : line});
    // For a program the Open button does not exist at all, rather than being hidden or disabled:
    // noticeButton() would return a hidden one.
    QCOMPARE(noticeButton(bar, fileName, "openButton") != nullptr, !program);
    QVERIFY(noticeButton(bar, fileName, "showFolderButton")->isVisible());
    QCOMPARE(folderContents(), QStringList(fileName));
    QVERIFY(readBytes(saved) == body); // nothing lost at the hand-over

    // A clicked setup.exe has asked true and program true, so it stays unopened and the log names
    // the program as the reason. The PDF asked for by the hidden frame has both false, so the log
    // names the absent user action. Being a program is the reason given first.
    const bool opened = asked && !program;
    QCOMPARE(system->urls(), opened ? QList<QUrl>({QUrl::fromLocalFile(saved)}) : QList<QUrl>());
    QVERIFY(recorder->contains(opened ? QStringLiteral("opening downloaded file")
                                      : program ? QStringLiteral("downloaded file is a program, not opening it")
                                                : QStringLiteral("download did not follow a user action, not opening it")));
}

void TestDownloadPage::noticeOffersOpenAndFolder()
{
    // Saved without a user action, so not opened; the notice's buttons are the user's action.
    HbMainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *view = window.findChild<HbWebView *>();
    QVERIFY(loadAndWait(view, server.url(QStringLiteral("/portal"))));
    system->clear(); // the brand's start page
    // Each download is awaited before the next starts. That fixes the order of the lines, PDF
    // first and connect.rdp second, which the comparison of the whole list below depends on.
    for (const char *name : {"Lab Guide.pdf", "connect.rdp"}) {
        QUrl url = server.url(QStringLiteral("/files/get"));
        url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=\"%1\"&head=x&size=1000").arg(name));
        view->page()->mainFrame()->evaluateJavaScript(
            QStringLiteral("var f = document.createElement('iframe'); f.style.display = 'none';"
                           "f.src = '%1'; document.body.appendChild(f);").arg(url.toString(QUrl::FullyEncoded)));
        // The filter matches part of a line, so it also finds connect.rdp, whose line goes on with
        // the remark about programs.
        QTRY_VERIFY_WITH_TIMEOUT(!noticeTexts().filter(savedLine(QLatin1String(name))).isEmpty(), 20000);
    }
    auto *bar = view->findChild<HbNoticeBar *>();
    QVERIFY(bar);
    QCOMPARE(system->urls(), QList<QUrl>());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!noticeButton(bar, QStringLiteral("connect.rdp"), "openButton"));
    // Along the bottom of the page, inside its window.
    QCOMPARE(bar->geometry().bottom(), view->rect().bottom());
    QCOMPARE(bar->width(), view->width());

    // The order of the clicks is the order expected in urls(): the folder itself, then the file.
    // Pressing Open counts as the user's action although the download was started by script.
    QTest::mouseClick(noticeButton(bar, QStringLiteral("Lab Guide.pdf"), "showFolderButton"), Qt::LeftButton);
    QTest::mouseClick(noticeButton(bar, QStringLiteral("Lab Guide.pdf"), "openButton"), Qt::LeftButton);
    QCOMPARE(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads), QUrl::fromLocalFile(downloads + QStringLiteral("/Lab Guide.pdf"))}));

    // Nothing on the system opens files (no handler on this platform): the line says so.
    system = std::make_unique<SystemUrlRecorder>(QStringList{QStringLiteral("http")});
    // The remark goes into the line already there: the list still has two entries afterwards, and
    // the program remark of connect.rdp has given way to the one about folders.
    QTest::mouseClick(noticeButton(bar, QStringLiteral("Lab Guide.pdf"), "openButton"), Qt::LeftButton);
    QTest::mouseClick(noticeButton(bar, QStringLiteral("connect.rdp"), "showFolderButton"), Qt::LeftButton);
    QCOMPARE(bar->texts(), (QStringList{savedLine(QStringLiteral("Lab Guide.pdf")) + QStringLiteral(". Nothing on this system opens this type of file."),
                                        savedLine(QStringLiteral("connect.rdp")) + QStringLiteral(". Nothing on this system shows folders.")}));

    // The same when a download the user asked for finds nothing to open it.
    QUrl asked = server.url(QStringLiteral("/files/get"));
    asked.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=slides.odp&head=x&size=1000"));
    view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("document.getElementById('link').href = '%1';").arg(asked.toString(QUrl::FullyEncoded)));
    view->setZoomFactor(1.0);
    QVERIFY(clickElement(view, QStringLiteral("#link")));
    // The new line is the third, index 2. value() gives an empty string while it does not exist
    // yet, so the repeated check can start before the line is added.
    QTRY_COMPARE_WITH_TIMEOUT(bar->texts().value(2),
                              savedLine(QStringLiteral("slides.odp")) + QStringLiteral(". Nothing on this system opens this type of file."),
                              20000);

    // Each line closes on its own; the bar goes with the last.
    for (int i = 3; i > 0; --i) {
        // "Saved" matches every line, so each round closes the first one still visible: three
        // lines become 2, 1 and 0.
        QTest::mouseClick(noticeButton(bar, QStringLiteral("Saved"), "closeButton"), Qt::LeftButton);
        QCOMPARE(bar->texts().size(), i - 1);
    }
    QVERIFY(!bar->isVisible());
}

// The server announces 2000000 bytes and breaks off after 300000. The load is started as the
// user's own, so the file would have been opened had it arrived; that it is not, and that no
// partial file remains, is due to the failure.
void TestDownloadPage::brokenTransferIsNotOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=2000000&cut=300000"));
    std::unique_ptr<HbWebPage> page(newPage());
    page->loadForUser(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("failed to download")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("download failed")));
    QVERIFY(recorder->contains(QStringLiteral("failed to download \"%1/report.pdf\"").arg(downloads)));
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(system->urls(), QList<QUrl>());

    // The user is told, without being stopped; a page without a window gets a window of its own.
    const QStringList texts = noticeTexts();
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts.first().startsWith(QLatin1String("The download of \"report.pdf\" failed")));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(handler()->runningDownloads(), 0);
}

// Both downloads want the name report.pdf. Each stalls after 100000 of 400000 bytes, so both are
// under way before either may finish, and one release lets them end close together.
void TestDownloadPage::twoDownloadsEndingTogetherAreBothOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=100000"));
    std::unique_ptr<HbWebPage> first(newPage());
    std::unique_ptr<HbWebPage> second(newPage());
    first->loadForUser(url);
    second->loadForUser(url);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 20000);
    // Being held by the server is not enough: both answers must also have been recognised as
    // downloads before the bodies go on.
    QTRY_COMPARE(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), 2);

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls().size(), 2, 20000);
    // Names are sorted, and "-" comes before "." in character order, so report-1.pdf is listed
    // first.
    QCOMPARE(folderContents(), QStringList({"report-1.pdf", "report.pdf"}));
    const QList<QUrl> opened = system->urls();
    // Which download ends first, and which page got which name, is left open, so the addresses are
    // compared as sets.
    QCOMPARE(QSet<QUrl>(opened.begin(), opened.end()),
             QSet<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf")),
                         QUrl::fromLocalFile(downloads + QStringLiteral("/report-1.pdf"))}));
}

void TestDownloadPage::downloadOutlivesItsPage()
{
    // A pop-up window may be closed while its download still runs.
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=100000"));
    auto *view = new HbWebView(TestClientContext::instance()->networkManager, nullptr, nullptr);
    view->show();
    view->loadForUser(url);
    // The view may be deleted only after the answer has become a download. Deleted earlier, it
    // would take an ordinary page load with it and the test would show nothing.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("unsupported content, downloading")), 20000);
    QTRY_COMPARE(server.heldCount(), 1);
    delete view;

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
    // The view that could have held the notice is gone, yet the user is still told, once.
    QCOMPARE(noticeTexts(), QStringList{savedLine(QStringLiteral("report.pdf"))});
}

// A navigation that turns into a download must leave the window as it was: same address, same
// document, progress bar gone and status "Done", without the text of an error page.
void TestDownloadPage::mainWindowKeepsItsPage()
{
    HbMainWindow window;
    auto *view = window.findChild<HbWebView *>();
    QWebPage *page = view->page();
    QVERIFY(loadAndWait(view, server.url(QStringLiteral("/portal"))));
    system->clear(); // the brand's start page

    QUrl download = server.url(QStringLiteral("/files/report"));
    download.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=20000"));
    // Created after the portal page has loaded, so the single signal expected below belongs to the
    // navigation that became a download.
    QSignalSpy loadFinished(page, &QWebPage::loadFinished);
    page->mainFrame()->evaluateJavaScript(QStringLiteral("location.href = '%1'").arg(download.toString(QUrl::FullyEncoded)));
    // The view has no bar until there is something to tell, hence the test for null inside the
    // repeated expression.
    QTRY_COMPARE_WITH_TIMEOUT(view->findChild<HbNoticeBar *>() ? view->findChild<HbNoticeBar *>()->texts() : QStringList(),
                              QStringList{savedLine(QStringLiteral("report.pdf"))}, 20000);
    QTRY_COMPARE(loadFinished.size(), 1);
    QCOMPARE(system->urls(), QList<QUrl>()); // the page's script alone opens nothing

    QCOMPARE(page->mainFrame()->url(), server.url(QStringLiteral("/portal")));
    QCOMPARE(page->mainFrame()->findFirstElement(QStringLiteral("#marker")).toPlainText(), QStringLiteral("portal page"));
    QVERIFY(!page->mainFrame()->toPlainText().contains(QLatin1String("interrupted")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Done"));
    QVERIFY(!window.findChild<QProgressBar *>()->isVisible());

    // A load that really fails afterwards still says so.
    QVERIFY(loadAndWait(view, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()))));
    // loadAndWait() returned true for a refused connection, so its result says only that loading
    // has ended; the status text is what tells success from failure.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Failed"));
}

void TestDownloadPage::missingDownloadFolderIsCreated()
{
    // Takes away the folder that init() has just made, so the download itself has to create it.
    QVERIFY(QDir(downloads).removeRecursively());
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=1000"));
    std::unique_ptr<HbWebPage> page(newPage());
    page->loadForUser(url);
    QTRY_COMPARE_WITH_TIMEOUT(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
    QCOMPARE(folderContents(), QStringList({"report.pdf"}));
    QCOMPARE(noticeTexts(), QStringList{savedLine(QStringLiteral("report.pdf"))});
}

void TestDownloadPage::downloadsWaitForTheirServer()
{
    // More stalled downloads from the portal's server than may run at once: the rest wait
    // on lines of their own, the portal's next request is still answered while the network
    // side has a connection left, and each waiting one starts when a running one ends,
    // still opened as the user asked. Nothing is asked for twice.
    const int max = DownloadHandler::maxDownloadsPerServer;
    // Qt's network manager opens at most six connections to one host. All the stalled downloads
    // keep theirs, and the portal request below needs one more, so total has to stay under six if
    // maxDownloadsPerServer is ever raised.
    const int total = max + 2;
    std::vector<std::unique_ptr<HbWebPage>> pages;
    QSet<QUrl> expected;
    for (int i = 0; i < total; ++i) {
        QUrl url = server.url(QStringLiteral("/files/report"));
        url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report%1.pdf&head=%PDF-1.4&size=400000&hold=10")
                         .arg(i));
        // Every download gets a page of its own, because a new load in the same page would take
        // the place of the one before.
        pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
        pages.back()->loadForUser(url);
        expected << QUrl::fromLocalFile(downloads + QStringLiteral("/report%1.pdf").arg(i));
    }
    // Even a download that has to wait is logged here, since it is recognised from its headers;
    // the limit applies to what is read after that.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), total, 20000);
    QTRY_COMPARE(server.heldCount(), total); // the waiting ones are not read
    QCOMPARE(handler()->runningDownloads(), max);
    QCOMPARE(handler()->waitingDownloads(), total - max);

    std::unique_ptr<QNetworkReply> portal(TestClientContext::instance()->networkManager->get(QNetworkRequest(server.url(QStringLiteral("/portal")))));
    QSignalSpy portalFinished(portal.get(), &QNetworkReply::finished);
    QVERIFY(portalFinished.wait(10000));
    QCOMPARE(portal->error(), QNetworkReply::NoError);
    QCOMPARE(server.heldCount(), total); // still stalled
    // A line per download: those waiting say so.
    const QString host = server.url(QStringLiteral("/")).host();
    QTRY_COMPARE(noticeTexts().size(), total);
    const QStringList waitingLines = noticeTexts().filter(QStringLiteral("waiting until another download from %1 has ended").arg(host));
    QCOMPARE(waitingLines.size(), total - max);

    // Every release lets the running ones end; the waiting ones follow, at most max at a time.
    QElapsedTimer clock;
    clock.start();
    // qWait() runs the event loop, without which neither the server nor the handler would move on.
    // The time limit turns a stuck download into a failed comparison below instead of an endless
    // loop.
    while (system->urls().size() < total && clock.elapsed() < 30000) {
        QVERIFY(handler()->runningDownloads() <= max);
        server.releaseHeld();
        QTest::qWait(20);
    }
    const QList<QUrl> opened = system->urls();
    QCOMPARE(QSet<QUrl>(opened.begin(), opened.end()), expected);
    // The set comparison alone would not notice a file opened twice; the count does.
    QCOMPARE(opened.size(), total);
    for (int i = 0; i < total; ++i)
        QCOMPARE(readBytes(downloads + QStringLiteral("/report%1.pdf").arg(i)).size(), 400000);
    // Checks that a waiting download kept its first answer: a second request for any of them would
    // raise this number.
    QCOMPARE(server.requests.size(), total + 1); // each once, and the portal
    QVERIFY(!recorder->contains(QStringLiteral("dropping")));
    QTRY_COMPARE(handler()->runningDownloads(), 0);
    QCOMPARE(handler()->waitingDownloads(), 0);
    QVERIFY(noticeTexts().filter(QStringLiteral("waiting until")).isEmpty());
}

void TestDownloadPage::beyondTheWaitingLimitADownloadIsDropped()
{
    // A page that starts downloads without end: beyond the limit of waiting ones a further
    // one is dropped with a notice, and everything before it is still saved. The network
    // side gives a manager only a few connections per server, so the replies come from
    // several managers to reach the limit.
    const int max = DownloadHandler::maxDownloadsPerServer;
    // The total is made up of max running, limit waiting and one more. With nothing able to finish
    // while the bodies stall, exactly the last one handed over is dropped.
    const int limit = DownloadHandler::maxWaitingPerServer;
    const int total = max + limit + 1;
    // Kept below the six connections Qt gives a manager for one host, so every reply gets its
    // headers although all bodies stall. Replies 0 to 3 use the first manager, reply 4 creates the
    // second.
    const int perManager = 4;
    // A reply is a child of the manager that made it, so the managers have to live until the loop
    // at the end has run all downloads out.
    std::vector<std::unique_ptr<HbNetworkManager>> managers;
    QList<QNetworkReply *> replies;
    for (int i = 0; i < total; ++i) {
        if (i % perManager == 0)
            managers.push_back(std::make_unique<HbNetworkManager>());
        QUrl url = server.url(QStringLiteral("/files/report"));
        url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=flood%1.dat&size=1000&hold=10").arg(i));
        replies << managers.back()->get(QNetworkRequest(url));
    }
    for (QNetworkReply *reply : qAsConst(replies)) {
        // A valid status code shows that the headers are in, which is the state in which a page
        // would hand over content it cannot show.
        QTRY_VERIFY_WITH_TIMEOUT(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(), 20000);
        // Passed directly to the one shared handler, which counts downloads per server whichever
        // manager a reply comes from. Going through the list in order makes the last reply the one
        // too many.
        handler()->handleUnsupportedContent(reply, nullptr, false);
    }
    QVERIFY(recorder->contains(QStringLiteral("dropping")));
    QCOMPARE(handler()->waitingDownloads(), limit);
    const QString host = server.url(QStringLiteral("/")).host();
    const QStringList texts = noticeTexts();
    QCOMPARE(texts.filter(QStringLiteral("Too many downloads from %1 are waiting").arg(host)).size(), 1);
    QCOMPARE(texts.filter(QStringLiteral("waiting until another download from %1 has ended").arg(host)).size(), limit);

    QElapsedTimer clock;
    clock.start();
    while ((handler()->runningDownloads() > 0 || handler()->waitingDownloads() > 0) && clock.elapsed() < 60000) {
        server.releaseHeld();
        QTest::qWait(20);
    }
    QCOMPARE(handler()->waitingDownloads(), 0);
    QTRY_COMPARE(handler()->runningDownloads(), 0);
    // Every file but the dropped one is there, including all those that had to wait.
    QCOMPARE(QDir(downloads).entryList({QStringLiteral("flood*.dat")}, QDir::Files).size(), total - 1);
}

// Occupies every running place, so that the next download from the server has to wait. The caller
// keeps the pages and later calls releaseHeld() to let the downloads end.
void TestDownloadPage::fillServer(std::vector<std::unique_ptr<HbWebPage>> &pages)
{
    const int max = DownloadHandler::maxDownloadsPerServer;
    for (int i = 0; i < max; ++i) {
        QUrl url = server.url(QStringLiteral("/files/report"));
        url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=busy%1.dat&size=100000&hold=10").arg(i));
        pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
        // Loaded without a user action, so these files are saved but not opened, and the callers'
        // checks of urls() see only the download under test.
        pages.back()->mainFrame()->load(url);
    }
    // A failed check in a helper returns from the helper alone and the calling test goes on. Both
    // conditions are needed: the server has stalled all bodies, and the handler counts them as
    // running.
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), max, 20000);
    QTRY_COMPARE(handler()->runningDownloads(), max);
}

void TestDownloadPage::oneTimeLinkIsFetchedOnce()
{
    // A link that works once: the waiting download keeps its answer, and the redirect that a
    // second request would get (a page that names itself a download) is never saved or opened.
    onceServed = 0;
    std::vector<std::unique_ptr<HbWebPage>> pages;
    fillServer(pages);
    pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
    pages.back()->loadForUser(server.url(QStringLiteral("/once")));
    QTRY_COMPARE_WITH_TIMEOUT(handler()->waitingDownloads(), 1, 20000);

    // The stalled downloads end first; the place that becomes free starts the waiting one, which
    // is read from the answer it has held since the beginning.
    server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(noticeTexts().contains(savedLine(QStringLiteral("ticket.pdf"))), 20000);
    // All 200000 bytes are compared, since the answer sat unread while the other downloads were
    // running.
    QVERIFY(readBytes(downloads + QStringLiteral("/ticket.pdf")) == bodyOf("%PDF-1.4 ticket", 200000));
    QCOMPARE(onceServed, 1);
    QTRY_COMPARE(handler()->runningDownloads(), 0);
    QVERIFY(QDir(downloads).entryList({QStringLiteral("*.html")}).isEmpty());
    QCOMPARE(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/ticket.pdf"))}));
}

void TestDownloadPage::waitingDownloadStartsAfterTheLongestWait()
{
    // Servers that keep their downloads running (a byte now and then, under the stall limit)
    // hold up a waiting download only for the longest wait.
    handler()->setLongestWait(300);
    std::vector<std::unique_ptr<HbWebPage>> pages;
    fillServer(pages);
    QUrl url = server.url(QStringLiteral("/files/get"));
    // Without hold in the query, this body is sent in full, so once it may start nothing but
    // reading is left.
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=patient.dat&head=P&size=5000"));
    pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
    pages.back()->loadForUser(url);
    QTRY_COMPARE_WITH_TIMEOUT(handler()->waitingDownloads(), 1, 20000);

    QTRY_VERIFY_WITH_TIMEOUT(noticeTexts().contains(savedLine(QStringLiteral("patient.dat"))), 20000);
    // The number of stalled answers is unchanged, which proves that the waiting one started
    // because of its wait of 300 ms, logged as 0.3 s, and not because a place became free.
    QCOMPARE(server.heldCount(), DownloadHandler::maxDownloadsPerServer); // the others still run
    QVERIFY(readBytes(downloads + QStringLiteral("/patient.dat")) == bodyOf("P", 5000));
    QVERIFY(recorder->contains(QStringLiteral("download waited 0.3 s, starting it")));
    // The handler is shared by all tests, so the usual limit is put back for those that follow.
    handler()->setLongestWait(DownloadHandler::defaultLongestWait);
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(handler()->runningDownloads(), 0, 20000);
}

void TestDownloadPage::lineShowsTheTransfer_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("length");

    QTest::addRow("with length") << "type=application/octet-stream&cd=attachment; filename=archive.dat&size=400000&hold=100000" << true;
    // A chunked answer announces no total, so the line can show neither "of ..." nor a share in
    // the progress bar.
    QTest::addRow("chunked") << "type=application/octet-stream&cd=attachment; filename=archive.dat&size=400000&hold=100000&chunk=4096"
                             << false;
}

void TestDownloadPage::lineShowsTheTransfer()
{
    QFETCH(QString, query);
    QFETCH(bool, length);

    QUrl url = server.url(QStringLiteral("/cached"));
    url.setQuery(query);
    HbWebView view(TestClientContext::instance()->networkManager, nullptr, nullptr);
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.loadForUser(url);
    QTRY_VERIFY_WITH_TIMEOUT(view.findChild<HbNoticeBar *>() && view.findChild<HbNoticeBar *>()->isVisible(), 20000);
    auto *bar = view.findChild<HbNoticeBar *>();
    auto *progress = bar->findChild<QProgressBar *>(QStringLiteral("noticeProgress"));
    QVERIFY(progress);
    // Name, bytes (of the total when announced) and the rate, while it comes in.
    const QString total = length ? QStringLiteral(" of %1").arg(QLocale().formattedDataSize(400000)) : QString();
    // With a length, the server stalls at exactly 100000 bytes and the amount is known. Without
    // one, any number with a unit is accepted.
    const QString received = length ? QLocale().formattedDataSize(100000) : QStringLiteral("[^ ]+ [^ ]+");
    // In an English locale the line begins like "archive.dat: 97.66 KiB of", followed by the
    // total, a comma and the rate. The rate depends on the machine, so only its form is checked.
    const QRegularExpression shown(QStringLiteral("^archive\\.dat: %1%2, [^ ]+ [^ ]+/s$").arg(received, total));
    QTRY_VERIFY_WITH_TIMEOUT(shown.match(bar->texts().value(0)).hasMatch() && bar->texts().value(0) != QStringLiteral("archive.dat"), 10000);
    QVERIFY(progress->isVisible());
    // 100000 of 400000 bytes is a quarter, so 250 means that the bar counts in thousandths. A
    // maximum of 0 is how QProgressBar shows activity without a known end.
    if (length)
        QCOMPARE(progress->value(), 250);
    else
        QCOMPARE(progress->maximum(), 0); // busy
    QVERIFY(noticeButton(bar, QStringLiteral("archive.dat"), "cancelButton")->isVisible());
    // While the transfer runs the close button exists but is hidden: the line can be cancelled,
    // not dismissed.
    QVERIFY(!noticeButton(bar, QStringLiteral("archive.dat"), "closeButton")->isVisible());

    // Then the line of the saved file.
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(bar->texts(), QStringList{savedLine(QStringLiteral("archive.dat"))}, 20000);
    QVERIFY(!progress->isVisible());
    QVERIFY(noticeButton(bar, QStringLiteral("archive.dat"), "showFolderButton")->isVisible());
    // The cancel button is gone rather than hidden, since noticeButton() would return a hidden
    // one.
    QVERIFY(!noticeButton(bar, QStringLiteral("archive.dat"), "cancelButton"));
}

void TestDownloadPage::cancelLeavesNothing_data()
{
    QTest::addColumn<bool>("waiting");

    QTest::addRow("running") << false;
    QTest::addRow("waiting") << true;
}

void TestDownloadPage::cancelLeavesNothing()
{
    QFETCH(bool, waiting);

    std::vector<std::unique_ptr<HbWebPage>> pages;
    // With all places taken, the download below can only wait. Without this step it runs at once.
    if (waiting)
        fillServer(pages);
    QUrl url = server.url(QStringLiteral("/files/get"));
    url.setQuery(QStringLiteral("type=application/pdf&cd=attachment; filename=big.pdf&head=%PDF-1.4&size=2000000&hold=300000"));
    HbWebView view(TestClientContext::instance()->networkManager, nullptr, nullptr);
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.loadForUser(url);
    // The bar appears with its first notice, so both bar and button are looked up again on every
    // try. On failure the message lists the notices that were on the screen.
    QTRY_VERIFY2_WITH_TIMEOUT(view.findChild<HbNoticeBar *>() && noticeButton(view.findChild<HbNoticeBar *>(), QStringLiteral("big.pdf"), "cancelButton"),
                              qPrintable(noticeTexts().join(QLatin1Char('\n'))), 20000);
    auto *bar = view.findChild<HbNoticeBar *>();
    if (waiting) {
        QCOMPARE(handler()->waitingDownloads(), 1);
    } else {
        // Mid-way: part of the body is on the disk.
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 1, 20000);
        // The server has sent 300000 bytes and stalled, and all of them must have reached the
        // disk. The file has no name in the folder yet, so its size is read through the process's
        // open descriptors.
        QTRY_COMPARE(openPartialFileSize(downloads), qint64(300000));
    }

    QTest::mouseClick(noticeButton(bar, QStringLiteral("big.pdf"), "cancelButton"), Qt::LeftButton);
    // Checked without waiting: the cancellation has taken effect by the time the click returns.
    QCOMPARE(bar->texts().filter(QStringLiteral("big.pdf")), QStringList{QStringLiteral("Cancelled big.pdf")});
    QVERIFY(noticeButton(bar, QStringLiteral("Cancelled big.pdf"), "closeButton")->isVisible());
    QCOMPARE(folderContents().filter(QStringLiteral("big")), QStringList());
    // Also holds while the busy downloads are still running, because their partial files have no
    // names in the folder either.
    QCOMPARE(folderContents(), QStringList());
    // The descriptor must be closed as well: an unnamed file takes up disk space for as long as it
    // is open.
    if (!waiting)
        QCOMPARE(openPartialFileSize(downloads), qint64(-1));
    // Only the cancelled download leaves the count. In the waiting case the ones from fillServer()
    // go on, in the running case nothing is left.
    QCOMPARE(handler()->runningDownloads() + handler()->waitingDownloads(), waiting ? DownloadHandler::maxDownloadsPerServer : 0);
    QCOMPARE(system->urls(), QList<QUrl>());
    // Lets the rest of the bodies come, to show that the cancelled file does not turn up after
    // all.
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(handler()->runningDownloads(), 0, 20000);
    QCOMPARE(folderContents().filter(QStringLiteral("big")), QStringList());
}

void TestDownloadPage::roomIsCheckedFirst_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("failure");

    // A download folder of 1 MiB.
    QTest::addRow("announced length too large")
        << "type=application/octet-stream&cd=attachment; filename=huge.iso&size=4000000"
        << QStringLiteral("The download of \"huge.iso\" was refused: it needs %1, but the download folder has only ")
               .arg(QLocale().formattedDataSize(4000000));
    // Without an announced length nothing can be compared in advance, so this one starts and fails
    // while writing, and the expected text ends before the reason given by the system.
    QTest::addRow("no length, outgrows the room")
        << "type=application/octet-stream&cd=attachment; filename=huge.iso&size=4000000&chunk=65536"
        << QStringLiteral("The download of \"huge.iso\" failed: ");
}

void TestDownloadPage::roomIsCheckedFirst()
{
    QFETCH(QString, query);
    QFETCH(QString, failure);

    // Mounting needs root. Elsewhere the test is skipped, so a run as an ordinary user says
    // nothing about these cases.
    if (geteuid() != 0)
        QSKIP("a small file system for the download folder needs root");
    QProcess mount;
    // The mount covers the folder made by init() and belongs to the user running the test, so the
    // download can write to it until its 1 MiB is used up.
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=1m,mode=0700,uid=%1").arg(getuid()), QStringLiteral("tmpfs"), downloads});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        QSKIP("cannot mount a small file system here");
    // Runs on every way out, a failed check included, since the next init() is about to delete
    // this folder. The guard is declared before the page, so the page is destroyed first and the
    // folder is unmounted after it.
    const auto unmount = qScopeGuard([this] { QProcess::execute(QStringLiteral("umount"), {downloads}); });

    QUrl url = server.url(QStringLiteral("/cached"));
    url.setQuery(query);
    std::unique_ptr<HbWebPage> page(newPage());
    page->loadForUser(url);
    // The closing quote and the space pick out the lines that report an outcome; a progress line
    // gives the name without quotes.
    QTRY_VERIFY_WITH_TIMEOUT(!noticeTexts().filter(QStringLiteral("huge.iso\" ")).isEmpty(), 20000);
    const QString line = noticeTexts().filter(QStringLiteral("huge.iso\" ")).first();
    QVERIFY2(line.startsWith(failure), qPrintable(line));
    QTRY_COMPARE(handler()->runningDownloads(), 0);
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(system->urls(), QList<QUrl>());
    // Only the refusal is decided before anything is written, so only that row leaves this
    // message.
    if (failure.contains(QLatin1String("refused")))
        QVERIFY(recorder->contains(QStringLiteral("download refused, not enough room")));
}

void TestDownloadPage::waitingDownloadLosesNothing_data()
{
    QTest::addColumn<bool>("post");

    // Neither is asked for again: held unread until its turn.
    QTest::addRow("link") << false;
    QTest::addRow("form") << true;
}

void TestDownloadPage::waitingDownloadLosesNothing()
{
    QFETCH(bool, post);

    const int max = DownloadHandler::maxDownloadsPerServer;
    std::vector<std::unique_ptr<HbWebPage>> pages;
    // The busy downloads use another path than the one under test, which keeps them out of the
    // request count at the end.
    for (int i = 0; i < max; ++i) {
        QUrl url = server.url(QStringLiteral("/files/report"));
        url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=busy%1.dat&size=100000&hold=10").arg(i));
        pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
        pages.back()->mainFrame()->load(url);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), max, 20000);

    // Larger than what a reply holds unread, sent without a pause.
    const int size = 3 * 1024 * 1024;
    QUrl url = server.url(QStringLiteral("/files/get"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=waiting.dat&head=WAIT&size=%1").arg(size));
    pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
    // For the form a second request would send the data again, which a server may act on twice;
    // holding the first answer avoids that for both kinds.
    if (post)
        pages.back()->mainFrame()->load(QNetworkRequest(url), QNetworkAccessManager::PostOperation, "field=value");
    else
        pages.back()->mainFrame()->load(url);
    QTRY_COMPARE_WITH_TIMEOUT(handler()->waitingDownloads(), 1, 20000);
    QTest::qWait(500); // the server pushes what it can meanwhile
    // While it waits, no file of that name exists, so nothing half-finished can be mistaken for
    // the download.
    QVERIFY(!QFileInfo::exists(downloads + QStringLiteral("/waiting.dat")));

    server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(noticeTexts().contains(savedLine(QStringLiteral("waiting.dat"))), 20000);
    // The body of 3145728 bytes exceeds what was held unread, so the server had to be slowed down
    // and resumed without a byte lost.
    QVERIFY(readBytes(downloads + QStringLiteral("/waiting.dat")) == bodyOf("WAIT", size));
    int asked = 0;
    for (const ScriptedHttpRequest &request : qAsConst(server.requests)) {
        if (request.path() == "/files/get")
            ++asked;
    }
    QCOMPARE(asked, 1);
    QTRY_COMPARE(handler()->runningDownloads(), 0);
}

void TestDownloadPage::downloadsStayOutOfTheCache_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("download");

    // The control row: the same path and headers with a type the page displays. It shows that the
    // cache does store answers, so the empty cache in the other rows means something.
    QTest::addRow("page") << "type=text/html&head=<p>cached&size=5000" << false;
    QTest::addRow("chunked program") << "type=application/octet-stream&head=MZ&size=3000000&chunk=65536" << true;
    QTest::addRow("chunked type the engine cannot show") << "type=application/x-lab-data&size=3000000&chunk=65536" << true;
    // The type alone would be shown in the page, and cached; the attachment header makes it a
    // download that must not be stored.
    QTest::addRow("attachment shown as text") << "type=text/plain&cd=attachment; filename=notes.txt&size=30000&chunk=4096" << true;
    QTest::addRow("attachment with length") << "type=application/pdf&cd=attachment; filename=guide.pdf&head=%PDF-1.4&size=30000" << true;
}

void TestDownloadPage::downloadsStayOutOfTheCache()
{
    QFETCH(QString, query);
    QFETCH(bool, download);

    // The cache belongs to the manager shared by all tests, so it is emptied first and whatever is
    // found later comes from this load.
    TestClientContext::instance()->networkManager->cache()->clear();
    QUrl url = server.url(QStringLiteral("/cached"));
    url.setQuery(query);
    std::unique_ptr<HbWebPage> page(newPage());
    QSignalSpy loadFinished(page.get(), &QWebPage::loadFinished);
    page->mainFrame()->load(url);
    // Comes for a download too, as the page's navigation ends when the content is handed over. The
    // file may still be arriving at that point, hence the wait for the saved line.
    QVERIFY(loadFinished.wait(20000));
    if (download) {
        QTRY_COMPARE_WITH_TIMEOUT(noticeTexts().filter(QRegularExpression(QStringLiteral("^Saved "))).size(), 1, 20000);
        QCOMPARE(noticeTexts().size(), 1);
        // Checked both ways: no file on disk below the cache directory, and no entry that the
        // cache would find under this address.
        QCOMPARE(cacheFiles(), QStringList());
        QVERIFY(!TestClientContext::instance()->networkManager->cache()->metaData(url).isValid());
    } else {
        // The cache itself works: what a page shows is kept.
        QTRY_VERIFY(!cacheFiles().isEmpty());
    }
}

// The test class is declared in this .cpp file, so the .moc include has to follow it; without that
// the slots would have no meta-object for Qt Test to run them from.
HB_TEST_GUI_MAIN(TestDownloadPage)
#include "tst_downloadpage.moc"
