#include "sessions/HbX2GoClientProcess.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "core/TextResources.h"
#include "platform/Platform.h"
#include "sessions/ProcessTree.h"
#include "sessions/SessionChildProcess.h"
#include "sessions/SessionFiles.h"
#include "sessions/SessionProgram.h"
#include "sessions/SessionSettings.h"
#include "sessions/SubreaperScope.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

namespace {

const char passwordPromptMarker[] = "x2go-INFO-11>";
const char sessionUpMarker[] = "x2go-INFO-3>";

// Whether the child is gone already, collected by the process library: no longer a child of
// this program, where this program can see its own process entry.
bool isCollected(qint64 pid)
{
    platform::ProcessEntry entry;
    if (!platform::processEntry(platform::currentProcessId(), entry))
        return false;
    return !platform::processEntry(static_cast<platform::ProcessId>(pid), entry)
        || entry.parentPid != platform::currentProcessId();
}

} // namespace

HbX2GoClientProcess::HbX2GoClientProcess(const QString &clientId, const QString &sessionDirectory,
    const QString &session, const QString &config, const QString &key, const QString &password, QObject *parent)
    : QObject(parent)
    , id(clientId)
    , directory(sessionDirectory)
    , sessionName(session)
    , configText(config)
    , keyText(key)
    , password(password)
    , sessionLog(new Logger(sessionDirectory + QStringLiteral("/session.log")))
{
}

HbX2GoClientProcess::~HbX2GoClientProcess()
{
    delete sessionLog;
}

QString HbX2GoClientProcess::keyFilePath() const
{
    return SessionFiles::keyFilePath(directory);
}

QString HbX2GoClientProcess::configFilePath() const
{
    return directory + QLatin1Char('/') + QLatin1String(SessionFiles::configFileName);
}

void HbX2GoClientProcess::setSessionSettings(const QSettings *store, DesktopGeometryProvider geometry)
{
    settings = store;
    desktopGeometry = std::move(geometry);
}

void HbX2GoClientProcess::start()
{
    if (childProcess)
        return;
    outputLogText.clear();

    const QString keyPath = keyFilePath();
    const QString configPath = configFilePath();
    SessionFiles::writeKeyFile(keyPath, keyText);
    SessionFiles::writeTextFile(configPath, configText);
    if (settings)
        SessionFiles::adjustSessionConfig(configPath, *settings, desktopGeometry ? desktopGeometry() : SessionFiles::DesktopGeometry());
    SessionFiles::substituteKeyPlaceholders(configPath, keyPath);

    QString fontSize = QString::number(SessionSettings::defaultFontSize);
    if (settings)
        fontSize = settings->value(SessionSettings::fontSizeKey, fontSize).toString();

    childProcess = new SessionChildProcess(this);
    const QString program = SessionProgram::path();
    // A list, not one command string: blanks or double quotes in a session name or path
    // can neither split an argument nor add one.
    const QStringList arguments{
        QStringLiteral("--hide"),
        QStringLiteral("--debug"),
        QStringLiteral("--add-to-known-hosts"),
        QStringLiteral("--ppid=") + QString::number(platform::currentProcessId()),
        QStringLiteral("--ssh-key=") + keyPath,
        QStringLiteral("--session-conf=") + configPath,
        QStringLiteral("--session=") + sessionName,
        QStringLiteral("--fontsize=") + fontSize,
        QStringLiteral("--home=") + Paths::x2goHomePath(),
    };
    writeSessionLog(commandLineText(program, fontSize));

    childProcess->setReadChannel(QProcess::StandardError);
    // Nothing reads standard output; kept, it would pile up in memory for the whole session.
    childProcess->setStandardOutputFile(QProcess::nullDevice());
    connect(childProcess, &SessionChildProcess::errorOccurred, this, &HbX2GoClientProcess::slotProcessError);
    connect(childProcess, &SessionChildProcess::finished, this, &HbX2GoClientProcess::slotProcessFinished);
    connect(childProcess, &SessionChildProcess::started, this, &HbX2GoClientProcess::slotProcessStarted);
    connect(childProcess, &SessionChildProcess::readyRead, this, &HbX2GoClientProcess::slotProcessReadyStandardErrorRead);

    writeSessionLog(SessionProgram::pluginPathAssignment());
    childProcess->setProcessEnvironment(SessionProgram::environment());

    childProcess->start(program, arguments, QIODevice::ReadWrite);
}

void HbX2GoClientProcess::kill()
{
    // Output handlers may ask for a stop while this one waits for the child to end.
    if (!childProcess || killing)
        return;
    // While the process library reports the child's end (its last output, a crash) the child
    // is collected already but still counts as running, and waiting for it would never
    // return. It ended by itself; its finish notification follows.
    if (childProcess->state() == QProcess::Running && isCollected(childProcess->processId()))
        return;
    killing = true;

    // On Linux the orphans of the ended child go to another parent at once, so the tree is
    // taken, and held still, while the child still joins it; ending orphans are collected
    // here instead of by an init process that may never do it.
    SubreaperScope subreaper;
    ProcessTree tree;
    if (childProcess->state() != QProcess::NotRunning) {
        tree = ProcessTree::hold(static_cast<platform::ProcessId>(childProcess->processId()));
        // The error and finish notifications run in here. No flush of pending input first:
        // a held child would never read it. The descendants are signalled before the wait,
        // so the whole tree ends at once.
        childProcess->kill();
        tree.signalTermination();
        childProcess->waitForFinished(-1);
    }
    releaseChild();
    tree.waitUntilGone();
    removeKeyFile();
    killing = false;
}

void HbX2GoClientProcess::slotProcessError(QProcess::ProcessError processError)
{
    const QString message = QStringLiteral("Error starting client:") + QString::number(static_cast<int>(processError));
    writeSessionLog(message);
    emit error(message);
    // After a crash the finish notification follows; a read or write error may leave the child
    // running, and its handle is still needed to end it with its tree. Only a child that never
    // ran is let go here.
    if (processError == QProcess::FailedToStart) {
        releaseChild();
        removeKeyFile();
    }
}

void HbX2GoClientProcess::slotProcessFinished(int exitCode, QProcess::ExitStatus)
{
    writeSessionLog(QStringLiteral("process finished with code: ") + QString::number(exitCode));
    // A child that ended by itself may have left processes behind; they end with it. A stop
    // in progress ends them itself, with the rest of the tree.
    if (!killing && childProcessId != 0)
        ProcessTree::endGroup(static_cast<platform::ProcessId>(childProcessId));
    removeKeyFile();
    emit processFinished();
    releaseChild();
}

void HbX2GoClientProcess::slotProcessReadyStandardErrorRead()
{
    // Error output can be noticed before the start itself; it waits so that the page hears
    // of the started process before it hears what the process printed.
    if (childProcess && childProcess->state() == QProcess::Starting)
        return;
    while (childProcess && childProcess->canReadLine()) {
        const QByteArray bytes = upToFirstNul(childProcess->readLine());
        const QString raw = QString::fromUtf8(bytes);
        const QString trimmed = raw.trimmed();
        writeSessionLog(QStringLiteral("process stderr<<: ") + trimmed + QStringLiteral(">>"));

        if (raw.contains(QLatin1String(passwordPromptMarker))) {
            if (!killing)
                childProcess->write((password + QLatin1Char('\n')).toLocal8Bit());
            // Lines after the prompt wait for the next notification.
            return;
        }

        const QString text = trimmed.mid(1, trimmed.size() - 2);
        emit output(text);
        outputLogText += text + QLatin1Char('\n');
        if (raw.contains(QLatin1String(sessionUpMarker))) {
            writeSessionLog(QStringLiteral("X2Go client started: "));
            emit clientStarted();
        }
    }
}

void HbX2GoClientProcess::slotProcessStarted()
{
    writeSessionLog(QStringLiteral("process started: "));
    // Known before anyone hears of the start, so a stop from a start handler ends the tree too.
    childProcessId = childProcess ? childProcess->processId() : 0;
    emit processStarted();
    slotProcessReadyStandardErrorRead();
}

void HbX2GoClientProcess::writeSessionLog(const QString &text)
{
    sessionLog->writeLine(QStringLiteral("Client_") + id + QLatin1Char(':') + text);
}

void HbX2GoClientProcess::releaseChild()
{
    if (!childProcess)
        return;
    childProcess->deleteLater();
    childProcess = nullptr;
}

void HbX2GoClientProcess::removeKeyFile()
{
    QFile::remove(keyFilePath());
}

QString HbX2GoClientProcess::commandLineText(const QString &program, const QString &fontSize) const
{
    const QString quote = QStringLiteral("\"");
    return quote + program + QStringLiteral("\" ") + QStringLiteral(" --hide --debug --add-to-known-hosts ")
        + QStringLiteral(" --ppid=") + QString::number(platform::currentProcessId()) + QStringLiteral(" --ssh-key=\"")
        + directory + QLatin1Char('/') + QLatin1String(SessionFiles::keyFileName) + QStringLiteral("\" ") + QStringLiteral(" --session-conf=\"") + configFilePath()
        + QStringLiteral("\" ") + QStringLiteral(" --session=\"") + sessionName + QStringLiteral("\" ")
        + QStringLiteral(" --fontsize=") + fontSize + QStringLiteral(" --home=\"") + Paths::x2goHomePath()
        + QStringLiteral("\" ");
}
