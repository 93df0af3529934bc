/*
 * Runs one child process behind a QIODevice: reads take the child's standard error, writes go to
 * its standard input. The inner QProcess does the work, and its signals are relayed as signals of
 * this object. Environment and output file have to be set before start(), because QProcess applies
 * them at launch.
 */
#include "sessions/SessionChildProcess.h"

// Windows creates processes without copying the parent, so the process library serves as
// it is; this class only passes its interface through. There are no process groups or
// parent-death signals to set up.
struct SessionChildProcess::Private {
    QProcess process;
    // Stays true once a file has been named, so later starts keep using that file.
    bool outputFileSet = false;
};

SessionChildProcess::SessionChildProcess(QObject *parent)
    : QIODevice(parent)
    , d(new Private)
{
    // Queued connections can carry these two types in signal arguments only after they are
    // registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    QProcess *process = &d->process;
    // Makes read(), bytesAvailable(), canReadLine() and readyRead of the inner process refer to
    // standard error; the forwarding methods below depend on it.
    process->setReadChannel(QProcess::StandardError);
    connect(process, &QProcess::started, this, &SessionChildProcess::started);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &SessionChildProcess::finished);
    connect(process, &QProcess::errorOccurred, this, &SessionChildProcess::errorOccurred);
    connect(process, &QProcess::readyRead, this, &SessionChildProcess::readyRead);
}

SessionChildProcess::~SessionChildProcess()
{
    // Disconnected first, so that the kill below does not emit finished or errorOccurred from an
    // object already being destroyed.
    d->process.disconnect(this);
    if (d->process.state() != QProcess::NotRunning) {
        d->process.kill();
        // -1 waits without a time limit, so the child has ended before its QProcess goes away.
        d->process.waitForFinished(-1);
    }
}

void SessionChildProcess::setProcessEnvironment(const QProcessEnvironment &environment)
{
    d->process.setProcessEnvironment(environment);
}

void SessionChildProcess::setEnvironmentVariable(const QString &name, const QString &value)
{
    QProcessEnvironment environment = d->process.processEnvironment();
    // An empty environment means that the child inherits the parent's. Inserting into it directly
    // would leave the child with this single variable, so the first call starts from a copy of the
    // system environment and later calls add to that.
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    d->process.setProcessEnvironment(environment);
}

void SessionChildProcess::setReadChannel(QProcess::ProcessChannel channel)
{
    if (channel != QProcess::StandardError)
        qWarning("session child: only standard error is read");
}

void SessionChildProcess::setStandardOutputFile(const QString &fileName)
{
    d->process.setStandardOutputFile(fileName);
    d->outputFileSet = true;
}

void SessionChildProcess::start(const QString &program, const QStringList &arguments, OpenMode mode)
{
    if (d->process.state() != QProcess::NotRunning) {
        qWarning("session child: already running");
        return;
    }
    // Standard output is not read here, and QProcess would keep collecting it in memory; without a
    // file it goes to the null device.
    if (!d->outputFileSet)
        d->process.setStandardOutputFile(QProcess::nullDevice());
    // The device stays open after a child has ended, so a second start closes it before opening it
    // again.
    if (isOpen())
        QIODevice::close();
    // Unbuffered leaves the data in QProcess until it is asked for, instead of in a second buffer
    // here.
    QIODevice::open(mode | Unbuffered);
    d->process.start(program, arguments, mode);
}

QProcess::ProcessState SessionChildProcess::state() const
{
    return d->process.state();
}

qint64 SessionChildProcess::processId() const
{
    return d->process.processId();
}

void SessionChildProcess::kill()
{
    d->process.kill();
}

bool SessionChildProcess::waitForFinished(int msecs)
{
    return d->process.waitForFinished(msecs);
}

bool SessionChildProcess::isSequential() const
{
    return true;
}

qint64 SessionChildProcess::bytesAvailable() const
{
    // The base class adds bytes that it holds itself, such as those put back with ungetChar().
    return d->process.bytesAvailable() + QIODevice::bytesAvailable();
}

qint64 SessionChildProcess::bytesToWrite() const
{
    return d->process.bytesToWrite() + QIODevice::bytesToWrite();
}

bool SessionChildProcess::canReadLine() const
{
    return d->process.canReadLine() || QIODevice::canReadLine();
}

qint64 SessionChildProcess::readData(char *data, qint64 maxSize)
{
    return d->process.read(data, maxSize);
}

qint64 SessionChildProcess::readLineData(char *data, qint64 maxSize)
{
    // QProcess::readLine() keeps one byte for a terminating NUL that is not wanted here.
    return d->process.readLine(data, maxSize + 1);
}

qint64 SessionChildProcess::writeData(const char *data, qint64 size)
{
    return d->process.write(data, size);
}
