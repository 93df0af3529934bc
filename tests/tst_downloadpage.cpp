/*
 * Loads URLs from a local scripted server in the client's web page and checks what becomes of
 * content the engine does not display. The query of each URL tells the server what to send, so a
 * test describes its response in the address itself. Results are observed in three places: the
 * recorded log messages, the download folder, and the URLs handed to the desktop. The server and
 * the message recorder serve all tests, while init() renews the folder and the URL recorder for
 * each one.
 */
#include "app/HbClientApp.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "support/FileContents.h"
#include "support/HbTestMain.h"
#include "support/MessageRecorder.h"
#include "support/ScriptedHttpServer.h"
#include "support/SystemUrlRecorder.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

// Content the engine cannot show, loaded by the client's page on its network manager.

namespace {

// Pads the head with the offset at which each number starts, so that lost, repeated or swapped
// bytes show up in a comparison. With head MZ and size 9 it grows as "MZ2 ", "MZ2 4 " and so on,
// and is cut to "MZ2 4 6 8". A head longer than the size is cut too.
QByteArray bodyOf(const QByteArray &head, int size)
{
    QByteArray body = head;
    while (body.size() < size)
        body += QByteArray::number(body.size()) + ' ';
    return body.left(size);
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
    // init() deletes this folder with everything in it, so the run stops here if it does not lie
    // below the home directory.
    QVERIFY(downloads.startsWith(QDir::homePath()));
    QVERIFY(server.listen());
    HbClientApp::instance()->whitelist = QStringList({"127.0.0.1"});

    // "?type=<Content-Type>&cd=<Content-Disposition>&size=<bytes>&head=<first bytes>&cut=<bytes>&hold=<bytes>"
    const auto serve = [](const ScriptedHttpRequest &request) {
        // The target arrives percent-encoded, and each item is decoded fully: head=%7FELF gives
        // the byte 0x7F followed by ELF.
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        const auto item = [&query](const char *name) {
            return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toUtf8();
        };
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", item("type"));
        if (query.hasQueryItem(QStringLiteral("cd")))
            response.addHeader("Content-Disposition", item("cd"));
        // A missing size converts to 0 and gives an empty body.
        response.body = bodyOf(item("head"), item("size").toInt());
        if (query.hasQueryItem(QStringLiteral("cut")))
            response.cutAfter = item("cut").toInt();
        if (query.hasQueryItem(QStringLiteral("hold")))
            response.holdAfter = item("hold").toInt();
        return response;
    };
    // One handler serves all paths; they differ only so that tests can check the file name taken
    // from the address. A test using a new path has to add it here.
    for (const QByteArray path : {"/docs/guide", "/files/data.xyz", "/files/setup.exe", "/files/tool.dat", "/files/report"})
        server.setHandler(path, serve);
    recorder = std::make_unique<MessageRecorder>();
}

void TestDownloadPage::init()
{
    // The tests compare the complete folder listing, so files of an earlier test must be gone.
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    system = std::make_unique<SystemUrlRecorder>(); // anything handed to the desktop ends here
    recorder->clear();
}

void TestDownloadPage::cleanup()
{
    // Must happen before the next init(): there the new recorder is built before the assignment
    // destroys the old one, whose destructor would then remove the handlers just registered.
    system.reset();
}

HbWebPage *TestDownloadPage::newPage() const
{
    // The caller owns the page and has to delete it.
    return new HbWebPage(HbClientApp::instance()->networkManager, nullptr, nullptr);
}

QStringList TestDownloadPage::folderContents() const
{
    // Hidden and system entries are listed too, so a leftover temporary file makes a comparison
    // fail.
    return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void TestDownloadPage::unsupportedContentIsSavedAndOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("opened");

    // The expected name comes from the Content-Disposition header and not from the path; its blank
    // must survive.
    QTest::addRow("attachment")
        << "/docs/guide" << "type=application/pdf&cd=attachment; filename=\"Lab Guide.pdf\"&head=%PDF-1.4&size=3000000"
        << "Lab Guide.pdf" << true;
    // Without that header the last part of the path is the expected name.
    QTest::addRow("type the engine cannot show")
        << "/files/data.xyz" << "type=application/x-lab-data&head=LABDATA&size=200000" << "data.xyz" << true;
    QTest::addRow("windows program")
        << "/files/setup.exe" << "type=application/octet-stream&head=MZ&size=500000" << "setup.exe" << false;
    // Neither the name nor the content type points to a program here, only the first bytes do.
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
    // Builds the expected bytes from the same query items, decoded in the same way as in the
    // server's handler.
    const QByteArray body = bodyOf(items.queryItemValue(QStringLiteral("head"), QUrl::FullyDecoded).toUtf8(),
                                   items.queryItemValue(QStringLiteral("size")).toInt());
    const QString saved = downloads + QLatin1Char('/') + fileName;

    std::unique_ptr<HbWebPage> page(newPage());
    page->mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("download of")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("unsupported content, downloading")));
    QTRY_VERIFY(recorder->contains(QStringLiteral("opening downloaded file \"%1\"").arg(saved)));
    // Exactly one entry: the finished file under its final name, with nothing temporary beside it.
    QCOMPARE(folderContents(), QStringList(fileName));
    QVERIFY(readBytes(saved) == body); // nothing lost at the hand-over

    if (opened) {
        QTRY_COMPARE(system->urls(), QList<QUrl>({QUrl::fromLocalFile(saved)}));
    } else {
        // This message shows that the decision has been made, so the empty URL list below is not
        // merely too early.
        QVERIFY(recorder->contains(QStringLiteral("downloaded file is a program, not opening it")));
        QCOMPARE(system->urls(), QList<QUrl>());
    }
}

void TestDownloadPage::brokenTransferIsNotOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    // The server announces 2000000 bytes but closes the connection after 300000.
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=2000000&cut=300000"));
    std::unique_ptr<HbWebPage> page(newPage());
    page->mainFrame()->load(url);

    QTRY_VERIFY_WITH_TIMEOUT(recorder->contains(QStringLiteral("failed to download")), 20000);
    QVERIFY(recorder->contains(QStringLiteral("download failed")));
    QVERIFY(recorder->contains(QStringLiteral("failed to download \"%1/report.pdf\"").arg(downloads)));
    // The part already received must not stay in the folder.
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(system->urls(), QList<QUrl>());
}

void TestDownloadPage::twoDownloadsEndingTogetherAreBothOpened()
{
    QUrl url = server.url(QStringLiteral("/files/report"));
    // Each response stops after 100000 of 400000 bytes, which keeps both downloads unfinished
    // until the test releases them together.
    url.setQuery(QStringLiteral("type=application/octet-stream&cd=attachment; filename=report.pdf&head=%PDF-1.4&size=400000&hold=100000"));
    std::unique_ptr<HbWebPage> first(newPage());
    std::unique_ptr<HbWebPage> second(newPage());
    first->mainFrame()->load(url);
    second->mainFrame()->load(url);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 20000);
    // Both pages must have handed over their transfers before the rest is sent, or the downloads
    // might not overlap.
    QTRY_COMPARE(recorder->messages().filter(QStringLiteral("unsupported content, downloading")).size(), 2);

    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(system->urls().size(), 2, 20000);
    // Both responses suggest the same name, so one file gets a number. The hyphen sorts before the
    // dot, which puts report-1.pdf first.
    QCOMPARE(folderContents(), QStringList({"report-1.pdf", "report.pdf"}));
    const QList<QUrl> opened = system->urls();
    // Either download may finish first, so the order is ignored. With exactly two URLs recorded,
    // equal sets also mean that neither file was opened twice.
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
    // With the response held, 300000 bytes are still to come when the page is deleted.
    QTRY_COMPARE(server.heldCount(), 1);
    delete page;

    server.releaseHeld();
    // The file can only be opened if the transfer went on without the page that started it.
    QTRY_COMPARE_WITH_TIMEOUT(system->urls(), QList<QUrl>({QUrl::fromLocalFile(downloads + QStringLiteral("/report.pdf"))}), 20000);
}

HB_TEST_APP_MAIN(TestDownloadPage)
#include "tst_downloadpage.moc"
