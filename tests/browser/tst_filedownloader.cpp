/*
 * Tests downloads against a scripted local HTTP server: which file name a reply gets, how the body
 * reaches the disk, what remains after a failure, and which files count as programs. The request's
 * query tells the server what to send, such as a Content-Disposition header, a body size, a pause,
 * a cut or a status code. Bodies are generated from a request counter, so a test can rebuild the
 * exact bytes it expects. A typical test gets a reply, wraps it in a downloader, attaches signal
 * spies, starts it and then looks into the download folder, which is emptied before each test.
 */
#include "browser/DownloadHandler.h"
#include "browser/HbFileDownloader.h"
#include "support/FileContents.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/ScriptedHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>
#include <sys/stat.h>

namespace {

// Builds a body that server and test can both compute. The i * 7 part repeats every 256 bytes, and
// i / 253 shifts it so that blocks differ: with seed 1, byte 0 is 1 while byte 256 is 1 + 1792 +
// 1, which wraps to 2. Lost, repeated or swapped blocks therefore show up in a comparison.
QByteArray bodyOf(int size, char seed)
{
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = char(seed + i * 7 + i / 253);
    return body;
}

} // namespace

// QTest runs the private slots as tests, takes the rows of a test from the slot with the same name
// plus _data, and calls init before every row. The server, the manager and the request counter are
// shared by all tests; the folder and the recorded messages start empty each time.
class TestFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileName_data();
    void fileName();
    void sameNameIsNumbered_data();
    void sameNameIsNumbered();
    void replyAlreadyFinished();
    void bodyIsWrittenWhileItArrives();
    void failedTransferLeavesNothing_data();
    void failedTransferLeavesNothing();
    void missingDownloadFolderIsCreated();
    void unusableDownloadFolderIsAFailure();
    void savedFileHasTheUsersMode_data();
    void savedFileHasTheUsersMode();
    void stalledTransferFails();
    void longNameIsNumberedWithinTheLimit();
    void pendingDownloadsOfOneNameGetDifferentFiles();
    void programsAreRecognised_data();
    void programsAreRecognised();

private:
    QNetworkReply *get(const QUrl &url);
    QNetworkReply *get(const QString &pathAndQuery);
    // Size of the file in the download folder that this process is writing, -1 if none.
    qint64 openPartialFileSize() const;
    // Everything in the download folder, hidden files included.
    QStringList folderContents() const;

    ScriptedHttpServer server;
    QNetworkAccessManager manager;
    QString downloads;
    std::unique_ptr<MessageRecorder> recorder;
    // Number of requests answered so far, which is also the seed of the latest body. After a
    // single request a test expects bodyOf(size, char(served)); with more requests it has to count
    // back.
    int served = 0;
};

void TestFileDownloader::initTestCase()
{
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // init deletes this folder with everything in it, so the path is checked first. When a check
    // in initTestCase fails, QTest runs none of the tests.
    QVERIFY(downloads.startsWith(QDir::homePath())); // the test's temporary home
    QVERIFY(server.listen());

    // "/serve?cd=<Content-Disposition>&size=<bytes>&hold=<bytes>&cut=<bytes>&status=<code>"
    // at any path below /files, /download and /nested.
    const auto serve = [this](const ScriptedHttpRequest &request) {
        // The target is parsed in its encoded form, so an encoded & or = inside a value does not
        // split the query.
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "application/octet-stream");
        // The value is decoded once and sent as raw UTF-8 bytes. Percent sequences meant for the
        // header itself must therefore be encoded twice in the request, as fileName does.
        if (query.hasQueryItem(QStringLiteral("cd")))
            response.addHeader("Content-Disposition", query.queryItemValue(QStringLiteral("cd"), QUrl::FullyDecoded).toUtf8());
        const int size = query.hasQueryItem(QStringLiteral("size")) ? query.queryItemValue(QStringLiteral("size")).toInt() : 1000;
        // The counter rises before use, so the first body has seed 1. The cast to char wraps for
        // large counts, and the tests apply the same cast.
        response.body = bodyOf(size, char(++served));
        if (query.hasQueryItem(QStringLiteral("hold")))
            response.holdAfter = query.queryItemValue(QStringLiteral("hold")).toInt();
        if (query.hasQueryItem(QStringLiteral("cut")))
            response.cutAfter = query.queryItemValue(QStringLiteral("cut")).toInt();
        if (query.hasQueryItem(QStringLiteral("status")))
            response.status = query.queryItemValue(QStringLiteral("status")).toInt();
        return response;
    };
    // The paths keep their percent-encoding: in /files/..%2F..%2Fevil.sh the slashes belong to one
    // path segment and don't climb directories. A test that asks for a new path needs an entry
    // here.
    for (const QByteArray path : {"/", "/download", "/files/", "/files/setup.msi", "/files/Lab%20Guide.pdf",
                                  "/files/..%2F..%2Fevil.sh", "/files/notes.txt", "/files/report.pdf", "/files/con.txt", "/files/README",
                                  "/files/.hidden", "/files/photo%E2%80%AEgpj.exe"})
        server.setHandler(path, serve);
    // Serves the row "long name from url", whose path has the same 400 letters.
    server.setHandler("/files/" + QByteArray(400, 'b') + ".txt", serve);
    recorder = std::make_unique<MessageRecorder>();
}

// An empty folder means that the first download of a name gets it without a number, and
// folderContents lists only what the test saved. Clearing the recorder keeps a message of an
// earlier test from satisfying a later check.
void TestFileDownloader::init()
{
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    recorder->clear();
}

// Sends the request and runs the event loop until a status code is known. A reply that fails
// without one ends the wait through isFinished, and 10 seconds is the limit. The reply comes back
// in either case and a small body may already be complete, so a test that needs a finished reply
// waits for that itself.
QNetworkReply *TestFileDownloader::get(const QUrl &url)
{
    // The page hands a reply over once its headers are in.
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QElapsedTimer waiting;
    waiting.start();
    while (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !reply->isFinished()
           && waiting.elapsed() < 10000)
        QTest::qWait(5);
    return reply;
}

QNetworkReply *TestFileDownloader::get(const QString &pathAndQuery)
{
    return get(server.url(pathAndQuery));
}

// Looks through the links in /proc/self/fd for one that points into the download folder. This
// finds a partial file whatever its name, even one without a directory entry, which a folder
// listing would miss. The size counts what was handed to the system, not what still sits in a
// buffer. The first match wins, so the result is clear only while a single download is open.
qint64 TestFileDownloader::openPartialFileSize() const
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString path = descriptors.filePath(entry);
        if (QFile::symLinkTarget(path).startsWith(downloads + QLatin1Char('/')))
            return QFileInfo(path).size();
    }
    return -1;
}

// The list is sorted by name, so expected lists must be too: report-1.pdf comes before report.pdf,
// because '-' sorts before '.'. A folder that doesn't exist gives an empty list.
QStringList TestFileDownloader::folderContents() const
{
    return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void TestFileDownloader::fileName_data()
{
    QTest::addColumn<QString>("contentDisposition"); // empty: no header
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The address has a good name of its own. A row that expects notes.txt thus shows that the
    // header gave no usable name and the address was used.
    const QString url = QStringLiteral("/files/notes.txt");
    QTest::addRow("quoted") << "attachment; filename=\"Lab Guide.pdf\"" << url << "Lab Guide.pdf";
    QTest::addRow("unquoted") << "attachment; filename=Lab Guide.pdf" << url << "Lab Guide.pdf";
    QTest::addRow("quoted, more parameters") << "attachment; filename=\"Lab Guide.pdf\"; size=1000" << url << "Lab Guide.pdf";
    QTest::addRow("unquoted, more parameters") << "attachment; filename=report.pdf; size=1000" << url << "report.pdf";
    QTest::addRow("parameter name in capitals") << "attachment; FileName=\"report.pdf\"" << url << "report.pdf";
    QTest::addRow("semicolon inside quotes") << "attachment; filename=\"a;b.txt\"" << url << "a;b.txt";
    // The header carries backslash-quote pairs. Each is read as a quote inside the name, not as
    // its end, and the quote then becomes an underscore.
    QTest::addRow("escaped quote") << "attachment; filename=\"say \\\"hi\\\".txt\"" << url << "say _hi_.txt";
    // %C3%9C is U+00DC and %E2%82%AC is the euro sign in UTF-8. The extended parameter wins over
    // the plain one, here and in the next row where it comes first.
    QTest::addRow("utf-8 name preferred") << "attachment; filename=\"Ubung.pdf\"; filename*=UTF-8''%C3%9Cbung%20%E2%82%AC.pdf"
                                          << url << QStringLiteral("\u00dcbung \u20ac.pdf");
    QTest::addRow("utf-8 name first") << "attachment; filename*=utf-8'en'caf%C3%A9.txt; filename=cafe.txt" << url
                                      << QStringLiteral("caf\u00e9.txt");
    // An extended name in a charset that can't be decoded is dropped, and the plain parameter
    // takes over.
    QTest::addRow("unknown charset") << "attachment; filename*=x-foo''a.txt; filename=b.txt" << url << "b.txt";
    QTest::addRow("raw utf-8 in header") << QStringLiteral("attachment; filename=\"\u00dcbung.pdf\"") << url
                                         << QStringLiteral("\u00dcbung.pdf");
    // Only the part after the last slash or backslash counts, on any platform.
    QTest::addRow("unix directories") << "attachment; filename=\"../../.config/autostart/evil.sh\"" << url << "evil.sh";
    QTest::addRow("windows directories") << "attachment; filename=\"..\\..\\Start Menu\\evil.exe\"" << url << "evil.exe";
    QTest::addRow("absolute path") << "attachment; filename=/etc/passwd.txt" << url << "passwd.txt";
    // A colon does not separate directories here: both are replaced, and the whole text stays one
    // name.
    QTest::addRow("drive and stream") << "attachment; filename=\"C:notes.txt:evil.exe\"" << url << "C_notes.txt_evil.exe";
    QTest::addRow("empty name") << "attachment; filename=\"\"" << url << "notes.txt";
    QTest::addRow("dot dot") << "attachment; filename=\"..\"" << url << "notes.txt";
    QTest::addRow("dot") << "attachment; filename=." << url << "notes.txt";
    QTest::addRow("directory only") << "attachment; filename=\"docs/\"" << url << "notes.txt";
    QTest::addRow("no file name") << "attachment" << url << "notes.txt";
    QTest::addRow("inline") << "inline; filename=\"report.pdf\"" << url << "report.pdf";
    QTest::addRow("no disposition type") << "filename=\"report.pdf\"" << url << "report.pdf";
    QTest::addRow("no disposition type, more parameters") << "filename=report.pdf; size=1000" << url << "report.pdf";
    QTest::addRow("no disposition type, semicolon inside quotes") << "filename=\"a;b.txt\"" << url << "a;b.txt";
    QTest::addRow("url path") << "" << "/files/setup.msi" << "setup.msi";
    QTest::addRow("url path, query ignored") << "" << "/files/setup.msi?version=2.exe" << "setup.msi";
    QTest::addRow("url path encoded") << "" << "/files/Lab%20Guide.pdf" << "Lab Guide.pdf";
    // Decoding the path turns %2F into slashes, so directories have to be removed after decoding,
    // not before.
    QTest::addRow("url path with encoded slashes") << "" << "/files/..%2F..%2Fevil.sh" << "evil.sh";
    QTest::addRow("no dot") << "" << "/download" << "download";
    // Nothing follows the last slash, so neither header nor address has a name and the fixed one
    // is used.
    QTest::addRow("url ends in slash") << "" << "/files/" << "unnamed_download";
    QTest::addRow("root") << "" << "/" << "unnamed_download";
    QTest::addRow("empty name and no url name") << "attachment; filename=\"\"" << "/files/" << "unnamed_download";

    // Names show what they are: no invisible characters that turn or hide part of a name, no
    // hidden files, no trailing dot.
    QTest::addRow("right-to-left override") << QStringLiteral("attachment; filename*=UTF-8''photo%E2%80%AEgpj.html") << url
                                            << "photogpj.html";
    QTest::addRow("override in plain name") << QStringLiteral("attachment; filename=\"report\u202Efdp.exe\"") << url
                                            << "reportfdp.exe";
    // The escapes are U+2066, U+2069, U+200F and U+200E; each vanishes without a replacement.
    QTest::addRow("isolates and marks") << QStringLiteral("attachment; filename*=UTF-8''a%E2%81%A6b%E2%81%A9c%E2%80%8Fd%E2%80%8E.txt")
                                        << url << "abcd.txt";
    QTest::addRow("zero width characters") << QStringLiteral("attachment; filename*=UTF-8''%E2%80%8Bin%E2%80%8Dvoice%EF%BB%BF.pdf")
                                           << url << "invoice.pdf";
    // The two characters are U+E0001 and U+E0065. Each takes two UTF-16 units in a QString, so a
    // filter that looks at single units would miss them.
    QTest::addRow("tag characters") << QStringLiteral("attachment; filename*=UTF-8''doc%F3%A0%80%81%F3%A0%81%A5.txt") << url
                                    << "doc.txt";
    QTest::addRow("soft hyphen") << QStringLiteral("attachment; filename*=UTF-8''re%C2%ADport.txt") << url << "report.txt";
    QTest::addRow("line separator") << QStringLiteral("attachment; filename*=UTF-8''a%E2%80%A8b.txt") << url << "ab.txt";
    // A control character such as U+0085 becomes an underscore, unlike the line separator above,
    // which is removed.
    QTest::addRow("c1 control") << QStringLiteral("attachment; filename*=UTF-8''a%C2%85b.txt") << url << "a_b.txt";
    QTest::addRow("override in url") << "" << "/files/photo%E2%80%AEgpj.exe" << "photogpj.exe";
    // Once the invisible characters are gone nothing is left, which counts as no name at all.
    QTest::addRow("only invisible characters") << QStringLiteral("attachment; filename*=UTF-8''%E2%80%AE%E2%80%8B") << url
                                               << "notes.txt";
    QTest::addRow("hidden file") << "attachment; filename=\".bashrc\"" << url << "bashrc";
    QTest::addRow("two leading dots") << "attachment; filename=\"..bashrc\"" << url << "bashrc";
    QTest::addRow("hidden with extension") << "attachment; filename=.escape.odt" << url << "escape.odt";
    QTest::addRow("dots and blanks") << "attachment; filename=\". . .profile\"" << url << "profile";
    QTest::addRow("hidden file from url") << "" << "/files/.hidden" << "hidden";
    // Shows the order of the steps: U+202E has to go first, or the dot behind it would not be seen
    // as leading and the file would be hidden.
    QTest::addRow("leading dot after override") << QStringLiteral("attachment; filename*=UTF-8''%E2%80%AE.x.txt") << url << "x.txt";
    QTest::addRow("trailing dot") << "attachment; filename=\"readme.\"" << url << "readme";
    QTest::addRow("no extension") << "attachment; filename=Makefile" << url << "Makefile";

    // Continued parameters: filename*0, filename*1, ..., plain or percent-encoded.
    QTest::addRow("continuation") << "attachment; filename*0=\"Lab \"; filename*1=\"Guide.pdf\"" << url << "Lab Guide.pdf";
    // Pieces are joined by their number, not by their place in the header.
    QTest::addRow("continuation in any order") << "attachment; filename*1=Guide.pdf; filename*0=Lab_" << url << "Lab_Guide.pdf";
    QTest::addRow("encoded continuation") << "attachment; filename*0*=UTF-8''%C3%9Cbung%20; filename*1*=%E2%82%AC.pdf" << url
                                          << QStringLiteral("\u00dcbung \u20ac.pdf");
    // The two bytes of U+00DC, C3 and 9C, lie in different pieces. The pieces must be joined as
    // bytes and decoded afterwards; decoding each alone would break the character.
    QTest::addRow("character across pieces") << "attachment; filename*0*=utf-8''%C3; filename*1*=%9Cbung.pdf" << url
                                             << QStringLiteral("\u00dcbung.pdf");
    QTest::addRow("encoded and plain pieces") << "attachment; filename*0*=UTF-8''caf%C3%A9; filename*1=\".txt\"" << url
                                              << QStringLiteral("caf\u00e9.txt");
    QTest::addRow("latin-1 continuation") << "attachment; filename*0*=iso-8859-1''%FCber; filename*1=.txt" << url
                                          << QStringLiteral("\u00fcber.txt");
    // This row and the next fix the precedence: filename* first, then the numbered pieces, then
    // plain filename.
    QTest::addRow("continuation over plain name") << "attachment; filename=\"old.txt\"; filename*0=\"new\"; filename*1=\".pdf\""
                                                  << url << "new.pdf";
    QTest::addRow("extended name over continuation") << "attachment; filename*0=a; filename*1=.txt; filename*=UTF-8''b.txt"
                                                     << url << "b.txt";
    // Piece 1 is missing, so joining stops after piece 0 and the .exe of piece 2 is not added.
    QTest::addRow("gap ends the continuation") << "attachment; filename*0=part; filename*2=.exe" << url << "part";
    // Without piece 0 the continuation is ignored as a whole.
    QTest::addRow("continuation without a first piece") << "attachment; filename*1=b.pdf; filename=a.pdf" << url << "a.pdf";
    // No single piece shows the full path, so directories are removed from the joined name.
    QTest::addRow("directories in a continuation") << "attachment; filename*0=\"../../\"; filename*1=\"evil.sh\"" << url
                                                   << "evil.sh";

    // Device names of Windows, with and without extension and in any case.
    QTest::addRow("CON") << "attachment; filename=CON" << url << "_CON";
    QTest::addRow("NUL.txt") << "attachment; filename=NUL.txt" << url << "_NUL.txt";
    QTest::addRow("com1.pdf") << "attachment; filename=com1.pdf" << url << "_com1.pdf";
    // What stands before the first dot decides, not before the last one: LPT9 is a device although
    // the base name is LPT9.tar.
    QTest::addRow("LPT9.tar.gz") << "attachment; filename=LPT9.tar.gz" << url << "_LPT9.tar.gz";
    // The blank before the dot is ignored when comparing with the device names but stays in the
    // saved name.
    QTest::addRow("aux with blank") << "attachment; filename=\"aux .txt\"" << url << "_aux .txt";
    QTest::addRow("CONIN$") << "attachment; filename=CONIN$" << url << "_CONIN$";
    QTest::addRow("superscript port") << QStringLiteral("attachment; filename=\"COM\u00b9.log\"") << url
                                      << QStringLiteral("_COM\u00b9.log");
    QTest::addRow("device name from url") << "" << "/files/con.txt" << "_con.txt";
    // The next rows only begin like a device name, so they must stay unchanged.
    QTest::addRow("CONSOLE.txt is no device") << "attachment; filename=CONSOLE.txt" << url << "CONSOLE.txt";
    QTest::addRow("COM10.txt is no device") << "attachment; filename=COM10.txt" << url << "COM10.txt";
    QTest::addRow("nul_x.txt is no device") << "attachment; filename=nul_x.txt" << url << "nul_x.txt";

    // Names too long for the file system (255 bytes) keep their extension and room for "-<n>".
    QTest::addRow("long name") << QStringLiteral("attachment; filename=\"%1.pdf\"").arg(QString(300, QLatin1Char('a'))) << url
                               << QString(243, QLatin1Char('a')) + QStringLiteral(".pdf");
    // The limit counts bytes: 121 characters of two bytes plus ".pdf" make 246, and one more would
    // make 248, over the 247 that the row above reaches with 243 + 4.
    QTest::addRow("long name in two-byte characters")
        << QStringLiteral("attachment; filename*=UTF-8''%1.pdf").arg(QString(QStringLiteral("%C3%BC")).repeated(200)) << url
        << QString(121, QChar(0xfc)) + QStringLiteral(".pdf");
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // 60 characters of four bytes plus ".txt" make 244 bytes. Each is a surrogate pair in a
    // QString, and the cut must not fall between its halves.
    QTest::addRow("long name in four-byte characters")
        << QStringLiteral("attachment; filename*=UTF-8''%1.txt").arg(QString(QStringLiteral("%F0%9F%98%80")).repeated(100)) << url
        << emoji.repeated(60) + QStringLiteral(".txt");
    // An extension is itself cut to 32 characters, so it can't use up the room of the name.
    QTest::addRow("long extension") << QStringLiteral("attachment; filename=\"a.%1\"").arg(QString(100, QLatin1Char('x'))) << url
                                    << QStringLiteral("a.") + QString(32, QLatin1Char('x'));
    QTest::addRow("long name from url") << "" << QStringLiteral("/files/%1.txt").arg(QString(400, QLatin1Char('b')))
                                        << QString(243, QLatin1Char('b')) + QStringLiteral(".txt");
}

// Compares the name at three points: as the target before the download starts, in the finished
// signal and in the folder. The folder must hold this one file with the bytes of the latest
// request.
void TestFileDownloader::fileName()
{
    QFETCH(QString, contentDisposition);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    QUrl url = server.url(path);
    if (!contentDisposition.isEmpty()) {
        QUrlQuery query(url);
        // Encoding the value first protects its own percent signs: %C3 travels as %25C3, and the
        // server's decoding gives %C3 back. Otherwise the header would hold the decoded character
        // and the extended syntax would go untested.
        query.addQueryItem(QStringLiteral("cd"), QString::fromUtf8(QUrl::toPercentEncoding(contentDisposition)));
        url.setQuery(query);
    }
    // Must be registered before the downloader exists, as the message may come from its
    // constructor. QTest also fails the row if the message never appears.
    if (expected.startsWith(QLatin1String("unnamed_download")))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^FileDownloader:: downloading unknown file: ")));

    HbFileDownloader downloader(get(url));
    QSignalSpy finished(&downloader, &HbFileDownloader::finished);
    QCOMPARE(downloader.targetPath(), downloads + QLatin1Char('/') + expected);
    downloader.startDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(finished.first().first().toString(), downloads + QLatin1Char('/') + expected);
    QCOMPARE(folderContents(), QStringList(expected));
    QCOMPARE(readBytes(downloader.targetPath()), bodyOf(1000, char(served)));
}

void TestFileDownloader::sameNameIsNumbered_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected"); // in the order saved

    QTest::addRow("extension") << "/files/setup.msi" << QStringList({"setup.msi", "setup-1.msi", "setup-2.msi"});
    QTest::addRow("no extension") << "/files/README" << QStringList({"README", "README-1", "README-2"});
}

// Each downloader is gone before the next request is made, so the numbers come from the files
// already in the folder, not from downloads still pending.
void TestFileDownloader::sameNameIsNumbered()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);

    QStringList names;
    for (int i = 0; i < 3; ++i) {
        HbFileDownloader downloader(get(path));
        QSignalSpy finished(&downloader, &HbFileDownloader::finished);
        downloader.startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        names << QFileInfo(finished.first().first().toString()).fileName();
    }
    QCOMPARE(names, expected);
    // folderContents sorts by name, which differs from the order of saving: setup-1.msi comes
    // before setup.msi.
    expected.sort();
    QCOMPARE(folderContents(), expected);
}

void TestFileDownloader::replyAlreadyFinished()
{
    QNetworkReply *reply = get(QStringLiteral("/files/report.pdf?size=300000"));
    // The reply buffers the whole body while nobody reads it, so it can finish before a downloader
    // exists.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);

    HbFileDownloader downloader(reply);
    QSignalSpy finished(&downloader, &HbFileDownloader::finished);
    downloader.startDownload();
    // No event loop runs between the start and this line, so the signal must come from inside
    // startDownload. Code that connects only after the call would miss it.
    QCOMPARE(finished.size(), 1); // before startDownload returned
    QCOMPARE(readBytes(downloads + QStringLiteral("/report.pdf")), bodyOf(300000, char(served)));
    QVERIFY(recorder->contains(QStringLiteral("reply isFinished true")));
}

void TestFileDownloader::bodyIsWrittenWhileItArrives()
{
    // The server sends 6 MiB (6291456 bytes) of the 8 and then pauses. The partial file has to
    // reach exactly that size, so the downloader must write out all it has received and not keep a
    // remainder in memory.
    const int size = 8 << 20;
    const int first = 6 << 20;
    HbFileDownloader downloader(get(QStringLiteral("/files/report.pdf?size=%1&hold=%2").arg(size).arg(first)));
    QSignalSpy finished(&downloader, &HbFileDownloader::finished);
    downloader.startDownload();

    // While the rest is held back, what came so far is on disk in a partial file,
    // and nothing carries the final name yet.
    QTRY_COMPARE_WITH_TIMEOUT(openPartialFileSize(), qint64(first), 10000);
    QVERIFY(!QFile::exists(downloads + QStringLiteral("/report.pdf")));

    server.releaseHeld();
    QVERIFY(finished.wait(10000));
    QCOMPARE(folderContents(), QStringList({"report.pdf"}));
    QCOMPARE(readBytes(downloads + QStringLiteral("/report.pdf")), bodyOf(size, char(served)));
}

void TestFileDownloader::failedTransferLeavesNothing_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<bool>("finishFirst");

    // 2000000 bytes are announced but the connection ends after 500000, so the partial file must
    // not pass for a complete one.
    QTest::addRow("connection cut") << "size=2000000&cut=500000" << false << false;
    QTest::addRow("connection cut before hand-over") << "size=2000000&cut=500000" << false << true;
    QTest::addRow("aborted") << "size=2000000&hold=500000" << true << false;
    // The error page arrives complete, with the default 1000 bytes. It still is a failure, and its
    // body must not be saved under the requested name.
    QTest::addRow("http error") << "status=404" << false << false;
    QTest::addRow("http error before hand-over") << "status=500" << false << true;
}

// Covers failures during the download and, with finishFirst, replies that had failed before the
// downloader saw them. The folder and the open descriptors are checked while the downloader still
// exists, so the cleaning up can't be left to its destructor.
void TestFileDownloader::failedTransferLeavesNothing()
{
    QFETCH(QString, query);
    QFETCH(bool, abort);
    QFETCH(bool, finishFirst);

    QNetworkReply *reply = get(QStringLiteral("/files/report.pdf?") + query);
    if (finishFirst)
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    {
        HbFileDownloader downloader(reply);
        QSignalSpy finished(&downloader, &HbFileDownloader::finished);
        QSignalSpy failed(&downloader, &HbFileDownloader::error);
        downloader.startDownload();
        if (abort) {
            // Aborting only after some data is in the partial file makes sure that there is
            // something to remove.
            QTRY_VERIFY(openPartialFileSize() > 0);
            reply->abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(folderContents(), QStringList());
        // A partial file without a directory entry would not show in the listing above, but its
        // open descriptor would.
        QCOMPARE(openPartialFileSize(), qint64(-1));
    }
    server.releaseHeld();

    // The name is free again for the next try.
    HbFileDownloader retry(get(QStringLiteral("/files/report.pdf")));
    QCOMPARE(QFileInfo(retry.targetPath()).fileName(), QStringLiteral("report.pdf"));
}

void TestFileDownloader::missingDownloadFolderIsCreated()
{
    // The two rounds cover a reply still in progress and one already finished when the downloader
    // takes it. The second round also removes the file saved by the first.
    for (const bool finishFirst : {false, true}) {
        QVERIFY(QDir(downloads).removeRecursively());
        QNetworkReply *reply = get(QStringLiteral("/files/report.pdf"));
        if (finishFirst)
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        HbFileDownloader downloader(reply);
        QSignalSpy finished(&downloader, &HbFileDownloader::finished);
        downloader.startDownload();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(folderContents(), QStringList({"report.pdf"}));
        QVERIFY(recorder->contains(QStringLiteral("created download folder")));
        // Without this the second round would pass on the message of the first.
        recorder->clear();
    }
}

void TestFileDownloader::unusableDownloadFolderIsAFailure()
{
    // A file where the folder should be: nothing can be created there.
    QVERIFY(QDir(downloads).removeRecursively());
    QFile blocker(downloads);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const bool finishFirst : {false, true}) {
        QNetworkReply *reply = get(QStringLiteral("/files/report.pdf"));
        if (finishFirst)
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        HbFileDownloader downloader(reply);
        QSignalSpy failed(&downloader, &HbFileDownloader::error);
        QSignalSpy finished(&downloader, &HbFileDownloader::finished);
        downloader.startDownload();
        // Waits because the failure may be reported during startDownload or later.
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(finished.size(), 0);
        QVERIFY(recorder->contains(QStringLiteral("Couldn't open file for writing:")));
        QVERIFY(!downloader.errorString().isEmpty());
        recorder->clear();
    }
    // init needs the path free: removeRecursively leaves a plain file alone, and mkpath then fails
    // on it.
    QVERIFY(QFile::remove(downloads));
}

void TestFileDownloader::savedFileHasTheUsersMode_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("mode");

    // The expected mode is 0666 without the bits of the mask: 0666 & ~022 is 0644. A saved file
    // left readable by its owner only, 0600, would pass just the last row.
    QTest::addRow("022") << 022u << 0644u;
    QTest::addRow("002") << 002u << 0664u;
    QTest::addRow("077") << 077u << 0600u;
}

void TestFileDownloader::savedFileHasTheUsersMode()
{
    QFETCH(uint, mask);
    QFETCH(uint, mode);

    // The mask applies to the whole process. The result of the wait is kept in a variable and
    // checked after the mask is restored, because a failing QVERIFY returns at once and would
    // leave the mask changed for later tests.
    const mode_t previous = ::umask(mask);
    HbFileDownloader downloader(get(QStringLiteral("/files/report.pdf?size=200000&hold=1000")));
    QSignalSpy finished(&downloader, &HbFileDownloader::finished);
    downloader.startDownload();
    server.releaseHeld();
    const bool done = finished.wait(10000);
    ::umask(previous);
    QVERIFY(done);

    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(downloader.targetPath()).constData(), &status), 0);
    // 07777 drops the file type but keeps the set-id and sticky bits, so an unwanted one would
    // fail too.
    QCOMPARE(uint(status.st_mode & 07777), mode);
}

void TestFileDownloader::stalledTransferFails()
{
    HbFileDownloader downloader(get(QStringLiteral("/files/report.pdf?size=200000&hold=1000")));
    // The server stops after 1000 bytes and is not released in this test, so only the stall
    // timeout can end the download. It is set before the start and is far shorter than the wait
    // below.
    downloader.setStallTimeout(300);
    QSignalSpy failed(&downloader, &HbFileDownloader::error);
    downloader.startDownload();
    QVERIFY(failed.wait(10000));
    QVERIFY(downloader.errorString().contains(QLatin1String("no data")));
    QVERIFY(recorder->contains(QStringLiteral("download stalled")));
    QCOMPARE(folderContents(), QStringList());
    QCOMPARE(openPartialFileSize(), qint64(-1));
}

void TestFileDownloader::longNameIsNumberedWithinTheLimit()
{
    QUrl url = server.url(QStringLiteral("/files/notes.txt"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("cd"), QStringLiteral("attachment; filename=\"%1.pdf\"").arg(QString(300, QLatin1Char('z'))));
    url.setQuery(query);
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        HbFileDownloader downloader(get(url));
        QSignalSpy finished(&downloader, &HbFileDownloader::finished);
        downloader.startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        names << QFileInfo(downloader.targetPath()).fileName();
    }
    // 243 letters and ".pdf" make 247 bytes. The numbered name has 249 and needs no further cut;
    // up to the limit of 255 there is room for a dash and seven digits.
    QCOMPARE(names.at(0), QString(243, QLatin1Char('z')) + QStringLiteral(".pdf"));
    QCOMPARE(names.at(1), QString(243, QLatin1Char('z')) + QStringLiteral("-1.pdf"));
    QCOMPARE(folderContents().size(), 2);
}

// A name is taken as soon as a downloader is created, not when its file is saved: the second one
// already avoids report.pdf while the folder is still empty. Starting them in reverse order must
// not change the names.
void TestFileDownloader::pendingDownloadsOfOneNameGetDifferentFiles()
{
    HbFileDownloader first(get(QStringLiteral("/files/report.pdf?size=200000&hold=1000")));
    HbFileDownloader second(get(QStringLiteral("/files/report.pdf?size=300000&hold=1000")));
    QCOMPARE(QFileInfo(first.targetPath()).fileName(), QStringLiteral("report.pdf"));
    QCOMPARE(QFileInfo(second.targetPath()).fileName(), QStringLiteral("report-1.pdf"));

    QSignalSpy firstDone(&first, &HbFileDownloader::finished);
    QSignalSpy secondDone(&second, &HbFileDownloader::finished);
    second.startDownload();
    first.startDownload();
    QTRY_COMPARE(server.heldCount(), 2);
    // get returned for the first reply before the second request was sent, so the first body has
    // the lower of the two latest seeds. Seeds and sizes both differ, so mixed-up files would be
    // noticed.
    const int firstServed = served - 1;
    server.releaseHeld();
    QTRY_VERIFY(firstDone.size() == 1 && secondDone.size() == 1);

    QCOMPARE(folderContents(), QStringList({"report-1.pdf", "report.pdf"}));
    QCOMPARE(readBytes(first.targetPath()), bodyOf(200000, char(firstServed)));
    QCOMPARE(readBytes(second.targetPath()), bodyOf(300000, char(firstServed + 1)));
}

// The rows vary the suffix, the first bytes and the permission separately, so each sign of a
// program is shown to be enough alone.
void TestFileDownloader::programsAreRecognised_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executableBit");
    QTest::addColumn<bool>("program");

    const QByteArray text("just some text\n");
    const QByteArray pdf("%PDF-1.4\n");
    QTest::addRow("pdf") << "Lab Guide.pdf" << pdf << false << false;
    QTest::addRow("zip") << "archive.zip" << QByteArray("PK\x03\x04") << false << false;
    QTest::addRow("text") << "notes.txt" << text << false << false;
    QTest::addRow("no suffix") << "download." << text << false << false;
    // The content is plain text in all these rows, so the suffix alone has to decide, in upper or
    // lower case.
    for (const char *name : {"setup.exe", "SETUP.EXE", "setup.msi", "run.bat", "run.cmd", "tool.com", "x.ps1",
                             "x.vbs", "x.js", "app.jar", "link.lnk", "saver.scr", "install.sh", "app.desktop",
                             "Tool.AppImage", "page.hta", "x.reg", "disk.iso", "Disk.ISO", "disk.img", "disk.vhd",
                             "disk.vhdx", "docs.library-ms", "find.search-ms", "dark.theme", "addin.xll", "addin.xlam",
                             "help.diagcab", "shortcut.website", "sandbox.wsb", "data.mdb", "tool.pyz", "tool.pyzw",
                             "connect.rdp", "query.iqy", "sheet.slk", "app.appref-ms", "link.url", "tool.psm1",
                             "setup.run", "app.msix", "app.appx", "macro.xlsm", "root.crt", "x.pyc"})
        QTest::addRow("%s", name) << name << text << false << true;
    // Windows drops dots and blanks at the end of a name, so this file would open there as
    // setup.exe.
    QTest::addRow("trailing dot") << "setup.exe." << text << false << true;
    QTest::addRow("trailing dot and space") << "setup.exe. " << text << false << true;
    QTest::addRow("executable bit") << "tool" << text << true << true;
    // The literal is split because E is a hexadecimal digit: in one piece, \x7fE would be read as
    // a single, longer escape.
    QTest::addRow("linux binary named as document") << "report.pdf" << QByteArray("\x7f" "ELF\x02\x01") << false << true;
    // QByteArray stops at the zero byte, so the file holds three bytes, and a match has to work on
    // so short a file.
    QTest::addRow("windows binary named as data") << "data.dat" << QByteArray("MZ\x90\x00") << false << true;
    QTest::addRow("script without suffix") << "update" << QByteArray("#!/bin/sh\n") << false << true;
}

void TestFileDownloader::programsAreRecognised()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, executableBit);
    QFETCH(bool, program);

    const QString path = downloads + QLatin1Char('/') + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes the buffered content out; isProgram gets only the path and would otherwise
    // find an empty file.
    file.close();
    if (executableBit)
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    QCOMPARE(DownloadHandler::isProgram(path), program);
}

HB_TEST_GUI_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
