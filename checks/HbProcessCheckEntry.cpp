#include "checks/HbProcessCheckEntry.h"

#include <QDebug>

namespace {

// The entries of `environment` that this program's own environment lacks.
QStringList addedToEnvironment(const QStringList &environment)
{
    const QStringList own = QProcess::systemEnvironment();
    QStringList added;
    for (const QString &entry : environment) {
        if (!own.contains(entry))
            added.append(entry);
    }
    return added;
}

} // namespace

HbProcessCheckEntry::HbProcessCheckEntry(const QString &name, const QString &commandLine,
                                         const QStringList &environment, const QString &labelText,
                                         const QString &failureHint, QObject *parent)
    : HbCheckEntry(name, parent)
    , commandLine(commandLine)
    , environment(environment)
    , labelText(labelText)
    , hint(failureHint)
{
}

QString HbProcessCheckEntry::label() const
{
    return labelText;
}

QString HbProcessCheckEntry::failureHint() const
{
    return hint;
}

void HbProcessCheckEntry::doCheck()
{
    // The process outlives this entry's signals only as long as its owner lives; an entry
    // without an owner keeps it itself.
    process = new QProcess(parent() ? parent() : this);
    process->setReadChannel(QProcess::StandardError);
    connect(process, &QProcess::readyRead, this, &HbProcessCheckEntry::slotProcessReadyStandardErrorRead);
    process->setEnvironment(environment);
    connect(process, &QProcess::errorOccurred, this, &HbProcessCheckEntry::slotProcessError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &HbProcessCheckEntry::slotProcessFinished);

    qDebug() << name() << "->commandLine:" << commandLine;
    // The environment holds whatever the user's session holds (tokens, passwords of other
    // programs) and the log goes to support: only what differs from this program's own.
    qDebug() << name() << "->environment:" << environment.size() << "entries, added or changed:"
             << addedToEnvironment(environment);

    QStringList arguments = QProcess::splitCommand(commandLine);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    process->start(program, arguments, QIODevice::ReadWrite);
}

void HbProcessCheckEntry::slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A crash reports an error first and has released the process by now.
    if (sender() != process)
        return;
    setState(exitStatus == QProcess::CrashExit || exitCode != 0 ? Failed : Succeeded);
    releaseProcess();
}

void HbProcessCheckEntry::slotProcessError(QProcess::ProcessError)
{
    if (sender() != process)
        return;
    setState(Failed);
    releaseProcess();
}

void HbProcessCheckEntry::slotProcessReadyStandardErrorRead()
{
    QProcess *source = qobject_cast<QProcess *>(sender());
    if (!source)
        return;
    while (source->canReadLine()) {
        const QByteArray line = source->readLine();
        QString text = QString::fromUtf8(line.constData()).trimmed();
        text = text.mid(1);
        text.chop(1);
        qDebug().nospace() << name() << ": " << text;
    }
}

void HbProcessCheckEntry::releaseProcess()
{
    if (process)
        process->deleteLater();
    process = nullptr;
}
