#include "sessions/Clipboard.h"
#include "sessions/FolderShare.h"
#include "support/CoreTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

// What a session's configuration asks of the user's folders, which folders may be shared,
// the remembered answers, and the clipboard's stricter choice.
class TestFolderShare : public QObject
{
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void folders_data();
    void folders();
    void defaultFolderIsMadeOwnerOnly();
    void rememberedAnswers();
    void clipboard_data();
    void clipboard();

private:
    QString scratch() const { return QDir::homePath() + QStringLiteral("/scratch.conf"); }
};

void TestFolderShare::request_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("session");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");

    const QString base = QStringLiteral("[lab]\nname=Lab desktop\nhost=lab.example.org\nsshport=2222\n");
    QTest::addRow("nothing asked") << base << "lab" << false << "Lab desktop"
                                   << "lab.example.org:2222";
    QTest::addRow("empty export") << base + "export=\nuseexports=false\n"
                                  << "lab" << false << "Lab desktop"
                                  << "lab.example.org:2222";
    QTest::addRow("export of semicolons") << base + "export=\";\"\n"
                                          << "lab" << false << "Lab desktop"
                                          << "lab.example.org:2222";
    QTest::addRow("export names folders") << base + "export=\"/;/home;C:\\\\\"\n"
                                          << "lab" << true << "Lab desktop"
                                          << "lab.example.org:2222";
    QTest::addRow("export as a list") << base + "export=/a:1,/b:0\n"
                                      << "lab" << true << "Lab desktop"
                                      << "lab.example.org:2222";
    QTest::addRow("useexports on") << base + "useexports=TRUE\n"
                                   << "lab" << true << "Lab desktop"
                                   << "lab.example.org:2222";
    QTest::addRow("found by name") << base + "useexports=1\n"
                                   << "Lab desktop" << true << "Lab desktop"
                                   << "lab.example.org:2222";
    QTest::addRow("another group asks") << base + "[other]\nhost=x\nuseexports=true\n"
                                        << "lab" << false << "Lab desktop"
                                        << "lab.example.org:2222";
    QTest::addRow("no such session") << base + "useexports=true\n"
                                     << "missing" << false << "missing"
                                     << ":22";
    QTest::addRow("bad port, no name") << "[lab]\nhost=h\nsshport=99999\nuseexports=yes\n"
                                       << "lab" << true << "lab"
                                       << "h:22";
}

void TestFolderShare::request()
{
    QFETCH(QString, config);
    QFETCH(QString, session);
    QFETCH(bool, asks);
    QFETCH(QString, name);
    QFETCH(QString, server);

    const FolderShare::Request request = FolderShare::readRequest(scratch(), config, session);
    QCOMPARE(request.asksForFolders, asks);
    QCOMPARE(request.name, name);
    QCOMPARE(request.server(), server);
    QCOMPARE(request.session, session);
    QVERIFY(!QFileInfo::exists(scratch()));
}

void TestFolderShare::folders_data()
{
    QTest::addColumn<QString>("folder"); // relative to the home; "<abs>" for absolute paths
    QTest::addColumn<bool>("allowed");

    QTest::addRow("a folder inside") << "share" << true;
    QTest::addRow("a folder deeper") << "share/deeper" << true;
    QTest::addRow("non-ASCII letters") << "B\u00fcro" << true;
    QTest::addRow("the home itself") << "" << false;
    QTest::addRow("above the home") << ".." << false;
    QTest::addRow("the root") << "<abs>/" << false;
    QTest::addRow("a link to a folder inside") << "link" << false;
    // The real path is shared, and it lies inside.
    QTest::addRow("through a link") << "link/deeper" << true;
    QTest::addRow("missing") << "missing" << false;
    QTest::addRow("a hidden folder") << ".hidden" << false;
    QTest::addRow("inside a hidden folder") << ".hidden/share" << false;
    QTest::addRow("blank in the name") << "with blank" << false;
    QTest::addRow("semicolon in the name") << "a;b" << false;
    QTest::addRow("a file") << "file" << false;
    QTest::addRow("relative") << "<abs>share" << false;
}

void TestFolderShare::folders()
{
    QFETCH(QString, folder);
    QFETCH(bool, allowed);

    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    QDir dir(home);
    for (const char *made : { "share/deeper", "B\u00fcro", ".hidden/share", "with blank", "a;b" })
        dir.mkpath(QString::fromUtf8(made));
    QFile::link(home + QStringLiteral("/share"), home + QStringLiteral("/link"));
    QFile file(home + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QString path = folder.startsWith(QLatin1String("<abs>")) ? folder.mid(5)
        : folder.isEmpty()                                         ? home
                                                                   : home + QLatin1Char('/') + folder;
    QCOMPARE(FolderShare::refusal(path).isEmpty(), allowed);
    if (allowed)
        QCOMPARE(
            FolderShare::canonical(path), QString(path).replace(QStringLiteral("/link/"), QStringLiteral("/share/")));
}

void TestFolderShare::defaultFolderIsMadeOwnerOnly()
{
    const QString folder = FolderShare::defaultFolder();
    QVERIFY(folder.startsWith(QDir::homePath() + QLatin1Char('/')));
    QDir(folder).removeRecursively();
    QVERIFY(FolderShare::createFolder(folder));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(folder).permissions() & others, QFile::Permissions());
    QVERIFY(FolderShare::createFolder(folder));
    // Only the default folder is made; another missing one is the user's to make.
    QVERIFY(!FolderShare::createFolder(QDir::homePath() + QStringLiteral("/not-made")));
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/not-made")));
}

void TestFolderShare::rememberedAnswers()
{
    QSettings store(QDir::homePath() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    QVERIFY(FolderShare::remembered(store).isEmpty());
    FolderShare::remember(store, QStringLiteral("a.example.org:22"), { true, QStringLiteral("/home/u/share"), true });
    FolderShare::remember(store, QStringLiteral("b.example.org:2222"), { false, QString(), false });
    store.sync();
    {
        QSettings again(store.fileName(), QSettings::IniFormat);
        const auto remembered = FolderShare::remembered(again);
        QCOMPARE(remembered.keys(), QStringList({ "a.example.org:22", "b.example.org:2222" }));
        QVERIFY(remembered.value(QStringLiteral("a.example.org:22")).share);
        QVERIFY(remembered.value(QStringLiteral("a.example.org:22")).writable);
        QCOMPARE(remembered.value(QStringLiteral("a.example.org:22")).folder, QStringLiteral("/home/u/share"));
        QVERIFY(!remembered.value(QStringLiteral("b.example.org:2222")).share);
    }
    FolderShare::forget(store, QStringLiteral("a.example.org:22"));
    QCOMPARE(FolderShare::remembered(store).keys(), QStringList({ "b.example.org:2222" }));
    FolderShare::forget(store, QStringLiteral("b.example.org:2222"));
    QVERIFY(!store.contains(QLatin1String(FolderShare::rememberedKey)));
}

void TestFolderShare::clipboard_data()
{
    QTest::addColumn<QString>("portal");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("session");

    QTest::addRow("both, both") << "both"
                                << "both"
                                << "both";
    QTest::addRow("portal silent, user both") << ""
                                              << ""
                                              << "both";
    QTest::addRow("portal silent, user to remote") << ""
                                                   << "client"
                                                   << "client";
    QTest::addRow("both, to remote") << "both"
                                     << "client"
                                     << "client";
    QTest::addRow("both, off") << "both"
                               << "none"
                               << "none";
    QTest::addRow("from remote, to remote") << "server"
                                            << "client"
                                            << "none";
    QTest::addRow("from remote, both") << "SERVER "
                                       << "both"
                                       << "server";
    QTest::addRow("to remote, to remote") << "client"
                                          << "client"
                                          << "client";
    QTest::addRow("off, both") << "none"
                               << "both"
                               << "none";
    QTest::addRow("unknown portal word") << "everything"
                                         << "both"
                                         << "none";
    QTest::addRow("unknown stored word counts as both") << "client"
                                                        << "garbage"
                                                        << "client";
    QTest::addRow("stored from remote is not a user choice") << "both"
                                                             << "server"
                                                             << "both";
}

void TestFolderShare::clipboard()
{
    QFETCH(QString, portal);
    QFETCH(QString, user);
    QFETCH(QString, session);
    QCOMPARE(Clipboard::stricter(portal, user), session);
}

HB_TEST_CORE_MAIN(TestFolderShare)
#include "tst_foldershare.moc"
