/*
 * Tests the single-instance server of the client against processes of the same user and of another
 * user. OtherUser forks a child that gives up root and either occupies directories and socket
 * names or connects to a socket; its destructor ends the child. Two tests start the real
 * executable with prepared environment variables and check where its server lands and that a
 * second start is turned away. The last one passes a connected socket to
 * platform::localPeerIsCurrentUser directly. Rows that need a foreign user are skipped unless the
 * test runs as root.
 */
#include "core/BrandProfile.h"
#include "platform/Platform.h"
#include "support/ClientRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <errno.h>
#include <memory>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The single-instance server of the real executable, with another local user in the way.
namespace {

constexpr uid_t otherUser = 65534; // nobody
// The brand's single-instance name (read when used: it is a static of another file).
QString serverBaseName()
{
    return BrandProfile::instanceName;
}

// A process of another user. Forked from the test: from here to the end it makes system
// calls only, on paths prepared before the fork.
class OtherUser
{
public:
    // A failed QVERIFY returns from the test early, and the destructor then still ends the child.
    ~OtherUser() { stop(); }

    // Makes `directory` (mode 0777, or 0700 when private) unless it is empty, then listens
    // on each socket path, and waits to be killed.
    bool squat(const QString &directory, bool privateDirectory, const QStringList &socketPaths)
    {
        const QByteArray dir = QFile::encodeName(directory);
        QList<QByteArray> paths;
        for (const QString &path : socketPaths)
            paths << QFile::encodeName(path);
        // The child reports over this pipe: one byte once everything is in place. If it exits
        // early, its end closes, read() returns 0 and the function returns false.
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        // The child's id is kept in the member for stop(). A second squat() or knock() on the same
        // object would overwrite it, so stop() has to come between them.
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(ready[0]);
            // The group must change first, because after setuid the process no longer has the
            // right to change it.
            if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
                _exit(2);
            if (!dir.isEmpty()) {
                // The directory is made after the change of user, so it belongs to the other user.
                // The umask can take bits away from the mode given to mkdir, which is why 0777 is
                // set by a separate chmod.
                if (mkdir(dir.constData(), 0700) != 0)
                    _exit(3);
                if (!privateDirectory && chmod(dir.constData(), 0777) != 0)
                    _exit(3);
            }
            for (const QByteArray &path : paths) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address = {};
                address.sun_family = AF_UNIX;
                // The structure is zeroed and one byte less than its size is copied, so the name
                // always ends in a zero. Paths must fit into sun_path, which is short, so the
                // directories used here have short names.
                std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
                // Connecting to a Unix socket needs write permission on its file on Linux. The
                // chmod opens it to everybody, so the client under test can reach this server.
                if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
                    || chmod(path.constData(), 0777) != 0 || listen(fd, 16) != 0)
                    _exit(4);
            }
            if (write(ready[1], "r", 1) != 1)
                _exit(5);
            // The child must never return into the test code, or the remaining tests would run
            // twice. Waiting here also keeps its sockets open.
            for (;;)
                pause();
        }
        // The parent gives up its own copy of the write end. Otherwise read() would wait forever
        // for a child that exited without writing.
        close(ready[1]);
        char byte = 0;
        const bool ok = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return ok;
    }

    // Connects to a socket path as the other user and stays connected.
    bool knock(const QString &socketPath)
    {
        const QByteArray path = QFile::encodeName(socketPath);
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(ready[0]);
            // The kernel records the identity of the connecting side when it connects, so the
            // change of user has to come before that.
            if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
                _exit(2);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
            // A connection succeeds as soon as it is in the listener's queue. The test can
            // therefore wait for knock() to return and call accept() afterwards in the same
            // thread.
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
                _exit(4);
            if (write(ready[1], "c", 1) != 1)
                _exit(5);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        const bool ok = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return ok;
    }

    void stop()
    {
        // The check matters because kill() with -1 would signal every process it may reach.
        // Resetting the id after the child is reaped makes a repeated stop() harmless.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
};

// A listening socket of this process in a directory everybody may enter.
int listenOn(const QString &path)
{
    // Returns a descriptor that the caller has to close, or -1 on failure.
    const QByteArray name = QFile::encodeName(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0)
        return -1;
    // The umask may have removed write permission for others, which the other user needs in order
    // to connect.
    chmod(name.constData(), 0777);
    return fd;
}

int connectTo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    return fd;
}

// Gives the permission bits in octal: a directory with st_mode 040700 yields "700", as the mask
// drops the file type. lstat does not follow links, so a link would be reported with its own mode.
QString modeOf(const QString &path)
{
    struct stat info;
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    return QString::number(info.st_mode & 07777, 8);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void otherUserCannotKeepTheClientFromStarting_data();
    void otherUserCannotKeepTheClientFromStarting();
    void secondInstanceStillRefused_data();
    void secondInstanceStillRefused();
    void peerOfAnotherUserIsNotTrusted_data();
    void peerOfAnotherUserIsNotTrusted();

private:
    // A directory like /tmp: everybody may create entries, only their owners remove them.
    std::unique_ptr<QTemporaryDir> shared;
    // The user id in decimal, put in for {uid} in the table rows.
    QString uid;
};

void TestSingleInstance::initTestCase()
{
    uid = QString::number(getuid());
    shared = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tessaro-shared-XXXXXX"));
    QVERIFY(shared->isValid());
    // QTemporaryDir makes its directory private (0700), so it has to be opened before another user
    // can reach anything below it.
    QVERIFY(chmod(QFile::encodeName(shared->path()).constData(), 01777) == 0);
}

void TestSingleInstance::otherUserCannotKeepTheClientFromStarting_data()
{
    QTest::addColumn<QString>("runtimeDir"); // "" unset, "private" a 0700 one of ours, "{shared}/..." as named
    QTest::addColumn<QString>("squatDir"); // made by the other user; "" none
    QTest::addColumn<bool>("squatDirPrivate");
    QTest::addColumn<QStringList>("squatSockets");

    // Both socket names are taken directly in the temporary directory, with and without the user
    // id at the end. The runtime directory is the client's own, so these must not matter to it.
    QTest::addRow("name in the shared temporary directory")
        << "private"
        << "" << false << QStringList{ "{shared}/" + serverBaseName() + "{uid}", "{shared}/" + serverBaseName() };
    // There is no runtime directory, and the per-user directory in the temporary one already
    // belongs to somebody else.
    QTest::addRow("our directory's name taken first")
        << ""
        << "{shared}/tessaro-{uid}" << false << QStringList{ "{shared}/tessaro-{uid}/" + serverBaseName() };
    // The environment points the client to a directory with mode 0700 that it does not own, so the
    // mode alone does not show whose it is.
    QTest::addRow("runtime directory of another user")
        << "{shared}/runtime"
        << "{shared}/runtime" << true << QStringList{ "{shared}/runtime/" + serverBaseName() };
}

void TestSingleInstance::otherUserCannotKeepTheClientFromStarting()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, squatDir);
    QFETCH(bool, squatDirPrivate);
    QFETCH(QStringList, squatSockets);
    if (geteuid() != 0)
        QSKIP("needs root to run a process as another user");

    // Every row in a shared directory of its own.
    QTemporaryDir sharedDir(shared->path() + QStringLiteral("/row-XXXXXX"));
    QVERIFY(chmod(QFile::encodeName(sharedDir.path()).constData(), 01777) == 0);
    // With user id 1000, "{shared}/tessaro-{uid}" becomes the row's directory followed by
    // "/tessaro-1000". An empty text stays empty, and squat() then makes no directory.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{shared}"), sharedDir.path()).replace(QStringLiteral("{uid}"), uid);
    };
    QStringList sockets;
    for (const QString &socket : squatSockets)
        sockets << expand(socket);
    OtherUser squatter;
    // The names must be taken before the client starts, and squat() returns true only once all
    // sockets are listening.
    QVERIFY(squatter.squat(expand(squatDir), squatDirPrivate, sockets));

    QTemporaryDir home;
    ClientRunner client(home.path());
    QProcessEnvironment env = client.process().processEnvironment();
    env.insert(QStringLiteral("TMPDIR"), sharedDir.path());
    if (runtimeDir.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else if (runtimeDir == QLatin1String("private"))
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), expand(runtimeDir));
    client.process().setProcessEnvironment(env);
    client.start();
    // This log line is the sign that the client got through its start. If it does not come, the
    // error output is shown as the reason.
    QVERIFY2(client.waitForLog(QStringLiteral("checking for updates")),
             qPrintable(QString::fromLocal8Bit(client.process().readAllStandardError())));
    QCOMPARE(client.process().state(), QProcess::Running);

    // And it is reachable for its own user's next start.
    ClientRunner second(home.path());
    // The second start needs the same environment, as the place of the server depends on TMPDIR
    // and XDG_RUNTIME_DIR.
    second.process().setProcessEnvironment(env);
    second.start();
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(second.process().readAllStandardError().contains("another instance already running"));
    QVERIFY(client.waitForLog(QStringLiteral("another instance started, bringing window to front")));
}

void TestSingleInstance::secondInstanceStillRefused_data()
{
    QTest::addColumn<QString>("runtimeDir"); // "private", "" (unset) or "open" (0755)
    QTest::addColumn<QString>("serverDir"); // where the server must be

    QTest::addRow("runtime directory") << "private" << "{home}/runtime";
    // Without a usable runtime directory the server is expected in a directory named after the
    // user id under TMPDIR. The next row expects the same when the runtime directory exists but
    // others may enter it.
    QTest::addRow("no runtime directory") << "" << "{home}/tmp/tessaro-{uid}";
    QTest::addRow("runtime directory open to others") << "open" << "{home}/tmp/tessaro-{uid}";
}

void TestSingleInstance::secondInstanceStillRefused()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, serverDir);

    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("tmp")));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    const QString runtime = home.path() + QStringLiteral("/runtime");
    // The mode is set with chmod because the one from mkpath depends on the umask.
    QVERIFY(chmod(QFile::encodeName(runtime).constData(), runtimeDir == QLatin1String("open") ? 0755 : 0700) == 0);
    // For user id 1000 "{home}/tmp/tessaro-{uid}" ends in "/tmp/tessaro-1000".
    serverDir.replace(QStringLiteral("{home}"), home.path()).replace(QStringLiteral("{uid}"), uid);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path() + QStringLiteral("/tmp"));
    if (runtimeDir.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // A platform chosen by the caller is kept; otherwise the client runs offscreen and needs no
    // display.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    ClientRunner first(home.path());
    first.process().setProcessEnvironment(env);
    first.start();
    QVERIFY(first.waitForLog(QStringLiteral("checking for updates")));
    QVERIFY(QFileInfo(serverDir + QLatin1Char('/') + serverBaseName()).exists());
    // This holds for the "open" row too: the 0755 runtime directory is passed over, and the
    // directory used instead is private.
    QCOMPARE(modeOf(serverDir), QStringLiteral("700"));
    // No socket may lie directly in the temporary directory under the name with the user id
    // appended, where another user could take it first.
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/tmp/") + serverBaseName() + uid));

    ClientRunner second(home.path());
    second.process().setProcessEnvironment(env);
    second.start();
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(second.process().readAllStandardError().contains("another instance already running"));
    // Being refused is half of the job: the second start also has to reach the first one, which
    // must go on running.
    QVERIFY(first.waitForLog(QStringLiteral("another instance started, bringing window to front")));
    QCOMPARE(first.process().state(), QProcess::Running);
}

void TestSingleInstance::peerOfAnotherUserIsNotTrusted_data()
{
    QTest::addColumn<bool>("otherUserListens"); // else the other user connects to us
    QTest::addColumn<bool>("otherUserIsUs"); // the same user on both ends

    // The second column is also the expected answer. Each user is tried in both directions, since
    // a peer's identity has to be right on an accepted socket as well as on a connected one.
    QTest::addRow("we listen, same user knocks") << false << true;
    QTest::addRow("we knock at the same user") << true << true;
    QTest::addRow("we listen, another user knocks") << false << false;
    QTest::addRow("we knock at another user") << true << false;
}

void TestSingleInstance::peerOfAnotherUserIsNotTrusted()
{
    QFETCH(bool, otherUserListens);
    QFETCH(bool, otherUserIsUs);
    // The rows with the same user on both ends need no root and run everywhere.
    if (!otherUserIsUs && geteuid() != 0)
        QSKIP("needs root to run a process as another user");

    QTemporaryDir dir(shared->path() + QStringLiteral("/peer-XXXXXX"));
    // The other user must be able to create a socket in this directory or reach the one we make
    // there.
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QString path = dir.path() + QStringLiteral("/socket");
    OtherUser other;
    int ours = -1;
    int listener = -1;
    int theirs = -1; // our own other end, when the same user is on both ends
    if (otherUserListens) {
        if (otherUserIsUs)
            listener = listenOn(path);
        else
            QVERIFY(other.squat(QString(), false, {path}));
        // The connection completes in the listener's queue, so no accept() is needed, even when
        // both ends belong to this process.
        ours = connectTo(path);
    } else {
        listener = listenOn(path);
        QVERIFY(listener >= 0);
        if (otherUserIsUs)
            QVERIFY((theirs = connectTo(path)) >= 0);
        else
            QVERIFY(other.knock(path));
        // The peer is already connected at this point, so accept() returns without waiting.
        ours = accept(listener, nullptr, nullptr);
    }
    QVERIFY(ours >= 0);
    QCOMPARE(platform::localPeerIsCurrentUser(ours), otherUserIsUs);
    // Descriptors that a row did not use are still -1 and are skipped. The child's own sockets go
    // away when the destructor of `other` kills it.
    for (int fd : {ours, theirs, listener}) {
        if (fd >= 0)
            close(fd);
    }
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
