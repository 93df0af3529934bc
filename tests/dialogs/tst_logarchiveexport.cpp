#include "core/Paths.h"
#include "dialogs/LogArchiveExport.h"
#include "support/ModalWidgetHandler.h"
#include "support/TestHome.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <unistd.h>

namespace {

struct Unzip {
    int exitCode = -1;
    QByteArray output;
};

Unzip unzip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    Unzip result;
    if (!process.waitForFinished(30000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    return result;
}

// Entry names in archive order, as a standard reader sees them.
QStringList entryNames(const QString &archive)
{
    const Unzip listing = unzip({QStringLiteral("-Z1"), archive});
    return QString::fromUtf8(listing.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Creates a file (or, for a name ending in "/", a directory) below the client home.
void createBelowHome(const QString &relativePath, const QByteArray &content = QByteArray())
{
    const QString path = Paths::homePath() + QLatin1Char('/') + relativePath;
    if (relativePath.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content.isNull() ? relativePath.toUtf8() + "\n" : content);
}

QByteArray randomText(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return data.toBase64();
}

struct ShownBox {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
};

// Runs the export as the main window's action does, with chosenPath as the user's answer
// to the file dialog, and answers the message box that follows (if any).
ShownBox saveLogsTo(QWidget *parent, const QString &chosenPath, QString *proposed = nullptr,
                    QWidget **dialogParent = nullptr)
{
    ShownBox box;
    ModalWidgetHandler handler([&box](QWidget *modal) {
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        if (!messageBox)
            return;
        box.shown = true;
        box.title = messageBox->windowTitle();
        box.text = messageBox->text();
        box.icon = messageBox->icon();
        box.parent = messageBox->parentWidget();
        messageBox->button(QMessageBox::Ok)->click();
    });
    LogArchiveExport::saveLogs(parent, [&](QWidget *dialogParentArg, const QString &proposedPath) {
        if (proposed)
            *proposed = proposedPath;
        if (dialogParent)
            *dialogParent = dialogParentArg;
        return chosenPath;
    });
    return box;
}

} // namespace

class TestLogArchiveExport : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void archiveHoldsNoSecret();
    void savesAndReports();
    void cancelWritesNothing();
    void proposalIsInTheDocumentsFolder();
    void unwritableTarget_data();
    void unwritableTarget();
    void unreadableFile();
};

void TestLogArchiveExport::layout_data()
{
    // Paths below the client home; a trailing "/" makes a directory.
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("count");

    QTest::addRow("empty log directory, no sessions directory")
        << QStringList{QStringLiteral("logs/")}
        << QStringList{QStringLiteral("logs/"), QStringLiteral("sessions/")} << 0;
    QTest::addRow("neither directory") << QStringList{}
                                       << QStringList{QStringLiteral("logs/"), QStringLiteral("sessions/")} << 0;
    QTest::addRow("session with two files")
        << QStringList{QStringLiteral("logs/"), QStringLiteral("x2go/sessions/abc/one.txt"),
                       QStringLiteral("x2go/sessions/abc/two.txt")}
        << QStringList{QStringLiteral("logs/"), QStringLiteral("sessions/"), QStringLiteral("sessions/abc/"),
                       QStringLiteral("sessions/abc/one.txt"), QStringLiteral("sessions/abc/two.txt")}
        << 2;
    QTest::addRow("client log, sessions, empty session, nested folders")
        << QStringList{QStringLiteral("logs/client.log"), QStringLiteral("logs/old/2023/client.log"),
                       QStringLiteral("x2go/sessions/20240102T100000/session.conf"),
                       QStringLiteral("x2go/sessions/20240102T100000/session.log"),
                       QStringLiteral("x2go/sessions/20240103T080000/session.log"),
                       QStringLiteral("x2go/sessions/empty/")}
        << QStringList{QStringLiteral("logs/"), QStringLiteral("logs/client.log"), QStringLiteral("logs/old/"),
                       QStringLiteral("logs/old/2023/"), QStringLiteral("logs/old/2023/client.log"),
                       QStringLiteral("sessions/"), QStringLiteral("sessions/20240102T100000/"),
                       QStringLiteral("sessions/20240102T100000/session.conf"),
                       QStringLiteral("sessions/20240102T100000/session.log"),
                       QStringLiteral("sessions/20240103T080000/"),
                       QStringLiteral("sessions/20240103T080000/session.log"), QStringLiteral("sessions/empty/")}
        << 5;
    QTest::addRow("hidden files stay out")
        << QStringList{QStringLiteral("logs/.client.log.swp"), QStringLiteral("logs/client.log")}
        << QStringList{QStringLiteral("logs/"), QStringLiteral("logs/client.log"), QStringLiteral("sessions/")}
        << 1;
    QTest::addRow("secret files stay out")
        << QStringList{QStringLiteral("logs/client.log"), QStringLiteral("logs/cookies.ini"),
                       QStringLiteral("x2go/sessions/s/session.key"), QStringLiteral("x2go/sessions/s/Session.KEY"),
                       QStringLiteral("x2go/sessions/s/session.conf")}
        << QStringList{QStringLiteral("logs/"), QStringLiteral("logs/client.log"), QStringLiteral("sessions/"),
                       QStringLiteral("sessions/s/"), QStringLiteral("sessions/s/session.conf")}
        << 2;
}

void TestLogArchiveExport::layout()
{
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, entries);
    QFETCH(int, count);

    TestHome home;
    for (const QString &path : fixture)
        createBelowHome(path);
    const QString archive = home.path() + QStringLiteral("/logs.zip");

    const LogArchiveExport::Result result = LogArchiveExport::writeArchive(archive);
    QVERIFY(result.writeError.isEmpty());
    QVERIFY(result.unreadableFiles.isEmpty());
    QCOMPARE(result.fileCount, count);

    QCOMPARE(unzip({QStringLiteral("-tq"), archive}).exitCode, 0);
    const QStringList names = entryNames(archive);
    QStringList sorted = names;
    sorted.sort();
    entries.sort();
    QCOMPARE(sorted, entries);
    // Every entry comes after the entry of the folder that holds it.
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names.at(i);
        const int slash = name.lastIndexOf(QLatin1Char('/'), name.endsWith(QLatin1Char('/')) ? -2 : -1);
        if (slash > 0)
            QVERIFY2(names.indexOf(name.left(slash + 1)) < i, qPrintable(name));
    }
    // File entries carry the file's bytes.
    for (const QString &name : names) {
        if (name.endsWith(QLatin1Char('/')))
            continue;
        QString source = name;
        source.replace(0, name.indexOf(QLatin1Char('/')),
                       name.startsWith(QLatin1String("logs/")) ? QStringLiteral("logs")
                                                                : QStringLiteral("x2go/sessions"));
        QCOMPARE(unzip({QStringLiteral("-p"), archive, name}).output, source.toUtf8() + "\n");
    }
}

void TestLogArchiveExport::archiveHoldsNoSecret()
{
    TestHome home;
    const QByteArray password = "pw-" + randomText(12);
    const QByteArray cookie = "sid=" + randomText(24);
    QList<QByteArray> keys;
    // Two sessions as the session processes leave them, one from an earlier run.
    for (const QString &session : {QStringLiteral("20240102T100000"), QStringLiteral("20240103T080000")}) {
        const QByteArray key = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + randomText(300)
                               + "\n-----END OPENSSH PRIVATE KEY-----\n";
        keys << key;
        const QString dir = QStringLiteral("x2go/sessions/") + session;
        const QByteArray keyPath = (Paths::homePath() + QLatin1Char('/') + dir + "/session.key").toUtf8();
        createBelowHome(dir + QStringLiteral("/session.key"), key);
        createBelowHome(dir + QStringLiteral("/session.conf"),
                        "[" + session.toUtf8() + "]\nhost=lab.example\nkey=" + keyPath
                            + "\nsshproxykeyfile=" + keyPath + "\n");
        createBelowHome(dir + QStringLiteral("/session.log"),
                        "[10:00:00] Client_1:process started: \n[10:00:02] Client_1:X2Go client started: \n");
    }
    createBelowHome(QStringLiteral("logs/client.log"), "[10:00:00] [DEBUG]: start\n");
    createBelowHome(QStringLiteral("cookies.ini"), "[General]\ncookies=" + cookie + "\n");
    createBelowHome(QStringLiteral("logs/cookies.ini"), "[General]\ncookies=" + cookie + "\n");

    const QString archive = home.path() + QStringLiteral("/support.zip");
    const LogArchiveExport::Result result = LogArchiveExport::writeArchive(archive);
    QVERIFY(result.writeError.isEmpty());
    QCOMPARE(result.fileCount, 5);

    // Raw bytes (stored entries, names) and every entry unpacked (deflated entries).
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    const Unzip unpacked = unzip({QStringLiteral("-p"), archive});
    QCOMPARE(unpacked.exitCode, 0);
    QVERIFY(unpacked.output.contains("X2Go client started"));
    QVERIFY(unpacked.output.contains("session.key")); // the path in session.conf, not the key
    for (const QByteArray &haystack : {raw, unpacked.output}) {
        for (const QByteArray &key : keys) {
            QVERIFY(!haystack.contains(key));
            QVERIFY(!haystack.contains(key.mid(36, 40)));
        }
        QVERIFY(!haystack.contains(password));
        QVERIFY(!haystack.contains(cookie));
    }
    QVERIFY(!entryNames(archive).join(QLatin1Char('\n')).contains(QLatin1String("cookies.ini")));
}

void TestLogArchiveExport::savesAndReports()
{
    TestHome home;
    createBelowHome(QStringLiteral("logs/client.log"));
    createBelowHome(QStringLiteral("x2go/sessions/abc/session.log"));
    createBelowHome(QStringLiteral("x2go/sessions/abc/session.conf"));
    const QString target = home.path() + QStringLiteral("/out/logs.zip");
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    {
        QFile old(target); // an earlier archive is replaced
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a zip");
    }

    QWidget window;
    QString proposed;
    QWidget *dialogParent = nullptr;
    const ShownBox box = saveLogsTo(&window, target, &proposed, &dialogParent);

    QCOMPARE(dialogParent, &window);
    QCOMPARE(proposed, LogArchiveExport::proposedFilePath());
    QVERIFY(proposed.endsWith(QDir::separator() + QStringLiteral("logs.zip")));
    QVERIFY(box.shown);
    QCOMPARE(box.title, QStringLiteral("Logs saved"));
    QCOMPARE(box.text, QStringLiteral("Saved 3 logs to \"") + QDir::toNativeSeparators(target) + QStringLiteral("\"."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.parent, &window);
    QCOMPARE(unzip({QStringLiteral("-tq"), target}).exitCode, 0);
    QCOMPARE(entryNames(target).size(), 6);
}

void TestLogArchiveExport::proposalIsInTheDocumentsFolder()
{
    TestHome home;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(documents.startsWith(home.path()));
    // No documents folder yet: the home folder, never a folder the dialog cannot show.
    QVERIFY(!QFileInfo::exists(documents));
    QCOMPARE(LogArchiveExport::proposedFilePath(),
        QDir::toNativeSeparators(QDir::homePath()) + QDir::separator() + "logs.zip");
    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(
        LogArchiveExport::proposedFilePath(), QDir::toNativeSeparators(documents) + QDir::separator() + "logs.zip");
}

void TestLogArchiveExport::cancelWritesNothing()
{
    TestHome home;
    createBelowHome(QStringLiteral("logs/client.log"));
    const QStringList before = QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden);

    QWidget window;
    const ShownBox box = saveLogsTo(&window, QString());
    QTest::qWait(50); // let a stray message box surface before checking that none did
    QVERIFY(!box.shown);
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/Desktop/logs.zip")));
}

void TestLogArchiveExport::unwritableTarget_data()
{
    QTest::addColumn<QString>("target"); // below the temporary home
    QTest::addColumn<bool>("needsNonRoot");

    QTest::addRow("missing folder") << QStringLiteral("/no/such/folder/logs.zip") << false;
    QTest::addRow("target is a folder") << QStringLiteral("/existing-folder") << false;
    QTest::addRow("read-only folder") << QStringLiteral("/read-only/logs.zip") << true;
}

void TestLogArchiveExport::unwritableTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, needsNonRoot);
    if (needsNonRoot && geteuid() == 0)
        QSKIP("root writes into read-only folders");

    TestHome home;
    createBelowHome(QStringLiteral("logs/client.log"));
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/existing-folder")));
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/read-only")));
    QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/read-only"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString path = home.path() + target;

    QWidget window;
    const ShownBox box = saveLogsTo(&window, path);
    QFile::setPermissions(home.path() + QStringLiteral("/read-only"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(box.shown);
    QCOMPARE(box.title, QStringLiteral("Logs not saved"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent, &window);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(path)), qPrintable(box.text));
    QVERIFY(!box.text.contains(QLatin1String("Saved")));
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestLogArchiveExport::unreadableFile()
{
    TestHome home;
    createBelowHome(QStringLiteral("logs/client.log"));
    createBelowHome(QStringLiteral("x2go/sessions/abc/session.log"));
    // Opens, then fails on the first read: unreadable even for root.
    const QString broken = Paths::logPath() + QStringLiteral("/broken.log");
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), broken));
    QStringList unreadable{broken};
    // A session directory that cannot be listed: its files are missing, not absent.
    const QString closed = Paths::x2goSessionPath() + QStringLiteral("/closed");
    if (geteuid() != 0) {
        createBelowHome(QStringLiteral("x2go/sessions/abc/locked.log"));
        const QString locked = Paths::x2goSessionPath() + QStringLiteral("/abc/locked.log");
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        unreadable << locked;
        createBelowHome(QStringLiteral("x2go/sessions/closed/session.log"));
        QVERIFY(QFile::setPermissions(closed, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        unreadable << closed;
    }
    const QString target = home.path() + QStringLiteral("/logs.zip");

    QWidget window;
    const ShownBox box = saveLogsTo(&window, target);
    QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(box.shown);
    QCOMPARE(box.title, QStringLiteral("Logs saved incompletely"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString &file : unreadable)
        QVERIFY2(box.text.contains(QDir::toNativeSeparators(file)), qPrintable(box.text));
    QVERIFY(box.text.contains(QLatin1String("other 2 logs")));
    // The readable files still reach support.
    QCOMPARE(unzip({QStringLiteral("-tq"), target}).exitCode, 0);
    QStringList names = entryNames(target);
    names.sort();
    QStringList expected{QStringLiteral("logs/"), QStringLiteral("logs/client.log"), QStringLiteral("sessions/"),
                         QStringLiteral("sessions/abc/"), QStringLiteral("sessions/abc/session.log")};
    if (unreadable.contains(closed))
        expected << QStringLiteral("sessions/closed/");
    expected.sort();
    QCOMPARE(names, expected);
}

QTEST_MAIN(TestLogArchiveExport)
#include "tst_logarchiveexport.moc"
