/*
 * Exercises the persistent cookie jar and its delayed saving against a local HTTP server and the
 * file on disk. restart() puts a new jar into a new manager, fetch() has the server set cookies
 * and returns the header that went out, and cookiesInFile() decodes what was saved.
 * writeRawCookieFile() plants files with expired, broken or excessive entries for the jar to load.
 * The tests share one cookie path and one message recorder, which init() resets before each test,
 * after cleanup() has ended the previous jar.
 */
#include "core/Paths.h"
#include "browser/AutoSaver.h"
#include "browser/CookieJar.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/ScriptedHttpServer.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// Stand-in owner for AutoSaver: records when "save" was invoked and whether that
// happened inside a change notification or later from the timer.
class SaveRecorder : public QObject
{
    Q_OBJECT

public:
    struct Save {
        qint64 at;
        bool duringChange;
    };
    // Started by the test; the times in saves are milliseconds since then.
    QElapsedTimer clock;
    // The test sets this around its call to changeOccurred(). A save made directly within that
    // call sees true, one made later from a timer sees false.
    bool inChange = false;
    QList<Save> saves;

public slots:
    void save() { saves.append({clock.elapsed(), inChange}); }
};

// Lets a test reach the failure path of AutoSaver, which calls save() on its owner by name and
// logs a message when that does not work.
class NoSaveSlot : public QObject
{
    Q_OBJECT
};

// The file is written here byte by byte, so a test can store what the jar itself never writes.
qint32 rawVersion = 23;
// Globals, because QMetaType takes plain function pointers that cannot carry any context.
// saveRawCookies() ignores the value it is given and writes these instead.
QList<QByteArray> rawEntries;

void saveRawCookies(QDataStream &stream, const void *)
{
    // The layout is a 32-bit version, a 32-bit count and then the entries as length-prefixed byte
    // arrays. Two entries give 23, 2, entry, entry. The cast pins the width of the count.
    stream << rawVersion << qint32(rawEntries.size());
    for (const QByteArray &entry : rawEntries)
        stream << entry;
}

void loadCookies(QDataStream &stream, void *data)
{
    // Reading stays with the regular operator, so replacing the registration changes just the
    // writing side.
    stream >> *static_cast<QList<QNetworkCookie> *>(data);
}

void writeRawCookieFile(qint32 version, const QList<QByteArray> &entries)
{
    const int type = qMetaTypeId<QList<QNetworkCookie>>();
    rawVersion = version;
    rawEntries = entries;
    // Replaces the stream operators registered for the cookie list, for the whole process, until
    // they are registered again below.
    QMetaType::registerStreamOperators(type, saveRawCookies, loadCookies);
    // Written elsewhere and copied, so that no settings object of this process holds
    // the value in its cache: the jar must read what is in the file.
    const QString scratch = Paths::homePath() + QStringLiteral("/scratch.ini");
    QFile::remove(scratch);
    {
        // The inner scope matters: destroying the settings object flushes it to disk, which has to
        // happen while saveRawCookies() is still registered and before the file is copied.
        QSettings settings(scratch, QSettings::IniFormat);
        // A null pointer gives a default-constructed list. Its content is irrelevant, as
        // saveRawCookies() writes rawEntries, but the type id makes QSettings use the registered
        // operator.
        settings.setValue(QStringLiteral("cookies"), QVariant(type, nullptr));
    }
    // Puts the regular operators back. Without this, a later save by the jar would write
    // rawEntries again instead of its own cookies.
    qRegisterMetaTypeStreamOperators<QList<QNetworkCookie>>("QList<QNetworkCookie>");
    // QFile::copy() refuses to overwrite, so an existing cookie file has to go first.
    QFile::remove(Paths::cookieFilePath());
    QVERIFY(QFile::copy(scratch, Paths::cookieFilePath()));
}

// Read from a fresh copy, so the answer comes from the bytes on disk and not from
// what a settings object of this process remembers having written.
QList<QNetworkCookie> cookiesInFile()
{
    static int reads = 0;
    // QSettings shares its cache between objects opened on the same path, so the counter gives
    // each read a path of its own: read-1.ini, read-2.ini and so on.
    const QString copy = Paths::homePath() + QStringLiteral("/read-%1.ini").arg(++reads);
    // A missing file counts as no cookies, which lets callers poll with QTRY_COMPARE before the
    // first save has happened.
    if (!QFile::copy(Paths::cookieFilePath(), copy))
        return QList<QNetworkCookie>();
    QList<QNetworkCookie> cookies;
    {
        QSettings settings(copy, QSettings::IniFormat);
        cookies = settings.value(QStringLiteral("cookies")).value<QList<QNetworkCookie>>();
    }
    QFile::remove(copy);
    return cookies;
}

QStringList cookieNamesInFile()
{
    QStringList names;
    for (const QNetworkCookie &cookie : cookiesInFile())
        names << QString::fromUtf8(cookie.name());
    // Sorted, so expected lists are written alphabetically and do not depend on the order in the
    // file.
    names.sort();
    return names;
}

// Lets QNetworkCookie format the date and cuts off the "x=y; " in front, leaving an attribute that
// can be pasted into a raw entry. Negative seconds give a date in the past.
QByteArray expiresIn(qint64 seconds)
{
    QNetworkCookie cookie("x", "y");
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(seconds));
    const QByteArray raw = cookie.toRawForm();
    return raw.mid(raw.indexOf("expires="));
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void persistentCookieSavedAfterQuietPeriodAndSentAfterRestart();
    void autoSaverSavesBurstAtMaximumWaitAndAfterLastChange();
    void autoSaverFlushesOnlyPendingChanges();
    void quittingWithinDelayStillWrites();
    void serverDeletionRemovesCookieFromFile();
    void expiredCookieNotSentAndPurgedAtNextSave();
    void cookieForOtherDomainIsRefused_data();
    void cookieForOtherDomainIsRefused();
    void unusableFileGivesEmptyJarAndIsReplaced_data();
    void unusableFileGivesEmptyJarAndIsReplaced();
    void corruptEntryIsSkipped();
    void linkInPlaceOfFileIsNeverWrittenThrough();
    void cookieBombStaysWithinLimits_data();
    void cookieBombStaysWithinLimits();
    void oversizedFileIsLoadedWithinLimits_data();
    void oversizedFileIsLoadedWithinLimits();
    void jarEndedWhileReadingAheadLeavesFileAlone();

private:
    // A manager with a fresh jar, as after a start of the client.
    void restart(int saveDelay = AutoSaver::defaultSaveDelay, int maxWait = AutoSaver::defaultMaxWait,
        bool readAhead = false);
    // Fetches path with the given Set-Cookie values in the response; returns the Cookie header sent.
    QByteArray fetch(const QList<QByteArray> &setCookies = {}, const QString &host = QStringLiteral("127.0.0.1"));

    ScriptedHttpServer server;
    // Owns the jar through setCookieJar(), so resetting the manager is how the tests end a jar.
    std::unique_ptr<QNetworkAccessManager> manager;
    // Not owned, and dangling once the manager is gone, which is why cleanup() clears it.
    CookieJar *jar = nullptr;
    // Emptied before each test, so contains() does not find messages of an earlier one.
    std::unique_ptr<MessageRecorder> recorder;
};

void TestCookieJar::initTestCase()
{
    QVERIFY(server.listen());
    // Turns each "set" item of the query into a Set-Cookie header of its own, so fetch() decides
    // per request what the server sets.
    server.setHandler("/cookies", [](const ScriptedHttpRequest &request) {
        ScriptedHttpResponse response;
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        for (const QString &value : query.allQueryItemValues(QStringLiteral("set"), QUrl::FullyDecoded))
            response.addHeader("Set-Cookie", value.toUtf8());
        response.body = "ok";
        return response;
    });
    // n cookies "b<i>" of size bytes each, persistent, for the requested host or a domain.
    server.setHandler("/bomb", [](const ScriptedHttpRequest &request) {
        ScriptedHttpResponse response;
        const QUrlQuery query(QUrl::fromEncoded(request.target));
        const int n = query.queryItemValue(QStringLiteral("n")).toInt();
        const int size = query.queryItemValue(QStringLiteral("size")).toInt();
        for (int i = 0; i < n; ++i)
            response.addHeader("Set-Cookie", "b" + QByteArray::number(i) + '=' + QByteArray(size, 'x') + "; Max-Age=2592000");
        response.body = "ok";
        return response;
    });
    recorder = std::make_unique<MessageRecorder>();
}

void TestCookieJar::init()
{
    QFile::remove(Paths::cookieFilePath());
    recorder->clear();
}

// Ends the jar before the next init() deletes the cookie file. A jar writes pending changes when
// it is destroyed, so the other order could leave a file behind for the next test.
void TestCookieJar::cleanup()
{
    manager.reset();
    jar = nullptr;
}

void TestCookieJar::restart(int saveDelay, int maxWait, bool readAhead)
{
    // Ends the old jar first, so that its pending changes are on disk before the new one reads.
    // Assigning the new manager directly would construct it while the old one still existed.
    manager.reset();
    manager = std::make_unique<QNetworkAccessManager>();
    jar = new CookieJar(saveDelay, maxWait);
    manager->setCookieJar(jar);
    // As the client starts its jar: the file is read on another thread while the start goes on.
    if (readAhead)
        jar->startLoading();
}

QByteArray TestCookieJar::fetch(const QList<QByteArray> &setCookies, const QString &host)
{
    QUrlQuery query;
    // The value is encoded before it enters the query: "a=1; Max-Age=600" becomes
    // "a%3D1%3B%20Max-Age%3D600". Its separators are thus not taken for query syntax, and the
    // handler decodes it again.
    for (const QByteArray &value : setCookies)
        query.addQueryItem(QStringLiteral("set"), QString::fromUtf8(value.toPercentEncoding()));
    QUrl url = server.url(QStringLiteral("/cookies"));
    url.setHost(host);
    url.setQuery(query);

    const int before = server.requests.size();
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Requires exactly one new request at the server, so an answer without a request, or a
    // repeated one, counts as a failure too.
    if (!finished.wait(10000) || reply->error() != QNetworkReply::NoError || server.requests.size() != before + 1) {
        qWarning() << "fetch failed" << url << reply->errorString();
        delete reply;
        // QVERIFY cannot be used in a function that returns a value. This text matches no expected
        // Cookie header, so a comparison in the caller fails instead.
        return "<failed>";
    }
    delete reply;
    // The header left before the response arrived, so cookies set by this fetch show up in the
    // result of the next one.
    return server.requests.last().header("Cookie");
}

void TestCookieJar::persistentCookieSavedAfterQuietPeriodAndSentAfterRestart()
{
    restart();
    // A page load sets several cookies in a row; the file is written once they stop.
    QCOMPARE(fetch({"login=abc; Max-Age=2592000", "visit=1"}), QByteArray());
    QCOMPARE(fetch({"theme=dark; Max-Age=2592000"}), QByteArray("login=abc; visit=1"));
    QVERIFY(!QFile::exists(Paths::cookieFilePath()));
    QCOMPARE(fetch({"lang=en; Max-Age=2592000"}), QByteArray("login=abc; visit=1; theme=dark"));
    QElapsedTimer sinceLastSet;
    sinceLastSet.start();
    QVERIFY(!QFile::exists(Paths::cookieFilePath()));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Paths::cookieFilePath()), 15000);
    // The clock starts after the last response was handled, a little later than the jar's own
    // delay, and Qt's coarse timers may fire slightly early. The limit is therefore 2800 ms and
    // not the full 3 s.
    QVERIFY2(sinceLastSet.elapsed() >= 2800, qPrintable(QString::number(sinceLastSet.elapsed())));
    // "visit" has no Max-Age, so it is a session cookie: it was sent above but is not stored, and
    // it is missing after the restart as well.
    QCOMPARE(cookieNamesInFile(), QStringList({"lang", "login", "theme"}));

    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The file holds login cookies, so group and others must have no access. The mask leaves out
    // the owner's bits.
    QCOMPARE(QFile::permissions(Paths::cookieFilePath()) & others, QFileDevice::Permissions());

    restart();
    QCOMPARE(fetch(), QByteArray("login=abc; theme=dark; lang=en"));
}

void TestCookieJar::autoSaverSavesBurstAtMaximumWaitAndAfterLastChange()
{
    // The client's 3 s / 15 s with a change every second for a minute, 25 times faster.
    const int delay = 120;
    const int maxWait = 600;
    SaveRecorder owner;
    auto *saver = new AutoSaver(&owner, delay, maxWait);
    owner.clock.start();

    int changes = 0;
    qint64 lastChange = 0;
    QTimer ticker;
    ticker.setInterval(40);
    // Marks the time and sets inChange before calling the saver, so a save triggered synchronously
    // is recorded as part of this change.
    connect(&ticker, &QTimer::timeout, [&] {
        lastChange = owner.clock.elapsed();
        owner.inChange = true;
        saver->changeOccurred();
        owner.inChange = false;
        if (++changes == 60)
            ticker.stop();
    });
    ticker.start();

    // Waits for a save outside a change after the ticker has stopped, which is the final one made
    // by the timer.
    QTRY_VERIFY_WITH_TIMEOUT(!ticker.isActive() && !owner.saves.isEmpty() && !owner.saves.last().duringChange, 20000);
    const qint64 duration = lastChange;

    // During the burst: a save only at a change coming more than maxWait after the
    // first unsaved one, so at most one per maxWait, never one per change.
    const QList<SaveRecorder::Save> saves = owner.saves;
    // 60 changes 40 ms apart take about 2400 ms, which allows at most 2400 / 600 + 1 = 5 saves.
    // The lower limit of 3 shows that steady changes do not postpone saving until the burst is
    // over.
    QVERIFY2(saves.size() >= 3 && saves.size() <= duration / maxWait + 1, qPrintable(QString::number(saves.size())));
    qint64 previous = 0;
    // Leaves out the last save, which comes from the timer and is checked separately below.
    for (int i = 0; i < saves.size() - 1; ++i) {
        QVERIFY(saves.at(i).duringChange);
        QVERIFY2(saves.at(i).at - previous > maxWait, qPrintable(QString::number(saves.at(i).at - previous)));
        previous = saves.at(i).at;
    }
    // and the rest once the changes stop, delay after the last one
    QVERIFY(saves.last().at >= lastChange + delay - 5);
    QCOMPARE(changes, 60);
}

void TestCookieJar::autoSaverFlushesOnlyPendingChanges()
{
    SaveRecorder owner;
    owner.clock.start();
    {
        // Delays of one and ten minutes keep the timer from firing during the test, so a save can
        // come just from saveIfNecessary().
        AutoSaver saver(&owner, 60000, 600000);
        saver.saveIfNecessary();
        QCOMPARE(owner.saves.size(), 0);
        saver.changeOccurred();
        QCOMPARE(owner.saves.size(), 0);
        saver.saveIfNecessary();
        QCOMPARE(owner.saves.size(), 1);
        saver.saveIfNecessary();
        QCOMPARE(owner.saves.size(), 1);

        saver.changeOccurred();
        // Cleared right before the saver goes out of scope, so the message expected below must
        // come from its destruction.
        recorder->clear();
    }
    // destroyed with a change pending: dropped, and said so
    QCOMPARE(owner.saves.size(), 1);
    QVERIFY(recorder->contains(QStringLiteral("AutoSaver: still active when destroyed, changes not saved.")));

    NoSaveSlot other;
    AutoSaver saver(&other, 60000, 600000);
    saver.changeOccurred();
    saver.saveIfNecessary();
    QVERIFY(recorder->contains(QStringLiteral("AutoSaver: error invoking slot save() on parent")));
}

void TestCookieJar::quittingWithinDelayStillWrites()
{
    restart();
    fetch({"login=abc; Max-Age=2592000"});
    QVERIFY(!QFile::exists(Paths::cookieFilePath()));
    manager.reset(); // the jar goes with its manager at the end of the run
    QCOMPARE(cookieNamesInFile(), QStringList({"login"}));
    // The jar has to flush its saver before destroying it; the message would mean that changes
    // were dropped.
    QVERIFY(!recorder->contains(QStringLiteral("AutoSaver: still active")));
}

void TestCookieJar::serverDeletionRemovesCookieFromFile()
{
    // Short delays let the save happen well within the 5 s for which QTRY_COMPARE polls by
    // default.
    restart(50, 250);
    fetch({"login=abc; Max-Age=2592000", "keep=1; Max-Age=2592000"});
    QTRY_COMPARE(cookieNamesInFile(), QStringList({"keep", "login"}));

    // The deletion arrives with the response, so this request still carries the login cookie and
    // the fetch at the end is the first without it.
    QCOMPARE(fetch({"login=; expires=Thu, 01 Jan 1970 00:00:00 GMT"}), QByteArray("login=abc; keep=1"));
    QTRY_COMPARE(cookieNamesInFile(), QStringList({"keep"}));
    QCOMPARE(fetch(), QByteArray("keep=1"));
}

void TestCookieJar::expiredCookieNotSentAndPurgedAtNextSave()
{
    writeRawCookieFile(23, {"stale=1; " + expiresIn(-3600) + "; domain=127.0.0.1; path=/",
                            "fresh=1; " + expiresIn(3600) + "; domain=127.0.0.1; path=/"});
    // Reading back applies no expiry check, so both entries are visible here and the later
    // disappearance of "stale" must be the jar's work.
    QCOMPARE(cookieNamesInFile(), QStringList({"fresh", "stale"}));

    restart(50, 250);
    QCOMPARE(fetch(), QByteArray("fresh=1"));
    QCOMPARE(cookieNamesInFile(), QStringList({"fresh", "stale"})); // nothing changed yet

    fetch({"other=2; Max-Age=600"});
    QTRY_COMPARE(cookieNamesInFile(), QStringList({"fresh", "other"}));
}

void TestCookieJar::cookieForOtherDomainIsRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<bool>("stored");

    QTest::addRow("own host") << "127.0.0.1" << QByteArray("a=1; Max-Age=600") << true;
    QTest::addRow("unrelated domain") << "127.0.0.1" << QByteArray("a=1; Max-Age=600; Domain=portal.example.com") << false;
    // A host may set cookies for itself or a parent domain, but not for a name below it.
    QTest::addRow("sub-domain of the host") << "localhost" << QByteArray("a=1; Max-Age=600; Domain=www.localhost") << false;
    QTest::addRow("other address") << "127.0.0.1" << QByteArray("a=1; Max-Age=600; Domain=127.0.0.2") << false;
}

void TestCookieJar::cookieForOtherDomainIsRefused()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, setCookie);
    QFETCH(bool, stored);

    restart(50, 250);
    // The marker is accepted in each row, so a save takes place even when the other cookie is
    // refused. Without it there would be no file to wait for, and a refusal would look like a save
    // not yet made.
    fetch({setCookie, "marker=1; Max-Age=600"}, host);
    QCOMPARE(fetch({}, host), QByteArray(stored ? "a=1; marker=1" : "marker=1"));
    QTRY_VERIFY(QFile::exists(Paths::cookieFilePath()));
    QCOMPARE(cookieNamesInFile(), stored ? QStringList({"a", "marker"}) : QStringList({"marker"}));
}

void TestCookieJar::unusableFileGivesEmptyJarAndIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint32>("version");

    // A version of 0 means that no raw cookie file is written. With empty content too, the test
    // starts without a file.
    QTest::addRow("no file") << QByteArray() << 0;
    // The entry itself is valid and unexpired, so the version number is the sole reason for the
    // jar to stay empty.
    QTest::addRow("other version") << QByteArray() << 22;
    QTest::addRow("value of another type") << QByteArray("[General]\ncookies=login=abc\n") << 0;
    QTest::addRow("not an ini file") << QByteArray("\x01\x02garbage\xff") << 0;
}

void TestCookieJar::unusableFileGivesEmptyJarAndIsReplaced()
{
    QFETCH(QByteArray, content);
    QFETCH(qint32, version);

    if (version) {
        writeRawCookieFile(version, {"login=abc; " + expiresIn(3600) + "; domain=127.0.0.1; path=/"});
    } else if (!content.isEmpty()) {
        QFile file(Paths::cookieFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    restart(50, 250);
    QCOMPARE(fetch({"new=1; Max-Age=600"}), QByteArray());
    QTRY_COMPARE(cookieNamesInFile(), QStringList({"new"}));
    QVERIFY(!recorder->contains(QStringLiteral("Unable to parse")));
}

void TestCookieJar::corruptEntryIsSkipped()
{
    // The broken entry sits between two good ones, to show that loading goes on after it.
    writeRawCookieFile(23, {"first=1; " + expiresIn(3600) + "; domain=127.0.0.1; path=/", "=",
                            "last=1; " + expiresIn(3600) + "; domain=127.0.0.1; path=/"});
    restart();
    QCOMPARE(fetch(), QByteArray("first=1; last=1"));
    QVERIFY(recorder->contains(QStringLiteral("CookieJar: Unable to parse saved cookie: \"=\"")));
}

void TestCookieJar::linkInPlaceOfFileIsNeverWrittenThrough()
{
    const QString target = Paths::homePath() + QStringLiteral("/precious.txt");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    // Read access for others differs from what the jar gives its own file, so a permission change
    // made through the link would be noticed below.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QVERIFY(QFile::link(target, Paths::cookieFilePath()));

    restart(50, 250);
    fetch({"login=abc; Max-Age=2592000"});
    // exists() follows links and would be true from the start, so the test waits for the path to
    // stop being a link.
    QTRY_VERIFY(!QFileInfo(Paths::cookieFilePath()).isSymLink() && QFile::exists(Paths::cookieFilePath()));
    QTRY_COMPARE(cookieNamesInFile(), QStringList({"login"}));

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious\n"));
    // Qt also reports the rights of the current user, who owns this file, hence the additional
    // user flags.
    QCOMPARE(QFile::permissions(target),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                 | QFileDevice::ReadOther);
    QVERIFY(recorder->contains(QStringLiteral("cookie file is a symbolic link")));
    QFile::remove(target);
}

void TestCookieJar::cookieBombStaysWithinLimits_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("kept"); // newest ones

    QTest::addRow("200 cookies of 1 KB") << 200 << 1024 << CookieJar::maxCookiesPerDomain;
    QTest::addRow("just enough") << CookieJar::maxCookiesPerDomain << 1024 << CookieJar::maxCookiesPerDomain;
    // The limit counts name and value together. "b0" takes 2 bytes, so a value of maxCookieSize -
    // 2 fits exactly and one byte more is refused.
    QTest::addRow("largest allowed") << 2 << CookieJar::maxCookieSize - 2 << 2; // name "bN" + value
    QTest::addRow("one byte too large") << 2 << CookieJar::maxCookieSize - 1 << 0;
}

void TestCookieJar::cookieBombStaysWithinLimits()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(int, kept);

    restart(50, 250);
    // The portal's own login cookie, set before the page that throws the bomb.
    fetch({"login=abc; Max-Age=2592000"});
    QUrl url = server.url(QStringLiteral("/bomb"));
    url.setQuery(QStringLiteral("n=%1&size=%2").arg(count).arg(size));
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    delete reply;

    // What the portal receives now and after a restart: the newest cookies up to the limit.
    QByteArrayList expected;
    // The bomb and the login cookie share a domain. A bomb that fills the limit pushes out the
    // older login; a smaller one leaves it in place.
    if (kept < CookieJar::maxCookiesPerDomain)
        expected << "login=abc";
    // Starts at the oldest surviving cookie: of 2 cookies with 2 kept, i runs over 0 and 1, and
    // with 0 kept nothing is added.
    for (int i = count - qMin(kept, CookieJar::maxCookiesPerDomain); i < count && kept > 0; ++i)
        expected << "b" + QByteArray::number(i) + '=' + QByteArray(size, 'x');
    const QByteArray header = expected.join("; ");
    QCOMPARE(fetch(), header);
    QTRY_COMPARE(cookiesInFile().size(), expected.size());
    restart();
    QCOMPARE(fetch(), header);
}

void TestCookieJar::oversizedFileIsLoadedWithinLimits_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::newRow("read on first use") << false;
    QTest::newRow("read ahead at start") << true;
}

void TestCookieJar::oversizedFileIsLoadedWithinLimits()
{
    QFETCH(bool, readAhead);
    // Written by an older version or by hand: far more than any browser keeps.
    QList<QByteArray> entries;
    const QByteArray expiry = expiresIn(3600);
    for (int i = 0; i < 100000; ++i) {
        // Spreads 100000 cookies over 2500 domains, 40 each, so that the total is what goes far
        // beyond the limits.
        const QByteArray domain = "host" + QByteArray::number(i % 2500) + ".example";
        entries << "c" + QByteArray::number(i) + "=1; " + expiry + "; domain=" + domain + "; path=/";
    }
    // The value alone fills the size limit, so the 3 bytes of the name push it over and the cookie
    // must not appear in the header.
    entries << "big=" + QByteArray(CookieJar::maxCookieSize, 'x') + "; " + expiry + "; domain=127.0.0.1; path=/";
    // These come last in the file and so count as the newest: trimming the total must not cost
    // them, while the limit per domain still drops the oldest of the 60.
    for (int i = 0; i < 60; ++i)
        entries << "own" + QByteArray::number(i) + "=1; " + expiry + "; domain=127.0.0.1; path=/";
    writeRawCookieFile(23, entries);

    restart(50, 250, readAhead);
    QByteArrayList expected;
    for (int i = 60 - CookieJar::maxCookiesPerDomain; i < 60; ++i)
        expected << "own" + QByteArray::number(i) + "=1";
    QCOMPARE(fetch(), expected.join("; "));

    fetch({"new=1; Max-Age=600"});
    // The planted file exists already, so its presence says nothing. The new cookie at the end of
    // the list shows that the jar has saved.
    QTRY_COMPARE(cookiesInFile().value(cookiesInFile().size() - 1).name(), QByteArray("new"));
    const QList<QNetworkCookie> saved = cookiesInFile();
    // The lower bound catches trimming that throws away far more than the limit demands.
    QVERIFY2(saved.size() > CookieJar::maxCookies / 2 && saved.size() <= CookieJar::maxCookies,
             qPrintable(QString::number(saved.size())));
    QHash<QString, int> perDomain;
    for (const QNetworkCookie &cookie : saved)
        QVERIFY(++perDomain[cookie.domain()] <= CookieJar::maxCookiesPerDomain);
}

void TestCookieJar::jarEndedWhileReadingAheadLeavesFileAlone()
{
    QList<QByteArray> entries;
    // Many entries make the read last long enough to be still under way when the jar is destroyed.
    for (int i = 0; i < 20000; ++i)
        entries << "c" + QByteArray::number(i) + "=1; " + expiresIn(3600) + "; domain=127.0.0.1; path=/";
    writeRawCookieFile(23, entries);
    QFile file(Paths::cookieFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Quit right after the start: the jar goes while its file is still being read.
    restart(50, 250, true);
    manager.reset();
    // Longer than the jar's 250 ms maximum wait, so a save that was still scheduled would have
    // happened by now. Writing a list that is not yet loaded would wipe the user's cookies.
    QTest::qWait(400);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

HB_TEST_GUI_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
