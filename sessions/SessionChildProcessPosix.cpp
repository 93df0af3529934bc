#include "sessions/SessionChildProcess.h"

#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef P_PIDFD
#define P_PIDFD static_cast<idtype_t>(3)
#endif
#endif

extern char **environ;

namespace {

// The read buffer's memory is kept while the child runs: about what one pipe holds.
constexpr int readBufferCapacity = 64 * 1024;

// What the new child needs, prepared before it exists: it may only make system calls.
struct ChildSetup {
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int inputFd = -1;
    int outputFd = -1;
    int errorFd = -1;
    int reportFd = -1; // without shared memory: closes on exec; carries errno when the program could not be run
    int execError = 0; // errno of a program that could not be run
    platform::ProcessId parent = 0;
    sigset_t signalMask;
};

// Where the child shares the client's memory, the client finds the error in `setup` once the
// child has ended; elsewhere it comes through the report pipe.
[[noreturn]] void failChild(ChildSetup *setup, int error)
{
    setup->execError = error;
    if (setup->reportFd >= 0) {
        const ssize_t written = write(setup->reportFd, &error, sizeof error);
        (void)written;
    }
    _exit(127);
}

int childMain(void *argument)
{
    ChildSetup *setup = static_cast<ChildSetup *>(argument);
    // The client's handlers must not run here, where the client's memory is still shared;
    // a signal that arrives now ends the child or is ignored, as after the program started.
    // Ignored signals stay ignored across the program start, except SIGPIPE, which only
    // the client ignores, for its own pipe writes.
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        if (signalNumber == SIGKILL || signalNumber == SIGSTOP || sigaction(signalNumber, nullptr, &action) != 0)
            continue;
        if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && signalNumber != SIGPIPE))
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
#ifdef __linux__
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &setup->signalMask, nullptr, NSIG / 8);
#else
    sigprocmask(SIG_SETMASK, &setup->signalMask, nullptr);
#endif

    platform::prepareSessionChild(setup->parent);

    // The descriptors were moved above 2 beforehand, so none of these overwrites another.
    if (dup2(setup->inputFd, STDIN_FILENO) < 0 || dup2(setup->outputFd, STDOUT_FILENO) < 0
        || dup2(setup->errorFd, STDERR_FILENO) < 0)
        failChild(setup, errno);
    execve(setup->path, setup->argv, setup->envp);
    failChild(setup, errno);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Standard input, output and error of the child are set from these; none may be one of them.
bool moveAbove2(int &fd)
{
    if (fd > STDERR_FILENO)
        return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
    return fd >= 0;
}

bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes to a child that has closed its input fail instead of ending the client; the
// process library does the same.
void ignoreBrokenPipes()
{
    struct sigaction action;
    if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
        action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &action, nullptr);
    }
}

// Blocks every signal of the calling thread, also those the C library keeps for itself,
// and gives the previous mask back in `previous`.
void blockAllSignals(sigset_t *previous)
{
    sigset_t all;
    sigfillset(&all);
#ifdef __linux__
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, previous, NSIG / 8);
#else
    pthread_sigmask(SIG_SETMASK, &all, previous);
#endif
}

void restoreSignals(const sigset_t *previous)
{
#ifdef __linux__
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, previous, nullptr, NSIG / 8);
#else
    pthread_sigmask(SIG_SETMASK, previous, nullptr);
#endif
}

// Starts the child and returns its id, or -1 with errno set; setup.execError is then the errno
// of a program that could not be run. On Linux the client waits, sharing its memory with the
// child, until the child runs its program or has ended: there is no copy of the client's
// memory map, however large it is, and an error is found in that memory at once.
pid_t spawnChild(ChildSetup &setup, int *pidfd)
{
    *pidfd = -1;
    setup.execError = 0;
#ifdef __linux__
    sigemptyset(&setup.signalMask);
    blockAllSignals(&setup.signalMask);
    constexpr size_t stackSize = 64 * 1024;
    void *stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        const int error = errno;
        restoreSignals(&setup.signalMask);
        errno = error;
        return -1;
    }
    // Kernels before 5.2 ignore CLONE_PIDFD and leave *pidfd at -1.
    const pid_t pid = clone(childMain, static_cast<char *>(stack) + stackSize,
        CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, pidfd);
    const int error = errno;
    munmap(stack, stackSize);
    restoreSignals(&setup.signalMask);
    errno = error;
    return pid;
#else
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0 || !moveAbove2(report[1])) {
        const int error = errno;
        closeFd(report[0]);
        closeFd(report[1]);
        errno = error;
        return -1;
    }
    setup.reportFd = report[1];
    sigemptyset(&setup.signalMask);
    blockAllSignals(&setup.signalMask);
    const pid_t pid = fork();
    if (pid == 0)
        childMain(&setup);
    const int error = errno;
    restoreSignals(&setup.signalMask);
    closeFd(report[1]);
    if (pid > 0) {
        // Returns once the child has run its program (end of file) or reported why not.
        int childError = 0;
        ssize_t size;
        do {
            size = ::read(report[0], &childError, sizeof childError);
        } while (size < 0 && errno == EINTR);
        if (size == static_cast<ssize_t>(sizeof childError))
            setup.execError = childError;
    }
    closeFd(report[0]);
    errno = error;
    return pid;
#endif
}

} // namespace

struct SessionChildProcess::Private {
    explicit Private(SessionChildProcess *owner)
        : q(owner)
    {
    }

    void startupNotification(quint64 forStart);
    void processDied();
    bool collect(bool block);
    void readAvailableError(bool all);
    void emitReadyRead();
    void writePending();
    void closeChannels();
    qint64 bufferedSize() const { return readBuffer.size() - readHead; }
    void consumed(qint64 size);

    SessionChildProcess *const q;
    QProcessEnvironment environment;
    bool environmentSet = false;
    // "NAME=value" entries over this program's own environment, when none was set.
    std::vector<QByteArray> addedVariables;
    QString outputFile;
    QProcess::ProcessState state = QProcess::NotRunning;
    quint64 startCount = 0;
    pid_t pid = 0;
    int pidfd = -1;
    int errorFd = -1;
    int inputFd = -1;
    int startError = 0; // errno of a child that could not run its program
    bool collected = false;
    bool dying = false;
    bool emittingReadyRead = false;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QSocketNotifier *deathNotifier = nullptr;
    QTimer *deathPoll = nullptr; // only where the kernel gives no process descriptor
    QSocketNotifier *errorNotifier = nullptr;
    QSocketNotifier *inputNotifier = nullptr;
    QByteArray readBuffer;
    int readHead = 0;
    // No line end before readHead + this.
    int scannedWithoutLineEnd = 0;
    QByteArray writeBuffer;
};

SessionChildProcess::SessionChildProcess(QObject *parent)
    : QIODevice(parent)
    , d(new Private(this))
{
    // For queued connections and signal spies, as QProcess's own signals have them.
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
}

SessionChildProcess::~SessionChildProcess()
{
    if (d->pid > 0 && !d->collected) {
        if (d->startError == 0)
            ::kill(d->pid, SIGKILL);
        d->collect(true);
    }
    d->closeChannels();
}

void SessionChildProcess::setProcessEnvironment(const QProcessEnvironment &environment)
{
    d->environment = environment;
    d->environmentSet = true;
    d->addedVariables.clear();
}

void SessionChildProcess::setEnvironmentVariable(const QString &name, const QString &value)
{
    if (d->environmentSet) {
        d->environment.insert(name, value);
        return;
    }
    const QByteArray entry = name.toLocal8Bit() + '=' + value.toLocal8Bit();
    const int nameLength = entry.indexOf('=') + 1;
    d->addedVariables.erase(std::remove_if(d->addedVariables.begin(), d->addedVariables.end(),
                                [&entry, nameLength](const QByteArray &added) {
                                    return added.startsWith(QByteArray::fromRawData(entry.constData(), nameLength));
                                }),
        d->addedVariables.end());
    d->addedVariables.push_back(entry);
}

void SessionChildProcess::setReadChannel(QProcess::ProcessChannel channel)
{
    if (channel != QProcess::StandardError)
        qWarning("session child: only standard error is read");
}

void SessionChildProcess::setStandardOutputFile(const QString &fileName)
{
    d->outputFile = fileName;
}

QProcess::ProcessState SessionChildProcess::state() const
{
    return d->state;
}

qint64 SessionChildProcess::processId() const
{
    return d->state == QProcess::NotRunning ? 0 : d->pid;
}

bool SessionChildProcess::isSequential() const
{
    return true;
}

void SessionChildProcess::start(const QString &program, const QStringList &arguments, OpenMode mode)
{
    if (d->state != QProcess::NotRunning) {
        qWarning("session child: already running");
        return;
    }
    d->closeChannels();
    d->readBuffer.clear();
    d->readHead = 0;
    d->scannedWithoutLineEnd = 0;
    d->writeBuffer.clear();
    d->startError = 0;
    d->collected = false;
    d->dying = false;
    d->exitCode = 0;
    d->exitStatus = QProcess::NormalExit;
    if (isOpen())
        QIODevice::close();
    setErrorString(QString());
    ignoreBrokenPipes();

    // Everything the child uses is prepared here, before it exists.
    QString path = program;
    if (!path.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            path = found;
    }
    const QByteArray pathBytes = QFile::encodeName(path);
    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(static_cast<size_t>(arguments.size()) + 1);
    argumentBytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (d->environmentSet) {
        const QStringList entries = d->environment.toStringList();
        environmentBytes.reserve(static_cast<size_t>(entries.size()));
        for (const QString &entry : entries)
            environmentBytes.push_back(entry.toLocal8Bit());
        for (QByteArray &entry : environmentBytes)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    } else if (!d->addedVariables.empty()) {
        // This program's environment as it stands, taken over entry by entry without
        // decoding it; an added variable replaces one of the same name.
        for (char **entry = environ; *entry; ++entry) {
            const char *equals = std::strchr(*entry, '=');
            if (!equals)
                continue;
            const size_t nameLength = static_cast<size_t>(equals - *entry) + 1;
            const bool replaced = std::any_of(d->addedVariables.begin(), d->addedVariables.end(),
                [entry, nameLength](const QByteArray &added) {
                    return static_cast<size_t>(added.size()) >= nameLength
                        && std::memcmp(added.constData(), *entry, nameLength) == 0;
                });
            if (!replaced)
                envp.push_back(*entry);
        }
        for (QByteArray &added : d->addedVariables)
            envp.push_back(added.data());
        envp.push_back(nullptr);
    }

    int inputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    const QByteArray outputPath = QFile::encodeName(d->outputFile.isEmpty() ? QProcess::nullDevice() : d->outputFile);
    int outputFd = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ready = outputFd >= 0 && pipe2(inputPipe, O_CLOEXEC) == 0 && pipe2(errorPipe, O_CLOEXEC) == 0;
    ready = ready && moveAbove2(inputPipe[0]) && moveAbove2(errorPipe[1]) && moveAbove2(outputFd)
        && setNonBlocking(inputPipe[1]) && setNonBlocking(errorPipe[0]);

    pid_t pid = -1;
    int pidfd = -1;
    int spawnError = errno;
    int childError = 0;
    if (ready) {
        ChildSetup setup;
        setup.path = pathBytes.constData();
        setup.argv = argv.data();
        setup.envp = envp.empty() ? environ : envp.data();
        setup.inputFd = inputPipe[0];
        setup.outputFd = outputFd;
        setup.errorFd = errorPipe[1];
        setup.parent = platform::currentProcessId();
        pid = spawnChild(setup, &pidfd);
        spawnError = errno;
        childError = pid > 0 ? setup.execError : 0;
    }
    closeFd(inputPipe[0]);
    closeFd(errorPipe[1]);
    closeFd(outputFd);

    QIODevice::open(mode | Unbuffered);
    d->state = QProcess::Starting;
    const quint64 thisStart = ++d->startCount;
    if (pid <= 0 || childError != 0) {
        closeFd(inputPipe[1]);
        closeFd(errorPipe[0]);
        if (pidfd >= 0)
            ::close(pidfd);
        // A child that could not run its program is collected with the report of it.
        d->pid = pid > 0 ? pid : 0;
        d->startError = pid > 0 ? childError : (spawnError != 0 ? spawnError : EAGAIN);
        setErrorString(QStringLiteral("could not start \"%1\": %2").arg(path, QString::fromLocal8Bit(strerror(d->startError))));
    } else {
        d->pid = pid;
        d->inputFd = inputPipe[1];
        d->errorFd = errorPipe[0];
#ifdef __linux__
        if (pidfd < 0)
            pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0)
            fcntl(pidfd, F_SETFD, FD_CLOEXEC);
#endif
        d->pidfd = pidfd;
        if (pidfd >= 0) {
            d->deathNotifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
            connect(d->deathNotifier, &QSocketNotifier::activated, this, [this] { d->processDied(); });
        } else {
            d->deathPoll = new QTimer(this);
            d->deathPoll->setInterval(20);
            connect(d->deathPoll, &QTimer::timeout, this, [this] { d->processDied(); });
            d->deathPoll->start();
        }
        d->errorNotifier = new QSocketNotifier(d->errorFd, QSocketNotifier::Read, this);
        connect(d->errorNotifier, &QSocketNotifier::activated, this, [this] { d->readAvailableError(false); });
    }
    // As with the process library, the start is reported from the event loop, not from here.
    QMetaObject::invokeMethod(this, [this, thisStart] { d->startupNotification(thisStart); }, Qt::QueuedConnection);
}

void SessionChildProcess::Private::startupNotification(quint64 forStart)
{
    if (forStart != startCount || state != QProcess::Starting)
        return;
    if (startError != 0) {
        if (pid > 0 && !collected)
            collect(true);
        state = QProcess::NotRunning;
        pid = 0;
        emit q->errorOccurred(QProcess::FailedToStart);
        return;
    }
    state = QProcess::Running;
    emit q->started();
}

bool SessionChildProcess::Private::collect(bool block)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    const int options = WEXITED | (block ? 0 : WNOHANG);
    int result;
    do {
#ifdef __linux__
        result = pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options) : -1;
        if (pidfd < 0 || (result < 0 && errno == EINVAL))
            result = waitid(P_PID, static_cast<id_t>(pid), &info, options);
#else
        result = waitid(P_PID, static_cast<id_t>(pid), &info, options);
#endif
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Not a child any more: collected elsewhere. Nothing is known of its end.
        collected = true;
        exitCode = 0;
        exitStatus = QProcess::CrashExit;
        return true;
    }
    if (info.si_pid == 0)
        return false;
    collected = true;
    exitCode = info.si_status;
    exitStatus = info.si_code == CLD_EXITED ? QProcess::NormalExit : QProcess::CrashExit;
    return true;
}

void SessionChildProcess::Private::processDied()
{
    if (dying || state == QProcess::NotRunning || startError != 0)
        return;
    if (!collected && !collect(false)) {
        // The descriptor said the child ended, but it cannot be collected yet (its other
        // threads are still ending): asked again shortly, instead of at once in a loop.
        if (deathNotifier && deathNotifier->isEnabled()) {
            deathNotifier->setEnabled(false);
            deathPoll = new QTimer(q);
            deathPoll->setInterval(20);
            QObject::connect(deathPoll, &QTimer::timeout, q, [this] { processDied(); });
            deathPoll->start();
        }
        return;
    }
    // The start is reported first when the child ended before that report ran.
    if (state == QProcess::Starting) {
        startupNotification(startCount);
        if (state != QProcess::Running)
            return;
    }
    if (dying)
        return;
    dying = true;
    if (deathNotifier)
        deathNotifier->setEnabled(false);
    if (deathPoll)
        deathPoll->stop();

    // What the child wrote before it ended is readable before its end is reported.
    readAvailableError(true);
    if (exitStatus == QProcess::CrashExit)
        emit q->errorOccurred(QProcess::Crashed);

    const int code = exitCode;
    const QProcess::ExitStatus status = exitStatus;
    closeChannels();
    state = QProcess::NotRunning;
    pid = 0;
    dying = false;
    emit q->finished(code, status);
}

void SessionChildProcess::Private::readAvailableError(bool all)
{
    if (errorFd < 0)
        return;
    qint64 total = 0;
    for (;;) {
        int pending = 0;
        if (ioctl(errorFd, FIONREAD, &pending) != 0 || pending <= 0)
            pending = 4096;
        const int oldSize = readBuffer.size();
        readBuffer.resize(oldSize + pending);
        const ssize_t size = ::read(errorFd, readBuffer.data() + oldSize, static_cast<size_t>(pending));
        readBuffer.resize(oldSize + static_cast<int>(std::max<ssize_t>(size, 0)));
        if (size == 0 || (size < 0 && errno != EINTR && errno != EAGAIN)) {
            // End of file: everything that holds the pipe has ended.
            if (errorNotifier)
                errorNotifier->setEnabled(false);
            break;
        }
        if (size > 0)
            total += size;
        // One notification reads what is waiting now; the end of the child reads all of it,
        // within reason: its descendants may still be writing.
        if (size < 0 ? errno != EINTR : (!all || total >= 16 * 1024 * 1024))
            break;
    }
    if (total > 0)
        emitReadyRead();
}

void SessionChildProcess::Private::emitReadyRead()
{
    // As with the process library: no readyRead inside a readyRead handler.
    if (emittingReadyRead)
        return;
    emittingReadyRead = true;
    emit q->readyRead();
    emittingReadyRead = false;
}

void SessionChildProcess::Private::writePending()
{
    while (!writeBuffer.isEmpty() && inputFd >= 0) {
        const ssize_t size = ::write(inputFd, writeBuffer.constData(), static_cast<size_t>(writeBuffer.size()));
        if (size > 0) {
            writeBuffer.remove(0, static_cast<int>(size));
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && errno == EAGAIN)
            return;
        // The child closed its input.
        writeBuffer.clear();
        if (inputNotifier)
            inputNotifier->setEnabled(false);
        q->setErrorString(QStringLiteral("could not write to the child: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        emit q->errorOccurred(QProcess::WriteError);
        return;
    }
    if (inputNotifier)
        inputNotifier->setEnabled(false);
}

void SessionChildProcess::Private::closeChannels()
{
    delete deathNotifier;
    deathNotifier = nullptr;
    delete deathPoll;
    deathPoll = nullptr;
    delete errorNotifier;
    errorNotifier = nullptr;
    delete inputNotifier;
    inputNotifier = nullptr;
    closeFd(pidfd);
    closeFd(errorFd);
    closeFd(inputFd);
    writeBuffer.clear();
}

void SessionChildProcess::kill()
{
    if (d->pid > 0 && !d->collected && d->startError == 0)
        ::kill(d->pid, SIGKILL);
}

bool SessionChildProcess::waitForFinished(int msecs)
{
    if (d->state == QProcess::NotRunning)
        return false;
    if (d->state == QProcess::Starting) {
        d->startupNotification(d->startCount);
        if (d->state != QProcess::Running)
            return false;
    }
    // Inside the report of the child's end (a handler of its last output or of its crash):
    // it has ended, and the report goes on after the handler.
    if (d->collected)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (d->state == QProcess::Running && !d->collected) {
        pollfd fds[2];
        nfds_t count = 0;
        if (d->pidfd >= 0)
            fds[count++] = {d->pidfd, POLLIN, 0};
        if (d->errorFd >= 0 && d->errorNotifier && d->errorNotifier->isEnabled())
            fds[count++] = {d->errorFd, POLLIN, 0};
        int timeout = d->pidfd >= 0 ? -1 : 20;
        if (msecs >= 0) {
            const qint64 left = msecs - clock.elapsed();
            if (left <= 0)
                return false;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        const int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            return false;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].fd == d->errorFd && fds[i].revents)
                d->readAvailableError(false);
        }
        if (d->collect(false))
            break;
    }
    if (d->state == QProcess::Running)
        d->processDied();
    return true;
}

qint64 SessionChildProcess::bytesAvailable() const
{
    return d->bufferedSize() + QIODevice::bytesAvailable();
}

qint64 SessionChildProcess::bytesToWrite() const
{
    return d->writeBuffer.size() + QIODevice::bytesToWrite();
}

bool SessionChildProcess::canReadLine() const
{
    const int from = d->readHead + d->scannedWithoutLineEnd;
    if (from < d->readBuffer.size()) {
        if (d->readBuffer.indexOf('\n', from) >= 0)
            return true;
        d->scannedWithoutLineEnd = d->readBuffer.size() - d->readHead;
    }
    return QIODevice::canReadLine();
}

void SessionChildProcess::Private::consumed(qint64 size)
{
    readHead += static_cast<int>(size);
    scannedWithoutLineEnd = std::max<int>(0, scannedWithoutLineEnd - static_cast<int>(size));
    if (readHead == readBuffer.size()) {
        // Emptied, not freed: a reserved buffer keeps its memory for the next read, where a
        // freed one would come back as new pages, each a fault.
        if (readBuffer.capacity() < readBufferCapacity)
            readBuffer.reserve(readBufferCapacity);
        readBuffer.resize(0);
        readHead = 0;
    } else if (readHead > 64 * 1024 && readHead > readBuffer.size() / 2) {
        readBuffer.remove(0, readHead);
        readHead = 0;
    }
}

qint64 SessionChildProcess::readData(char *data, qint64 maxSize)
{
    const qint64 size = std::min(maxSize, d->bufferedSize());
    if (size <= 0)
        return 0;
    std::memcpy(data, d->readBuffer.constData() + d->readHead, static_cast<size_t>(size));
    d->consumed(size);
    return size;
}

qint64 SessionChildProcess::readLineData(char *data, qint64 maxSize)
{
    const qint64 limit = std::min(maxSize, d->bufferedSize());
    if (limit <= 0)
        return 0;
    const char *begin = d->readBuffer.constData() + d->readHead;
    const void *lineEnd = std::memchr(begin, '\n', static_cast<size_t>(limit));
    const qint64 size = lineEnd ? static_cast<const char *>(lineEnd) - begin + 1 : limit;
    std::memcpy(data, begin, static_cast<size_t>(size));
    d->consumed(size);
    return size;
}

qint64 SessionChildProcess::writeData(const char *data, qint64 size)
{
    if (d->inputFd < 0)
        return -1;
    d->writeBuffer.append(data, static_cast<int>(size));
    // Written from the event loop, as the process library does it.
    if (!d->inputNotifier) {
        d->inputNotifier = new QSocketNotifier(d->inputFd, QSocketNotifier::Write, this);
        connect(d->inputNotifier, &QSocketNotifier::activated, this, [this] { d->writePending(); });
    }
    d->inputNotifier->setEnabled(true);
    return size;
}
