#pragma once

#include "checks/HbCheckEntry.h"

#include <QPointer>
#include <QProcess>
#include <QStringList>

// Runs a command line and passes when it exits normally with code 0. Its error output
// only reaches the debug log.
class HbProcessCheckEntry : public HbCheckEntry
{
    Q_OBJECT

public:
    // environment: the complete environment of the process, as NAME=value strings.
    HbProcessCheckEntry(const QString &name, const QString &commandLine, const QStringList &environment,
                        const QString &labelText, const QString &failureHint, QObject *parent = nullptr);

    QString label() const override;
    QString failureHint() const override;

protected:
    void doCheck() override;

private slots:
    void slotProcessError(QProcess::ProcessError error);
    void slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void slotProcessReadyStandardErrorRead();

private:
    void releaseProcess();

    QString commandLine;
    QStringList environment;
    QString labelText;
    QString hint;
    QPointer<QProcess> process;
};
