/*
 * Checks that cookies last across restarts for a first client instance, while a second one keeps
 * them in memory only. main() picks the role: with the mode variable set it runs
 * runChildInstance(), otherwise it builds the client application in a test home and runs the
 * tests. The tests start children through runChild(), which hands over mode and addresses in the
 * environment. They judge the outcome by the child's exit code, the requests the local server
 * recorded and the bytes of the cookie file.
 */
#include "core/BrandProfile.h"
#include "app/HbClientApp.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "browser/CookieJar.h"
#include "browser/HbNetworkManager.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestHome.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <vector>

// The cookie file as seen by whole client processes: this test process is the first
// instance; further instances are this same program started again in child mode.

namespace {

const char childModeVariable[] = "TST_COOKIE_CHILD";
const char childUrlsVariable[] = "TST_COOKIE_URLS";

// Child mode: start the client ("first" or, with --multiple, "second" instance), fetch
// the given addresses through its network manager, then end as the client ends.
int runChildInstance(char *program, const QByteArray &mode)
{
    char skipUpdate[] = "--skip-update";
    char multiple[] = "--multiple";
    std::vector<char *> args = {program, skipUpdate};
    if (mode == "second")
        args.push_back(multiple);
    // Counted before the closing null pointer is added, which argc must not include. Qt keeps
    // referring to argc and the argument array, so both are declared before app and outlive it.
    int argc = static_cast<int>(args.size());
    args.push_back(nullptr);

    HbClientApp app(argc, args.data());
    qInstallMessageHandler(messageHandler);

    // Only a first instance gets a CookieJar. Exit code 3 tells the test that the child took the
    // other role, before a request could blur the result.
    const bool persistentJar = qobject_cast<CookieJar *>(app.networkManager->cookieJar()) != nullptr;
    if (persistentJar != (mode == "first"))
        return 3;
    // The test server is on 127.0.0.1; the page manager reaches only listed hosts.
    app.whitelist.append(QStringLiteral("127.0.0.1"));
    // Encoded addresses contain no spaces, so a space can separate them. They are fetched one
    // after the other, so that a cookie set by one answer can go out with the next request.
    for (const QByteArray &url : qgetenv(childUrlsVariable).split(' ')) {
        QNetworkReply *reply = app.networkManager->get(QNetworkRequest(QUrl::fromEncoded(url)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError)
            return 4;
        delete reply;
    }
    // Returning destroys app at once, without waiting for the delayed save; the login test depends
    // on the cookie being written nevertheless.
    return 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCookieInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyFirstInstanceKeepsCookies();
    void quitSoonAfterLoginStillSavesAndRestartSendsCookie();
    void secondInstanceNeverTouchesFile();

private:
    QByteArray cookieUrl(const QByteArray &setCookie = QByteArray()) const;
    // Runs a client child process with HOME/TMPDIR from env; returns its exit code.
    int runChild(const QByteArray &mode, const QList<QByteArray> &urls, QProcessEnvironment env);

    ScriptedHttpServer server;
};

void TestCookieInstances::initTestCase()
{
    // QSignalSpy can record the exit status argument only if its type is registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(server.listen());
    server.setHandler("/cookies", [](const ScriptedHttpRequest &request) {
        ScriptedHttpResponse response;
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        // Each "set" item of the query comes back as one Set-Cookie header; an address without any
        // just records the request.
        for (const QString &value : query.allQueryItemValues(QStringLiteral("set"), QUrl::FullyDecoded))
            response.addHeader("Set-Cookie", value.toUtf8());
        return response;
    });
}

QByteArray TestCookieInstances::cookieUrl(const QByteArray &setCookie) const
{
    QUrl url = server.url(QStringLiteral("/cookies"));
    if (!setCookie.isEmpty()) {
        QUrlQuery query;
        // Encoding keeps the "=", ";" and space of a cookie line from being read as part of the
        // query: "login=abc; Max-Age=9" travels as "login%3Dabc%3B%20Max-Age%3D9".
        query.addQueryItem(QStringLiteral("set"), QString::fromUtf8(setCookie.toPercentEncoding()));
        url.setQuery(query);
    }
    return url.toEncoded();
}

// The environment is taken by value, so the two added variables stay out of the caller's copy. A
// result of -1 means that no end was seen within 60 seconds and -2 a crash, both distinct from the
// child's own 3 and 4.
int TestCookieInstances::runChild(const QByteArray &mode, const QList<QByteArray> &urls, QProcessEnvironment env)
{
    env.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    env.insert(QString::fromLatin1(childUrlsVariable), QString::fromLatin1(urls.join(' ')));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // The spy waits in an event loop, so this process can go on serving requests;
    // QProcess::waitForFinished() would block it.
    if (!finished.wait(60000))
        return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

void TestCookieInstances::onlyFirstInstanceKeepsCookies()
{
    // this process is a first instance (its own fresh temporary directory)
    QVERIFY(qobject_cast<CookieJar *>(HbClientApp::instance()->networkManager->cookieJar()));
    // The manager must be the jar's parent, so that the jar is destroyed along with it.
    QCOMPARE(HbClientApp::instance()->networkManager->cookieJar()->parent(), HbClientApp::instance()->networkManager);
}

void TestCookieInstances::quitSoonAfterLoginStillSavesAndRestartSendsCookie()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("tmp")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With directories of its own the child does not find this running process and so starts as a
    // first instance.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    const QString cookieFile = home.path() + BrandProfile::homeSubdir + QStringLiteral("/cookies.ini");

    // The client ends right after the login response, well within the save delay.
    QCOMPARE(runChild("first", {cookieUrl("login=abc; Max-Age=2592000"), cookieUrl("session=1")}, env), 0);
    const QByteArray saved = readFile(cookieFile);
    QVERIFY2(saved.contains("login=abc"), saved.constData());
    QVERIFY(!saved.contains("session=1"));

    // A new process asks for no cookie here, so the one it sends can only come from the file.
    QCOMPARE(runChild("first", {cookieUrl()}, env), 0);
    QCOMPARE(server.requests.last().header("Cookie"), QByteArray("login=abc"));
}

void TestCookieInstances::secondInstanceNeverTouchesFile()
{
    // what the first instance (this process) saved earlier
    {
        // The manager owns the jar, and both are destroyed at the end of this block. The file is
        // read right afterwards, so the cookie must have been saved by then.
        QNetworkAccessManager manager;
        manager.setCookieJar(new CookieJar);
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl::fromEncoded(cookieUrl("stored=1; Max-Age=2592000"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        delete reply;
    }
    const QByteArray before = readFile(Paths::cookieFilePath());
    QVERIFY(before.contains("stored=1"));
    // The time also reveals a rewrite with identical bytes, which comparing contents would miss.
    const QDateTime modified = QFileInfo(Paths::cookieFilePath()).lastModified();

    // same HOME, TMPDIR and XDG_RUNTIME_DIR: the child finds this process running
    const int first = server.requests.size();
    QCOMPARE(runChild("second", {cookieUrl("login=other; Max-Age=2592000"), cookieUrl()},
                      QProcessEnvironment::systemEnvironment()),
             0);
    QCOMPARE(server.requests.size(), first + 2);
    QCOMPARE(server.requests.at(first).header("Cookie"), QByteArray()); // never read the file
    QCOMPARE(server.requests.at(first + 1).header("Cookie"), QByteArray("login=other")); // cookies work in memory

    QCOMPARE(readFile(Paths::cookieFilePath()), before);
    QCOMPARE(QFileInfo(Paths::cookieFilePath()).lastModified(), modified);
}

int main(int argc, char *argv[])
{
    // Decided before a TestHome is made, so the child keeps the environment that runChild()
    // prepared.
    const QByteArray childMode = qgetenv(childModeVariable);
    if (!childMode.isEmpty())
        return runChildInstance(argv[0], childMode);

    TestHome home;
    std::vector<char *> args(argv, argv + argc);
    char skipUpdate[] = "--skip-update";
    // Only the client's copy of the arguments gets this option; the test framework receives the
    // original ones, as it rejects options it does not know.
    args.insert(args.begin() + 1, skipUpdate);
    int appArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    HbClientApp app(appArgc, args.data());
    qInstallMessageHandler(messageHandler);
    TestCookieInstances tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_cookieinstances.moc"
