// Stand-in for the X2Go client program: honours the interface the client relies on, so that
// sessions can be run, tested and demonstrated without the real program.
//
// Session run: nine arguments, in this order:
//   --hide --debug --add-to-known-hosts --ppid=<parent id> --ssh-key=<file>
//   --session-conf=<file> --session=<name> --fontsize=<n> --home=<directory>
// and, when the user agreed to share a folder, --share-folder=<directory> [--share-writable].
// Each is checked (the parent id is the real parent, the key file exists and only its owner
// may read it, the named session is in the configuration and no key placeholder is left in
// it, the home directory exists). Status lines go to standard error framed in "[" and "]".
// Exit codes: 2 bad arguments or files, 3 wrong or missing password, otherwise the code
// the configuration asks for.
// When the client ends (it asks for SIGTERM then; the parent id is also checked all along),
// and on SIGTERM, SIGHUP or SIGINT, the program removes the key file, ends its descendants
// and ends with 0.
//
// The named session's group (a group of that name, or the group whose "name" is that name)
// may hold these keys, all optional:
//   standinPasswordSha256  hex SHA-256 of the expected password (UTF-8). When present the
//                          program asks with standinPromptLine and checks the answer.
//   standinPromptLine      prompt line, default "[x2go-INFO-11> password required]"
//   standinExtraLines      text written to standard error as it stands, line by line,
//                          after the password step (for unframed or odd lines)
//   standinTreeDepth       levels of descendant processes below this one, default 0
//   standinTreeBreadth     children per process, one number or a comma list per level
//                          (the last number repeats for deeper levels), default 1
//   standinTreeLifetimeMs  every descendant ends (with its own children) after this time;
//                          default 0: they run until terminated
//   standinTreeTag         extra "--tag=<text>" argument of every descendant, so a test
//                          can find all of them, orphans included
//   standinSessionUp       false: never announce the session, default true
//   standinSessionUpLine   announcement, default "[x2go-INFO-3> session started]"
//   standinTickMs          write "[session alive <n>]" every so often, default 0 (never)
//   standinExitCode        end with this code after standinExitDelayMs (default 0) once the
//                          session is up; descendants are ended first unless
//   standinLeaveTree       is true
//   standinQuiet           true: no lines echoing the arguments, the environment or the
//                          descendants (the demo's made-up machines), default false
// The whole tree is running before the session is announced; every descendant writes
// "[descendant <id> parent <id> level <n>]" when it starts.
//
// Connection test: "--test-ssh-connection=<host>:<port>" opens a TCP connection to a loopback
// address (other addresses are refused) and ends with 0 when it succeeded, 1 otherwise.

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitConnectionFailed = 1,
    ExitBadArguments = 2,
    ExitAuthenticationFailed = 3,
};

const QString descendantFlag = QStringLiteral("--standin-descendant");

void writeLine(const QString &line)
{
    // One write per line: descendants share this pipe and lines must not interleave.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void status(const QString &text)
{
    writeLine(QLatin1Char('[') + text + QLatin1Char(']'));
}

[[noreturn]] void fail(int code, const QString &text)
{
    status(QStringLiteral("x2goclient error: ") + text);
    std::exit(code);
}

platform::ProcessId parentProcessId()
{
    platform::ProcessEntry entry;
    return platform::processEntry(platform::currentProcessId(), entry) ? entry.parentPid : 0;
}

int testConnection(const QString &target)
{
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    QString host = target.left(colon);
    bool portOk = false;
    const quint16 port = target.mid(colon + 1).toUShort(&portOk);
    if (colon < 0 || !portOk) {
        status(QStringLiteral("ssh test: bad target \"%1\"").arg(target));
        return ExitConnectionFailed;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address(host);
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    if (address.isNull() || !address.isLoopback()) {
        status(QStringLiteral("ssh test: refusing non-loopback address \"%1\"").arg(host));
        return ExitConnectionFailed;
    }
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(3000)) {
        status(QStringLiteral("ssh test: %1 not reachable: %2").arg(target, socket.errorString()));
        return ExitConnectionFailed;
    }
    status(QStringLiteral("ssh test: %1 reachable").arg(target));
    return ExitOk;
}

struct TreeShape {
    int depth = 0;
    QList<int> breadth{1};
    int lifetimeMs = 0;
    QString tag;
    bool quiet = false;

    int breadthAt(int level) const { return breadth.value(level, breadth.isEmpty() ? 0 : breadth.last()); }

    QStringList arguments(int level) const
    {
        QStringList widths;
        for (int value : breadth)
            widths << QString::number(value);
        return { descendantFlag, QStringLiteral("--level=%1").arg(level), QStringLiteral("--depth=%1").arg(depth),
            QStringLiteral("--breadth=") + widths.join(QLatin1Char(',')),
            QStringLiteral("--lifetime=%1").arg(lifetimeMs), QStringLiteral("--tag=") + tag,
            QStringLiteral("--quiet=%1").arg(quiet ? 1 : 0) };
    }
};

QList<int> parseBreadth(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << std::max(0, part.trimmed().toInt());
    return values.isEmpty() ? QList<int>{1} : values;
}

// One process of the tree. Its children run the same program; each reports "ready" on its
// standard output once its own subtree runs, and ends its subtree when it reads "end".
class TreeNode : public QObject
{
public:
    TreeNode(const TreeShape &shape, int level, std::function<void()> ready)
        : shape(shape)
        , level(level)
        , onReady(std::move(ready))
    {
    }

    void grow()
    {
        const int count = level < shape.depth ? shape.breadthAt(level) : 0;
        waiting = count;
        for (int i = 0; i < count; ++i) {
            auto *child = new QProcess(this);
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            connect(child, &QProcess::readyReadStandardOutput, this, [this, child] {
                while (child->canReadLine()) {
                    if (child->readLine().trimmed() == "ready")
                        childSettled();
                }
            });
            connect(child, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart) {
                    status(QStringLiteral("descendant failed to start"));
                    childSettled();
                }
            });
            children << child;
            child->start(QCoreApplication::applicationFilePath(), shape.arguments(level + 1));
        }
        if (count == 0)
            onReady();
        if (level > 0 && shape.lifetimeMs > 0)
            QTimer::singleShot(shape.lifetimeMs, this, [this] { endTree(ExitOk); });
    }

    // Ends every descendant, deepest first, collecting each, then this process.
    void endTree(int code)
    {
        for (QProcess *child : children) {
            if (child->state() == QProcess::NotRunning)
                continue;
            child->write("end\n");
            child->waitForBytesWritten(1000);
            if (!child->waitForFinished(5000))
                child->kill();
            child->waitForFinished(1000);
        }
        std::fflush(nullptr);
        std::_Exit(code);
    }

private:
    void childSettled()
    {
        if (--waiting == 0)
            onReady();
    }

    TreeShape shape;
    int level = 0;
    int waiting = 0;
    std::function<void()> onReady;
    QList<QProcess *> children;
};

// Reads commands from standard input on a thread of its own (pipes cannot be watched by the
// event loop everywhere) and hands "end" to the node. End of input is ignored: a process
// whose parent was terminated keeps running until it is terminated itself.
void listenForEnd(TreeNode *node)
{
    std::thread([node] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "end" || line == "end\r") {
                QMetaObject::invokeMethod(node, [node] { node->endTree(ExitOk); }, Qt::QueuedConnection);
                return;
            }
        }
    }).detach();
}

int runDescendant(QCoreApplication &app, const QStringList &arguments)
{
    TreeShape shape;
    int level = 1;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("--level=")))
            level = argument.mid(8).toInt();
        else if (argument.startsWith(QStringLiteral("--depth=")))
            shape.depth = argument.mid(8).toInt();
        else if (argument.startsWith(QStringLiteral("--breadth=")))
            shape.breadth = parseBreadth(argument.mid(10));
        else if (argument.startsWith(QStringLiteral("--lifetime=")))
            shape.lifetimeMs = argument.mid(11).toInt();
        else if (argument.startsWith(QStringLiteral("--tag=")))
            shape.tag = argument.mid(6);
        else if (argument == QLatin1String("--quiet=1"))
            shape.quiet = true;
    }
    if (!shape.quiet)
        status(QStringLiteral("descendant %1 parent %2 level %3")
                   .arg(platform::currentProcessId())
                   .arg(parentProcessId())
                   .arg(level));
    TreeNode node(shape, level, [] {
        std::fwrite("ready\n", 1, 6, stdout);
        std::fflush(stdout);
    });
    listenForEnd(&node);
    node.grow();
    return app.exec();
}

QString valueOf(const QStringList &arguments, int index, const QString &prefix)
{
    const QString argument = arguments.value(index);
    if (!argument.startsWith(prefix))
        fail(ExitBadArguments, QStringLiteral("argument %1 is \"%2\", expected \"%3...\"").arg(index).arg(argument, prefix));
    return argument.mid(prefix.size());
}

// The group of the named session: a group of that name, or the one whose "name" it is.
QString findSessionGroup(QSettings &config, const QString &session)
{
    const QStringList groups = config.childGroups();
    if (groups.contains(session))
        return session;
    for (const QString &group : groups) {
        if (config.value(group + QStringLiteral("/name")).toString() == session)
            return group;
    }
    return QString();
}

// standinQuiet in the named session's group: no echo of the arguments, the environment or
// the descendants, as a real session program would not print them.
bool quietRequested(const QStringList &arguments)
{
    const QString configPrefix = QStringLiteral("--session-conf=");
    const QString sessionPrefix = QStringLiteral("--session=");
    if (arguments.size() != 10 || !arguments.at(6).startsWith(configPrefix)
        || !arguments.at(7).startsWith(sessionPrefix))
        return false;
    QSettings config(arguments.at(6).mid(configPrefix.size()), QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    const QString group = findSessionGroup(config, arguments.at(7).mid(sessionPrefix.size()));
    return !group.isEmpty() && config.value(group + QStringLiteral("/standinQuiet"), false).toBool();
}

// The client that started this session, and what has to go when it is gone: the key file
// it wrote (the client can no longer remove it) and every descendant.
struct ClientWatch {
    platform::ProcessId client = 0;
    QString keyFile;
    TreeNode *node = nullptr;
    int signalPipe[2] = {-1, -1};
};

ClientWatch watch;

[[noreturn]] void endSession(const QString &reason)
{
    if (!watch.keyFile.isEmpty())
        QFile::remove(watch.keyFile);
    status(QStringLiteral("ending: ") + reason);
    if (watch.node)
        watch.node->endTree(ExitOk);
    std::fflush(nullptr);
    std::_Exit(ExitOk);
}

bool clientGone()
{
    return watch.client != 0 && parentProcessId() != watch.client;
}

// From the first moment: termination signals (the client asks for one when it ends in any
// way) and a parent id that no longer names the client end the session in order. Checked
// all along, because the signal may be lost (a client that was killed before it could ask).
void watchClient(const QStringList &arguments)
{
    bool ok = false;
    const QString ppid = arguments.value(4);
    if (ppid.startsWith(QStringLiteral("--ppid=")))
        watch.client = ppid.mid(7).toUInt(&ok);
    if (!ok)
        watch.client = 0;
    const QString key = arguments.value(5);
    if (key.startsWith(QStringLiteral("--ssh-key=")))
        watch.keyFile = key.mid(10);

    if (platform::createSignalPipe(watch.signalPipe) && platform::redirectQuitSignals(watch.signalPipe[1])) {
        auto *notifier = new QSocketNotifier(watch.signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            unsigned char signalNumber = 0;
            if (::read(watch.signalPipe[0], &signalNumber, 1) == 1)
                endSession(QStringLiteral("signal %1").arg(signalNumber));
        });
    }
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        if (clientGone())
            endSession(QStringLiteral("client gone"));
    });
    timer->start(100);
}

int runSession(QCoreApplication &app, const QStringList &arguments)
{
    watchClient(arguments);

    if (arguments.size() < 10 || arguments.size() > 12)
        fail(ExitBadArguments, QStringLiteral("expected 9 arguments, got %1").arg(arguments.size() - 1));
    // After the nine, a folder the user agreed to share, and whether it may be written.
    if (arguments.size() > 10 && !arguments.at(10).startsWith(QStringLiteral("--share-folder=")))
        fail(ExitBadArguments,
            QStringLiteral("argument 10 is \"%1\", expected \"--share-folder=...\"").arg(arguments.at(10)));
    if (arguments.size() > 11 && arguments.at(11) != QStringLiteral("--share-writable"))
        fail(ExitBadArguments,
            QStringLiteral("argument 11 is \"%1\", expected \"--share-writable\"").arg(arguments.at(11)));
    if (!quietRequested(arguments)) {
        for (int i = 1; i < arguments.size(); ++i)
            status(QStringLiteral("argument %1: %2").arg(i).arg(arguments.at(i)));
        status(QStringLiteral("environment QT_QPA_PLATFORM_PLUGIN_PATH=")
            + QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH")));
    }

    const QStringList fixed{QStringLiteral("--hide"), QStringLiteral("--debug"), QStringLiteral("--add-to-known-hosts")};
    for (int i = 0; i < fixed.size(); ++i) {
        if (arguments.at(i + 1) != fixed.at(i))
            fail(ExitBadArguments, QStringLiteral("argument %1 is \"%2\", expected \"%3\"").arg(i + 1).arg(arguments.at(i + 1), fixed.at(i)));
    }
    bool ppidOk = false;
    const qulonglong ppid = valueOf(arguments, 4, QStringLiteral("--ppid=")).toULongLong(&ppidOk);
    if (!ppidOk || ppid != parentProcessId())
        fail(ExitBadArguments, QStringLiteral("--ppid does not name the parent process %1").arg(parentProcessId()));

    const QFileInfo key(valueOf(arguments, 5, QStringLiteral("--ssh-key=")));
    if (!key.isFile())
        fail(ExitBadArguments, QStringLiteral("key file \"%1\" missing").arg(key.filePath()));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (key.permissions() & others)
        fail(ExitBadArguments, QStringLiteral("key file \"%1\" is readable by others").arg(key.filePath()));

    const QFileInfo configFile(valueOf(arguments, 6, QStringLiteral("--session-conf=")));
    if (!configFile.isFile() || !configFile.isReadable())
        fail(ExitBadArguments, QStringLiteral("session configuration \"%1\" missing").arg(configFile.filePath()));
    const QString session = valueOf(arguments, 7, QStringLiteral("--session="));
    bool fontOk = false;
    const int fontSize = valueOf(arguments, 8, QStringLiteral("--fontsize=")).toInt(&fontOk);
    if (!fontOk || fontSize <= 0)
        fail(ExitBadArguments, QStringLiteral("bad font size \"%1\"").arg(arguments.at(8)));
    const QString home = valueOf(arguments, 9, QStringLiteral("--home="));
    if (!QFileInfo(home).isDir())
        fail(ExitBadArguments, QStringLiteral("home directory \"%1\" missing").arg(home));

    QSettings config(configFile.filePath(), QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    const QString group = findSessionGroup(config, session);
    if (group.isEmpty())
        fail(ExitBadArguments, QStringLiteral("session \"%1\" not in \"%2\"").arg(session, configFile.filePath()));
    config.beginGroup(group);
    for (const QString &name : config.childKeys()) {
        const QString value = config.value(name).toStringList().join(QLatin1Char(','));
        if (value.contains(QStringLiteral("%SESSION_KEY%")) || value.contains(QStringLiteral("%SSH_PROXY_KEYFILE%")))
            fail(ExitBadArguments, QStringLiteral("placeholder left in \"%1\"").arg(name));
    }
    if (config.value(QStringLiteral("standinQuiet"), false).toBool())
        status(QStringLiteral("session \"%1\" found").arg(session));
    else
        status(QStringLiteral("session \"%1\" found, key \"%2\"").arg(session, key.filePath()));

    const QString passwordHash = config.value(QStringLiteral("standinPasswordSha256")).toString().toLower();
    if (!passwordHash.isEmpty()) {
        writeLine(config.value(QStringLiteral("standinPromptLine"), QStringLiteral("[x2go-INFO-11> password required]")).toString());
        std::string line;
        if (!std::getline(std::cin, line)) {
            if (clientGone())
                endSession(QStringLiteral("client gone"));
            fail(ExitAuthenticationFailed, QStringLiteral("no password given"));
        }
        QString answer = QString::fromLocal8Bit(line.c_str(), static_cast<int>(line.size()));
        if (answer.endsWith(QLatin1Char('\r')))
            answer.chop(1);
        const QByteArray hash = QCryptographicHash::hash(answer.toUtf8(), QCryptographicHash::Sha256).toHex();
        if (QString::fromLatin1(hash) != passwordHash)
            fail(ExitAuthenticationFailed, QStringLiteral("authentication failed: wrong password"));
        status(QStringLiteral("password accepted"));
    }

    const QString extra = config.value(QStringLiteral("standinExtraLines")).toStringList().join(QLatin1Char(','));
    if (!extra.isEmpty()) {
        for (const QString &line : extra.split(QLatin1Char('\n')))
            writeLine(line);
    }

    TreeShape shape;
    shape.depth = config.value(QStringLiteral("standinTreeDepth"), 0).toInt();
    shape.breadth = parseBreadth(config.value(QStringLiteral("standinTreeBreadth"), QStringLiteral("1")).toStringList().join(QLatin1Char(',')));
    shape.lifetimeMs = config.value(QStringLiteral("standinTreeLifetimeMs"), 0).toInt();
    shape.tag = config.value(QStringLiteral("standinTreeTag")).toString();
    shape.quiet = config.value(QStringLiteral("standinQuiet"), false).toBool();
    const bool announce = config.value(QStringLiteral("standinSessionUp"), true).toBool();
    const QString upLine
        = config.value(QStringLiteral("standinSessionUpLine"), QStringLiteral("[x2go-INFO-3> session started]")).toString();
    const int tickMs = config.value(QStringLiteral("standinTickMs"), 0).toInt();
    const bool hasExitCode = config.contains(QStringLiteral("standinExitCode"));
    const int exitCode = config.value(QStringLiteral("standinExitCode"), 0).toInt();
    const int exitDelayMs = config.value(QStringLiteral("standinExitDelayMs"), 0).toInt();
    const bool leaveTree = config.value(QStringLiteral("standinLeaveTree"), false).toBool();
    config.endGroup();

    TreeNode *node = nullptr;
    node = new TreeNode(shape, 0, [&node, announce, upLine, tickMs, hasExitCode, exitCode, exitDelayMs, leaveTree] {
        if (announce)
            writeLine(upLine);
        if (tickMs > 0) {
            auto *tick = new QTimer(node);
            auto count = std::make_shared<int>(0);
            QObject::connect(tick, &QTimer::timeout, node, [count] { status(QStringLiteral("session alive %1").arg(++*count)); });
            tick->start(tickMs);
        }
        if (hasExitCode) {
            QTimer::singleShot(exitDelayMs, node, [node, exitCode, leaveTree] {
                status(QStringLiteral("ending with code %1").arg(exitCode));
                if (leaveTree) {
                    std::fflush(nullptr);
                    std::_Exit(exitCode);
                }
                node->endTree(exitCode);
            });
        }
    });
    watch.node = node;
    node->grow();
    const int result = app.exec();
    delete node;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef SIGPIPE
    // Output to a client that has gone must fail, not end the program before it has ended
    // its session.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    if (arguments.size() == 2 && arguments.at(1).startsWith(QStringLiteral("--test-ssh-connection=")))
        return testConnection(arguments.at(1).mid(QStringLiteral("--test-ssh-connection=").size()));
    if (arguments.value(1) == descendantFlag)
        return runDescendant(app, arguments);
    return runSession(app, arguments);
}
