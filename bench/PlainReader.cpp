// The baseline of the page-driven session benchmark: the stand-in x2goclient started with a
// plain QProcess, its files written beforehand, its error output read line by line into
// strings (as any program reading a child's output would), the password answered, until
// the session line. Prints one line per run:
//
//   plain_reader CONFIG PASSWORD [RUNS [PRIVATE_MIB]]
//   run lines=<n> up_ms=<start to session line> cpu_ms=<this thread's CPU time for the run>
//   spawn_ms=<time of a posix_spawn call starting the same program>
//
// CONFIG is a session configuration with a group named "bench" and %SESSION_KEY%
// placeholders; the session files go into a temporary directory. With PRIVATE_MIB, the
// reader first holds that much private memory of its own, written once (as a program of that
// size has it), so that its QProcess::start forks a process as large as the client: what a
// fork costs grows with the memory it must mark copy-on-write.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

bool writeFile(const QString &path, const QByteArray &data, bool ownerOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (ownerOnly)
        ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    return file.write(data) == data.size();
}

// The floor of starting a child: one posix_spawn of the program (its connection test, which
// ends at once), timed around the call alone.
double spawnMs(const QString &program)
{
    const QByteArray path = QFile::encodeName(program);
    QByteArray test("--test-ssh-connection=localhost:1");
    char *argv[] = {const_cast<char *>(path.constData()), test.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    const double ms = timer.nsecsElapsed() / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: plain_reader CONFIG PASSWORD [RUNS [PRIVATE_MIB]]\n");
        return 2;
    }
    QFile configFile(QString::fromLocal8Bit(argv[1]));
    if (!configFile.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray configTemplate = configFile.readAll();
    const QByteArray password = QByteArray(argv[2]) + '\n';
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const long privateMib = argc > 4 ? std::max(0L, std::atol(argv[4])) : 0;
    std::vector<char> ballast(static_cast<size_t>(privateMib) << 20);
    for (size_t at = 0; at < ballast.size(); at += 4096)
        ballast[at] = 1;

    QTemporaryDir directory;
    const QString keyPath = directory.path() + QStringLiteral("/session.key");
    const QString configPath = directory.path() + QStringLiteral("/session.conf");
    const QString home = directory.path() + QStringLiteral("/home");
    QFile::remove(home);
    if (!writeFile(keyPath, "-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n", true)
        || !writeFile(configPath, QByteArray(configTemplate).replace("%SESSION_KEY%", QFile::encodeName(keyPath)), false)
        || ::mkdir(QFile::encodeName(home).constData(), 0700) != 0)
        return 2;

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/x2goclient");
    const QStringList arguments{QStringLiteral("--hide"), QStringLiteral("--debug"),
        QStringLiteral("--add-to-known-hosts"), QStringLiteral("--ppid=%1").arg(::getpid()),
        QStringLiteral("--ssh-key=") + keyPath, QStringLiteral("--session-conf=") + configPath,
        QStringLiteral("--session=bench"), QStringLiteral("--fontsize=14"), QStringLiteral("--home=") + home};

    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setReadChannel(QProcess::StandardError);
        child.setStandardOutputFile(QProcess::nullDevice());
        QStringList lines;
        bool up = false;
        double upMs = 0;
        QElapsedTimer timer;
        QObject::connect(&child, &QProcess::readyRead, [&] {
            while (child.canReadLine()) {
                const QString line = QString::fromLocal8Bit(child.readLine()).trimmed();
                lines << line;
                if (line.contains(QLatin1String("x2go-INFO-11>")))
                    child.write(password);
                else if (!up && line.contains(QLatin1String("x2go-INFO-3>"))) {
                    up = true;
                    upMs = timer.nsecsElapsed() / 1e6;
                    app.quit();
                }
            }
        });
        QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &app, &QCoreApplication::quit);
        const double cpuBefore = threadCpuMs();
        timer.start();
        child.start(program, arguments, QIODevice::ReadWrite);
        app.exec();
        const double cpuMs = threadCpuMs() - cpuBefore;
        if (!up) {
            std::fprintf(stderr, "plain_reader: no session line: %s\n", qPrintable(lines.join(QLatin1Char('\n'))));
            return 1;
        }
        std::printf("run lines=%d up_ms=%.3f cpu_ms=%.3f\n", lines.size(), upMs, cpuMs);
        std::printf("spawn_ms=%.3f\n", spawnMs(program));
        std::fflush(stdout);
        child.kill();
        child.waitForFinished(-1);
    }
    return 0;
}
