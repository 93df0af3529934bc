// The real client, running a session with a tree of processes, is ended the ways a desktop
// and bad luck end programs. Afterwards no process of the session may run and its key file
// must be gone; when the program was asked to end, a login cookie set just before is saved.

#include "core/BrandProfile.h"
#include "support/ScriptedHttpServer.h"
#include "support/SessionTestSupport.h"
#include "support/VirtualScreen.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <signal.h>

using namespace SessionTestSupport;

namespace {

constexpr int waitMs = 30000;
// The brand's host macro is joined to the scheme at compile time. The test must listen on this
// very port itself, so initTestCase() skips unless the host is localhost and a port is named.
const QUrl portalUrl(QStringLiteral("http://" TESSARO_PORTAL_HOST));
const QByteArray cookieValue = "signed-in-4711";

enum class Ending { Signal, XServerLost };

// A missing sessions directory gives an empty list, just as a cleaned-up one does. The test
// therefore first checks that one key file exists.
QStringList keyFiles(const QString &clientHome)
{
    QStringList found;
    QDirIterator it(clientHome + QStringLiteral("/x2go/sessions"), {QStringLiteral("session.key")}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Running session programs: children of `client` named x2goclient, or, once the client has
// gone, any x2goclient whose session configuration lies in `clientHome`.
QList<qint64> sessionPrograms(const QString &clientHome)
{
    // The match rests on the command line alone, so it works the same while the client lives and
    // after it is gone. Each row has its own temporary home, which keeps other sessions out of the
    // count.
    const QByteArray needle = QByteArray("--session-conf=") + clientHome.toUtf8();
    QList<qint64> pids;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries of /proc that are not process ids, such as "self", fail the conversion and are
        // skipped.
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || !isRunning(pid))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this open; it then simply does not count.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            pids << pid;
    }
    return pids;
}

QString pageHtml(const QString &config)
{
    // Wrapping the text in a one-element array lets the JSON writer do all the quoting for the
    // script. The config {"a":1} becomes ["{\"a\":1}"], and the page takes it back out with [0].
    const QString configText = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{config}).toJson(QJsonDocument::Compact));
    // Both signals are connected before startClient(), so an early result is not missed.
    // "cookie-set" is sent only from the onload of the "session-up" request, that is, after the
    // answer carrying the login cookie has arrived.
    return QStringLiteral(
        "<!DOCTYPE html><html><body><script>\n"
        "function report(what, then) {\n"
        "  var request = new XMLHttpRequest();\n"
        "  request.onload = then || null;\n"
        "  request.open('GET', '/report?' + encodeURIComponent(what), true);\n"
        "  request.send();\n"
        "}\n"
        "var manager = window.x2goClientManager;\n"
        "if (!manager) { report('no-manager'); } else {\n"
        "  manager.clientError.connect(function (id, message) { report('error ' + message); });\n"
        "  manager.clientStarted.connect(function (id) {\n"
        "    report('session-up', function () { report('cookie-set'); });\n"
        "  });\n"
        "  manager.createClient('abrupt', 'Lab', %1[0], '-----BEGIN KEY-----\\nnot a key\\n-----END KEY-----\\n', '');\n"
        "  manager.startClient('abrupt');\n"
        "}\n"
        "</script></body></html>\n")
        .arg(configText);
}

} // namespace

class TestAbruptEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endedAbruptly_data();
    void endedAbruptly();
};

void TestAbruptEnd::initTestCase()
{
    const QString bin = QCoreApplication::applicationDirPath();
    QVERIFY2(QFile::exists(bin + QStringLiteral("/TessaroClient")), "build TessaroClient first");
    if (!QFile::exists(bin + QStringLiteral("/x2goclient")))
        QSKIP("the stand-in x2goclient is not built");
    // QUrl::port() is -1 when the address names no port.
    if (portalUrl.host() != QStringLiteral("localhost") || portalUrl.port() <= 0)
        QSKIP("needs a brand whose portal is on localhost, such as the demo brand");
    if (!canInspectProcesses())
        QSKIP("process command lines cannot be read here");
}

void TestAbruptEnd::endedAbruptly_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("orderly"); // the program ends by itself, saving what is pending

    // An orderly row also demands exit code 0 and a saved cookie. SIGKILL cannot be caught, so its
    // row asks only that processes and key file disappear. The X server row sends no signal, and
    // its 0 is never used.
    QTest::addRow("SIGTERM") << int(Ending::Signal) << SIGTERM << true;
    QTest::addRow("SIGHUP (desktop logout)") << int(Ending::Signal) << SIGHUP << true;
    QTest::addRow("SIGINT") << int(Ending::Signal) << SIGINT << true;
    QTest::addRow("X server lost") << int(Ending::XServerLost) << 0 << false;
    QTest::addRow("SIGKILL") << int(Ending::Signal) << SIGKILL << false;
}

void TestAbruptEnd::endedAbruptly()
{
    QFETCH(int, ending);
    QFETCH(int, signalNumber);
    QFETCH(bool, orderly);

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaro-abrupt-XXXXXX"));
    QVERIFY(home.isValid());
    const QString clientHome = home.path() + BrandProfile::homeSubdir;
    const QString tmp = home.path() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(clientHome) && QDir().mkpath(tmp));
    // A runtime directory must belong to its user alone, and tmp also serves as XDG_RUNTIME_DIR
    // below.
    QVERIFY(QFile::setPermissions(tmp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile settings(clientHome + QStringLiteral("/settings.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Without this entry the first-start message and the settings dialog would wait for an answer
    // that nobody gives here.
    settings.write("[General]\nfirstUse=false\n");
    settings.close();

    // A session of seven processes: the session program and two levels below it.
    const QString tag = uniqueTag();
    // Depth 2 and breadth 2 give 2 children and 4 grandchildren: 6 tagged processes below the
    // session program.
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTreeDepth"), 2}, {QStringLiteral("standinTreeBreadth"), 2},
            {QStringLiteral("standinTreeTag"), tag}});

    ScriptedHttpServer portal;
    QVERIFY2(portal.listen(static_cast<quint16>(portalUrl.port())), "the portal's port is in use");
    QStringList reports;
    portal.setHandler("/", [&config](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "text/html; charset=utf-8");
        response.body = pageHtml(config).toUtf8();
        return response;
    });
    portal.setHandler("/report", [&reports](const ScriptedHttpRequest &request) {
        // The page percent-encodes its text after the question mark, so "/report?session-up"
        // yields "session-up".
        const QString what = QUrl::fromPercentEncoding(request.target.mid(request.target.indexOf('?') + 1));
        reports << what;
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "text/plain");
        if (what == QStringLiteral("session-up")) {
            // The expiry date makes this a lasting cookie; one without a lifetime would not be
            // written to the cookie file.
            const QByteArray expires = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::RFC2822Date).toLatin1();
            response.addHeader("Set-Cookie", "login=" + cookieValue + "; Expires=" + expires + "; Path=/");
        }
        response.body = "ok";
        return response;
    });

    // Held by pointer so that one row can end the X server in the middle of the test. It is
    // declared before the client, so on an early return the client's QProcess is destroyed first,
    // which kills a client still running.
    auto screen = std::make_unique<VirtualScreen>(QSize(1024, 768));
    QVERIFY2(screen->isRunning(), "Xvfb did not start");

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);
    env.insert(QStringLiteral("DISPLAY"), screen->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(tmp + QStringLiteral("/client-output.txt"));
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/TessaroClient"), {QStringLiteral("--skip-update")});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));

    // The wait also ends when the client has quit or the page found no manager, so a hopeless run
    // fails at once, showing the reports so far, instead of after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains(QStringLiteral("cookie-set")) || client.state() == QProcess::NotRunning
            || reports.contains(QStringLiteral("no-manager")), waitMs);
    QVERIFY2(reports.contains(QStringLiteral("cookie-set")), qPrintable(reports.join(QStringLiteral(" | "))));
    // These counts prove that there is something to clean up; without them the empty lists
    // demanded below could pass with no session ever started.
    QCOMPARE(runningTagged(tag).size(), 6);
    QCOMPARE(sessionPrograms(clientHome).size(), 1);
    QCOMPARE(keyFiles(clientHome).size(), 1);

    if (ending == int(Ending::XServerLost))
        screen.reset();
    else
        QVERIFY(::kill(static_cast<pid_t>(client.processId()), signalNumber) == 0);
    QVERIFY2(client.waitForFinished(waitMs), "the client did not end");
    if (orderly) {
        // A client killed by the signal's default action would show CrashExit here, so this proves
        // that the signal was handled.
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }

    // Polled rather than checked once, because the cleaning up may finish after the client's own
    // end. After SIGKILL the client cannot do any of it itself.
    QTRY_COMPARE_WITH_TIMEOUT(runningTagged(tag), QList<qint64>(), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sessionPrograms(clientHome), QList<qint64>(), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(keyFiles(clientHome), QStringList(), waitMs);

    if (orderly) {
        QFile cookies(clientHome + QStringLiteral("/cookies.ini"));
        QVERIFY(cookies.open(QIODevice::ReadOnly));
        QVERIFY2(cookies.readAll().contains("login=" + cookieValue), "the login cookie was not saved");
    }
}

// The test needs no display of its own; only the client it starts uses the virtual screen.
QTEST_GUILESS_MAIN(TestAbruptEnd)
#include "tst_abruptend.moc"
