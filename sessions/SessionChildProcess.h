#pragma once

#include <QIODevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

// The x2goclient child of a session, with the part of QProcess's interface a session uses,
// under the same names and with the same signal order: started() once the program runs,
// its error output as this device's data, then errorOccurred(Crashed) for a crash and
// finished() after the last output was read; errorOccurred(FailedToStart) for a program
// that could not be run, with no finished() after it.
//
// The child leads a process group of its own, so everything the session starts can be found
// and ended together, and it is told when the client ends, however abruptly, so that it can
// end its session too. On Linux the child shares the client's memory until its program
// runs, so starting it costs the same however large the client has grown.
//
// Only standard error is read (the read channel is always StandardError); standard output
// goes to the file set with setStandardOutputFile(), the null device when none is set.
// Writing goes to the child's standard input.
class SessionChildProcess : public QIODevice
{
    Q_OBJECT

public:
    explicit SessionChildProcess(QObject *parent = nullptr);
    // A child still running is killed and collected, without notifications.
    ~SessionChildProcess() override;

    void setProcessEnvironment(const QProcessEnvironment &environment);
    // Sets one variable in the environment of the child: in the one set above, or else in
    // this program's own environment as it is when the child starts.
    void setEnvironmentVariable(const QString &name, const QString &value);
    void setReadChannel(QProcess::ProcessChannel channel);
    void setStandardOutputFile(const QString &fileName);
    void start(const QString &program, const QStringList &arguments, OpenMode mode = ReadWrite);

    QProcess::ProcessState state() const;
    // The child's id from start() until its end was reported; 0 otherwise.
    qint64 processId() const;
    void kill();
    // Runs the notifications of the child's end inside; false when nothing ran or the time ran out.
    bool waitForFinished(int msecs = 30000);

    bool isSequential() const override;
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;

signals:
    void started();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void errorOccurred(QProcess::ProcessError error);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct Private;
    friend struct Private;
    std::unique_ptr<Private> d;
};
