#include "app/HbClientApp.h"
#include "browser/DownloadHandler.h"
#include "browser/HbFileDownloader.h"
#include "browser/HbNetworkManager.h"
#include "support/HbTestMain.h"
#include "support/MessageRecorder.h"
#include "support/ScriptedHttpServer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

// Content the engine cannot show, loaded by a real page on the client's network manager.

namespace {

// The page's side of unsupported content, as the client's page does it.
class DownloadingPage : public QWebPage
{
    Q_OBJECT

public:
    DownloadingPage()
    {
        setNetworkAccessManager(HbClientApp::instance()->networkManager);
        setForwardUnsupportedContent(true);
        connect(this, &QWebPage::unsupportedContent, this, &DownloadingPage::slotUnsupportedContent);
    }

private slots:
    void slotUnsupportedContent(QNetworkReply *reply) { DownloadHandler::handleUnsupportedContent(reply, this); }
    void slotDownloadFinished(QString file)
    {
        DownloadHandler::downloadFinished(qobject_cast<HbFileDownloader *>(sender()), file);
    }
    void slotDownloadFailed() { DownloadHandler::downloadFailed(qobject_cast<HbFileDownloader *>(sender())); }
};

// Stands in for the desktop's handler of local files.
class FileOpener : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

QByteArray bodyOf(const QByteArray &head, int size)
{
    QByteArray body = head;
    while (body.size() < size)
        body += QByteArray::number(body.size()) + ' ';
    return body.left(size);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestDownloadPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void unsupportedContentIsSavedAndOpened_data();
    void unsupportedContentIsSavedAndOpened();
    void brokenTransferIsNotOpened();
    void twoDownloadsEndingTogetherAreBothOpened();
    void downloadOutlivesItsPage();

private:
    QStringList folderContents() const;

    ScriptedHttpServer server;
    FileOpener opener;
    QString downloads;
    std::unique_ptr<MessageRecorder> recorder;
};

void TestDownloadPage::initTestCase()
{
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(downloads.startsWith(QDir::homePath()));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    QVERIFY(server.listen());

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
    for (const QByteArray path : {"/docs/guide", "/files/data.xyz", "/files/setup.exe", "/files/tool.dat", "/files/report.pdf"})
        server.setHandler(path, serve);
    recorder = std::make_unique<MessageRecorder>();
}

void TestDownloadPage::init()
{
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    opener.opened.clear();
    recorder->clear();
}

void TestDownloadPage::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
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

    DownloadingPage page;
    page.mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("download of")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("unsupported content, downloading")));
    QTRY_VERIFY(recorder->contains(QStringLiteral("opening downloaded file \"%1\"").arg(saved)));
    QCOMPARE(folderContents(), QStringList(fileName));
    QVERIFY(readFile(saved) == body); // nothing lost at the hand-over

    if (opened) {
        QTRY_COMPARE(opener.opened, QList<QUrl>({QUrl::fromLocalFile(saved)}));
    } else {
        QVERIFY(recorder->contains(QStringLiteral("downloaded file is a program, not opening it")));
        QCOMPARE(opener.opened, QList<QUrl>());
    }
}

void TestDownloadPage::brokenTransferIsNotOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report.pdf"));
    url.setQuery(QStringLiteral("type=application/octet-stream&head=%PDF-1.4&size=2000000&cut=300000"));
    DownloadingPage page;
    page.mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("failed to download")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("download failed")));
    QVERIFY(recorder->contains(QStringLiteral("failed to download \"%1/report.pdf\"").arg(downloads)));
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(opener.opened, QList<QUrl>());
}

void TestDownloadPage::twoDownloadsEndingTogetherAreBothOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report.pdf"));
    url.setQuery(QStringLiteral("type=application/octet-stream&head=%PDF-1.4&size=400000&hold=100000"));
    DownloadingPage first;
    DownloadingPage second;
    first.mainFrame()->load(url);
    second.mainFrame()->load(url);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 20000);
    QTRY_COMPARE(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), 2);

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 2, 20000);
    QCOMPARE(folderContents(), QStringList({"report-1.pdf", "report.pdf"}));
    QCOMPARE(QSet<QUrl>(opener.opened.begin(), opener.opened.end()),
             QSet<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf")),
                         QUrl::fromLocalFile(downloads + QStringLiteral("/report-1.pdf"))}));
}

void TestDownloadPage::downloadOutlivesItsPage()
{
    // A pop-up window may be closed while its download still runs.
    QUrl url = server.url(QStringLiteral("/files/report.pdf"));
    url.setQuery(QStringLiteral("type=application/octet-stream&head=%PDF-1.4&size=400000&hold=100000"));
    auto *page = new DownloadingPage;
    page->mainFrame()->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("unsupported content, downloading")), 20000);
    QTRY_COMPARE(server.heldCount(), 1);
    delete page;

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened, QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
}

HB_TEST_APP_MAIN(TestDownloadPage)
#include "tst_downloadpage.moc"
