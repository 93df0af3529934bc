#include "core/Paths.h"
#include "browser/DownloadHandler.h"
#include "core/ClientContext.h"
#include "browser/HbMainWindow.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "support/ClosedPort.h"
#include "support/FileContents.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/PageLoading.h"
#include "support/ScriptedHttpServer.h"
#include "support/SystemUrlRecorder.h"

#include <QAbstractNetworkCache>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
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

// Content the engine cannot show, loaded by the client's page on its network manager.

namespace {

QByteArray bodyOf(const QByteArray &head, int size)
{
    QByteArray body = head;
    while (body.size() < size)
        body += QByteArray::number(body.size()) + ' ';
    return body.left(size);
}

// The notice a failed download leaves on the screen, if any.
QMessageBox *failureNotice()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("downloadFailureNotice") && widget->isVisible())
            return qobject_cast<QMessageBox *>(widget);
    }
    return nullptr;
}

// Files (not directories) below the page cache's directory.
QStringList cacheFiles()
{
    QStringList files;
    QDirIterator it(Paths::cachePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class TestDownloadPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unsupportedContentIsSavedAndOpened_data();
    void unsupportedContentIsSavedAndOpened();
    void brokenTransferIsNotOpened();
    void twoDownloadsEndingTogetherAreBothOpened();
    void downloadOutlivesItsPage();
    void mainWindowKeepsItsPage();
    void missingDownloadFolderIsCreated();
    void stalledDownloadsDoNotHoldUpThePage();
    void downloadsStayOutOfTheCache_data();
    void downloadsStayOutOfTheCache();

private:
    QStringList folderContents() const;
    HbWebPage *newPage() const;

    ScriptedHttpServer server;
    std::unique_ptr<SystemUrlRecorder> system;
    QString downloads;
    std::unique_ptr<MessageRecorder> recorder;
};

void TestDownloadPage::initTestCase()
{
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(downloads.startsWith(QDir::homePath()));
    QVERIFY(server.listen());
    TestClientContext::instance()->config.whitelist = QStringList({"127.0.0.1"});

    // "?type=<Content-Type>&cd=<Content-Disposition>&size=<bytes>&head=<first bytes>&cut=<bytes>&hold=<bytes>"
    const auto serve = [](const ScriptedHttpRequest &request) {
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        const auto item = [&query](const char *name) {
            return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toUtf8();
        };
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", item("type"));
        if (query.hasQueryItem(QStringLiteral("cd")))
            response.addHeader("Content-Disposition", item("cd"));
        response.body = bodyOf(item("head"), item("size").toInt());
        if (query.hasQueryItem(QStringLiteral("cut")))
            response.cutAfter = item("cut").toInt();
        if (query.hasQueryItem(QStringLiteral("hold")))
            response.holdAfter = item("hold").toInt();
        return response;
    };
    for (const QByteArray path : {"/docs/guide", "/files/data.xyz", "/files/setup.exe", "/files/tool.dat", "/files/report"})
        server.setHandler(path, serve);
    // "?cc=<Cache-Control>&chunk=<bytes>" on top of the above.
    server.setHandler("/cached", [serve](const ScriptedHttpRequest &request) {
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        ScriptedHttpResponse response = serve(request);
        response.addHeader("Cache-Control", "max-age=3600");
        response.chunkSize = query.queryItemValue(QStringLiteral("chunk")).toInt();
        return response;
    });
    server.setHandler("/portal", [](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "text/html");
        response.body = "<html><body><p id='marker'>portal page</p></body></html>";
        return response;
    });
    recorder = std::make_unique<MessageRecorder>();
}

void TestDownloadPage::init()
{
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    system = std::make_unique<SystemUrlRecorder>(); // anything handed to the desktop ends here
    recorder->clear();
}

void TestDownloadPage::cleanup()
{
    system.reset();
    server.releaseHeld();
    while (QMessageBox *notice = failureNotice())
        delete notice;
}

HbWebPage *TestDownloadPage::newPage() const
{
    return new HbWebPage(TestClientContext::instance()->networkManager, nullptr, nullptr);
}

QStringList TestDownloadPage::folderContents() const
{
    return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void TestDownloadPage::unsupportedContentIsSavedAndOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("opened");

    QTest::addRow("attachment")
        << "/docs/guide" << "type=application/pdf&cd=attachment; filename=\"Lab Guide.pdf\"&head=%PDF-1.4&size=3000000"
        << "Lab Guide.pdf" << true;
    QTest::addRow("type the engine cannot show")
        << "/files/data.xyz" << "type=application/x-lab-data&head=LABDATA&size=200000" << "data.xyz" << true;
    QTest::addRow("windows program")
        << "/files/setup.exe" << "type=application/octet-stream&head=MZ&size=500000" << "setup.exe" << false;
    QTest::addRow("program under another name")
        << "/files/tool.dat" << "type=application/octet-stream&head=%7FELF&size=50000" << "tool.dat" << false;
}

void TestDownloadPage::unsupportedContentIsSavedAndOpened()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, fileName);
    QFETCH(bool, opened);

    QUrl url = server.url(path);
    url.setQuery(query);
    const QUrlQuery items(url);
    const QByteArray body = bodyOf(items.queryItemValue(QStringLiteral("head"), QUrl::FullyDecoded).toUtf8(),
                                   items.queryItemValue(QStringLiteral("size")).toInt());
    const QString saved = downloads + QLatin1Char('/') + fileName;

    std::unique_ptr<HbWebPage> page(newPage());
    page->mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("download of")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("unsupported content, downloading")));
    QTRY_VERIFY(recorder->contains(QStringLiteral("opening downloaded file \"%1\"").arg(saved)));
    QCOMPARE(folderContents(), QStringList(fileName));
    QVERIFY(readBytes(saved) == body); // nothing lost at the hand-over

    if (opened) {
        QTRY_COMPARE(system->urls(), QList<QUrl>({QUrl::fromLocalFile(saved)}));
    } else {
        QVERIFY(recorder->contains(QStringLiteral("downloaded file is a program, not opening it")));
        QCOMPARE(system->urls(), QList<QUrl>());
    }
}

void TestDownloadPage::brokenTransferIsNotOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=2000000&cut=300000"));
    std::unique_ptr<HbWebPage> page(newPage());
    page->mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("failed to download")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("download failed")));
    QVERIFY(recorder->contains(QStringLiteral("failed to download \"%1/report.pdf\"").arg(downloads)));
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(system->urls(), QList<QUrl>());

    // The user is told, without being stopped.
    QMessageBox *notice = failureNotice();
    QVERIFY(notice);
    QVERIFY(notice->text().contains(QLatin1String("\"report.pdf\" failed")));
    QVERIFY(!notice->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(qobject_cast<HbNetworkManager *>(ClientContext::current()->sharedNetworkManager())->downloadHandler()->runningDownloads(), 0);
}

void TestDownloadPage::twoDownloadsEndingTogetherAreBothOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=100000"));
    std::unique_ptr<HbWebPage> first(newPage());
    std::unique_ptr<HbWebPage> second(newPage());
    first->mainFrame()->load(url);
    second->mainFrame()->load(url);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 20000);
    QTRY_COMPARE(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), 2);

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls().size(), 2, 20000);
    QCOMPARE(folderContents(), QStringList({"report-1.pdf", "report.pdf"}));
    const QList<QUrl> opened = system->urls();
    QCOMPARE(QSet<QUrl>(opened.begin(), opened.end()),
             QSet<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf")),
                         QUrl::fromLocalFile(downloads + QStringLiteral("/report-1.pdf"))}));
}

void TestDownloadPage::downloadOutlivesItsPage()
{
    // A pop-up window may be closed while its download still runs.
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=100000"));
    HbWebPage *page = newPage();
    page->mainFrame()->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("unsupported content, downloading")), 20000);
    QTRY_COMPARE(server.heldCount(), 1);
    delete page;

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
}

void TestDownloadPage::mainWindowKeepsItsPage()
{
    HbMainWindow window;
    auto *view = window.findChild<HbWebView *>();
    QWebPage *page = view->page();
    QVERIFY(loadAndWait(view, server.url(QStringLiteral("/portal"))));

    QUrl download = server.url(QStringLiteral("/files/report"));
    download.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=20000"));
    QSignalSpy loadFinished(page, &QWebPage::loadFinished);
    page->mainFrame()->evaluateJavaScript(QStringLiteral("location.href = '%1'").arg(download.toString(QUrl::FullyEncoded)));
    QTRY_VERIFY_WITH_TIMEOUT(!system->urls().isEmpty(), 20000); // saved and opened
    QTRY_COMPARE(loadFinished.size(), 1);

    QCOMPARE(page->mainFrame()->url(), server.url(QStringLiteral("/portal")));
    QCOMPARE(page->mainFrame()->findFirstElement(QStringLiteral("#marker")).toPlainText(), QStringLiteral("portal page"));
    QVERIFY(!page->mainFrame()->toPlainText().contains(QLatin1String("interrupted")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Done"));
    QVERIFY(!window.findChild<QProgressBar *>()->isVisible());

    // A load that really fails afterwards still says so.
    QVERIFY(loadAndWait(view, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()))));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Failed"));
}

void TestDownloadPage::missingDownloadFolderIsCreated()
{
    QVERIFY(QDir(downloads).removeRecursively());
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=1000"));
    std::unique_ptr<HbWebPage> page(newPage());
    page->mainFrame()->load(url);
    QTRY_COMPARE_WITH_TIMEOUT(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
    QCOMPARE(folderContents(), QStringList({"report.pdf"}));
    QCOMPARE(failureNotice(), nullptr);
}

void TestDownloadPage::stalledDownloadsDoNotHoldUpThePage()
{
    // More stalled downloads from the portal's server than the network side keeps
    // connections to one server: the portal's next request must still be answered.
    QUrl url = server.url(QStringLiteral("/files/report"));
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=10"));
    std::vector<std::unique_ptr<HbWebPage>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
        pages.back()->mainFrame()->load(url);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), 8, 20000);
    QTRY_COMPARE(server.heldCount(), DownloadHandler::maxDownloadsPerServer);

    std::unique_ptr<QNetworkReply> portal(TestClientContext::instance()->networkManager->get(QNetworkRequest(server.url(QStringLiteral("/portal")))));
    QSignalSpy portalFinished(portal.get(), &QNetworkReply::finished);
    QVERIFY(portalFinished.wait(10000));
    QCOMPARE(portal->error(), QNetworkReply::NoError);
    QCOMPARE(server.heldCount(), DownloadHandler::maxDownloadsPerServer); // still stalled

    QMessageBox *notice = failureNotice();
    QVERIFY(notice);
    QVERIFY(notice->text().contains(QLatin1String("Too many downloads from 127.0.0.1 at once")));

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls().size(), DownloadHandler::maxDownloadsPerServer, 20000);

    // Ended downloads give their places back: the server takes the full number again.
    DownloadHandler *handler = qobject_cast<HbNetworkManager *>(ClientContext::current()->sharedNetworkManager())->downloadHandler();
    QTRY_COMPARE(handler->runningDownloads(), 0);
    for (int i = 0; i < DownloadHandler::maxDownloadsPerServer; ++i) {
        pages.push_back(std::unique_ptr<HbWebPage>(newPage()));
        pages.back()->mainFrame()->load(url);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(),
                              8 + DownloadHandler::maxDownloadsPerServer, 20000);
    QCOMPARE(handler->runningDownloads(), DownloadHandler::maxDownloadsPerServer);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), DownloadHandler::maxDownloadsPerServer, 20000);
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls().size(), 2 * DownloadHandler::maxDownloadsPerServer, 20000);
    QCOMPARE(recorder->messages().filter(QStringLiteral("too many downloads from")).size(),
             8 - DownloadHandler::maxDownloadsPerServer); // none dropped in the second round
    QTRY_COMPARE(handler->runningDownloads(), 0);
}

void TestDownloadPage::downloadsStayOutOfTheCache_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("download");

    QTest::addRow("page") << "type=text/html&head=<p>cached&size=5000" << false;
    QTest::addRow("chunked program") << "type=application/octet-stream&head=MZ&size=3000000&chunk=65536" << true;
    QTest::addRow("chunked type the engine cannot show") << "type=application/x-lab-data&size=3000000&chunk=65536" << true;
    QTest::addRow("attachment shown as text") << "type=text/plain&cd=attachment; filename=notes.txt&size=30000&chunk=4096" << true;
    QTest::addRow("attachment with length") << "type=application/pdf&cd=attachment; filename=guide.pdf&head=%PDF-1.4&size=30000" << true;
}

void TestDownloadPage::downloadsStayOutOfTheCache()
{
    QFETCH(QString, query);
    QFETCH(bool, download);

    TestClientContext::instance()->networkManager->cache()->clear();
    QUrl url = server.url(QStringLiteral("/cached"));
    url.setQuery(query);
    std::unique_ptr<HbWebPage> page(newPage());
    QSignalSpy loadFinished(page.get(), &QWebPage::loadFinished);
    page->mainFrame()->load(url);
    QVERIFY(loadFinished.wait(20000));
    if (download) {
        QTRY_COMPARE_WITH_TIMEOUT(system->urls().size() + recorder->messages().filter(QStringLiteral("not opening")).size(), 1, 20000);
        QCOMPARE(cacheFiles(), QStringList());
        QVERIFY(!TestClientContext::instance()->networkManager->cache()->metaData(url).isValid());
    } else {
        // The cache itself works: what a page shows is kept.
        QTRY_VERIFY(!cacheFiles().isEmpty());
    }
}

HB_TEST_GUI_MAIN(TestDownloadPage)
#include "tst_downloadpage.moc"
