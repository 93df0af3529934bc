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

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringBuilder>
#include <QTimer>

namespace {

const char passwordPromptMarker[] = "x2go-INFO-11>";
const char sessionUpMarker[] = "x2go-INFO-3>";
const char lineCutMark[] = " [line too long, cut]";
const char outputDroppedNote[] = "[older output dropped]";

// A longer line of error output is cut to this and the rest of it dropped.
constexpr qint64 maxLineBytes = 64 * 1024;
// The newest part of the output that is kept for loggedOutput: hundreds of lines, and small
// enough that handing it to page script stays well under a millisecond.
constexpr int maxOutputLogChars = 256 * 1024;
// One turn of the event loop handles at most this much output; the rest comes next turn.
constexpr int maxLinesPerTurn = 1000;
constexpr qint64 maxMsPerTurn = 10;
constexpr int clockCheckLines = 16;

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
    , logPrefix(QStringLiteral("Client_") + Logger::shortened(clientId) + QLatin1Char(':'))
    , sessionLog(new Logger(sessionDirectory + QStringLiteral("/session.log"), Logger::Opening::OnFirstWrite))
{
}

HbX2GoClientProcess::~HbX2GoClientProcess()
{
    withdraw();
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

void HbX2GoClientProcess::setFolderShareAsker(FolderShare::Asker asker)
{
    folderShareAsker = std::move(asker);
}

void HbX2GoClientProcess::start()
{
    if (childProcess || isAskingForConsent())
        return;
    outputLogText.clear();
    discardingLongLine = false;

    if (!folderShareAsker || !FolderShare::supported()) {
        launch({});
        return;
    }
    const FolderShare::Request request = FolderShare::readRequest(configFilePath(), configText, sessionName);
    if (!request.asksForFolders) {
        launch({});
        return;
    }
    queueSessionLog(QStringLiteral("the session asks for a folder of the user's; asking the user"));
    const int asked = ++question;
    const QPointer<HbX2GoClientProcess> self(this);
    asking = true;
    auto withdrawal = folderShareAsker(request, [self, asked](const FolderShare::Choice &choice) {
        if (!self || self->question != asked || !self->asking)
            return;
        self->asking = false;
        self->withdrawQuestion = nullptr;
        self->launch(choice);
    });
    // An answer given at once (a remembered one) has started the session already.
    if (asking)
        withdrawQuestion = std::move(withdrawal);
}

void HbX2GoClientProcess::withdraw()
{
    asking = false;
    ++question;
    auto withdrawal = std::move(withdrawQuestion);
    withdrawQuestion = nullptr;
    if (withdrawal)
        withdrawal();
}

void HbX2GoClientProcess::launch(const FolderShare::Choice &share)
{
    const QString keyPath = keyFilePath();
    const QString configPath = configFilePath();
    SessionFiles::writeKeyFile(keyPath, keyText);
    const QStringList refusedKeys = SessionFiles::writeSessionConfig(configPath, configText, sessionName, keyPath,
        settings, settings && desktopGeometry ? desktopGeometry() : SessionFiles::DesktopGeometry());

    QString fontSize = QString::number(SessionSettings::defaultFontSize);
    if (settings)
        fontSize = settings->value(SessionSettings::fontSizeKey, fontSize).toString();

    childProcess = new SessionChildProcess(this);
    const QString program = SessionProgram::path();
    // A list, not one command string: blanks or double quotes in a session name or path
    // can neither split an argument nor add one.
    QStringList arguments{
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
    // Only from the user's answer: nothing in the portal's configuration shares a folder.
    if (share.shares()) {
        arguments << QStringLiteral("--share-folder=") + share.folder;
        if (share.writable)
            arguments << QStringLiteral("--share-writable");
    }
    // These lines reach the file with the start or the error report of the next event loop
    // turn: opening and writing the log here would hold the page's call.
    // What the portal asked for and did not get, framed as the session program's own lines.
    for (const QString &line : refusedKeys)
        queueSessionLog(QLatin1Char('[') + line.simplified() + QLatin1Char(']'));
    // The command line is for the program's own debug log: session.log and the page's output
    // tell what became of the session.
    qDebug().noquote() << logPrefix + commandLineText(program, fontSize, share);

    childProcess->setReadChannel(QProcess::StandardError);
    // Nothing reads standard output; kept, it would pile up in memory for the whole session.
    childProcess->setStandardOutputFile(QProcess::nullDevice());
    connect(childProcess, &QProcess::errorOccurred, this, &HbX2GoClientProcess::slotProcessError);
    connect(childProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &HbX2GoClientProcess::slotProcessFinished);
    connect(childProcess, &QProcess::started, this, &HbX2GoClientProcess::slotProcessStarted);
    connect(childProcess, &QProcess::readyRead, this, &HbX2GoClientProcess::slotProcessReadyStandardErrorRead);

    qDebug().noquote() << logPrefix + SessionProgram::pluginPathAssignment();
    childProcess->setProcessEnvironment(SessionProgram::environment());

    childProcess->start(program, arguments, QIODevice::ReadWrite);
}

void HbX2GoClientProcess::kill()
{
    // A stop while the user is asked: the question goes, nothing starts.
    if (isAskingForConsent()) {
        withdraw();
        removeKeyFile();
        return;
    }
    // Output handlers may ask for a stop while this one waits for the child to end.
    if (!childProcess || killing)
        return;
    // While the process library reports the child's end (its last output, a crash) the child
    // is collected already but still counts as running, and waiting for it would never
    // return. It ended by itself; its finish notification follows.
    if (childProcess->state() == QProcess::Running && isCollected(childProcess->processId()))
        return;
    killing = true;
    // In plain words beside the messages of the process's end that follow: a stop asked for is no failure.
    writeSessionLog(stopReason.isEmpty() ? QStringLiteral("session stopped by the portal") : stopReason);
    stopReason.clear();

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
    // What the child wrote comes before what became of it.
    if (processError != QProcess::FailedToStart)
        readOutput(ReadBudget::All);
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
    // What the child wrote before it ended comes before its end.
    readOutput(ReadBudget::All);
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
    // While a stop waits for the child, everything it wrote comes before its end. Otherwise a
    // turn that is already scheduled reads on: new output in the meantime must not add a second
    // batch to this turn of the event loop.
    if (killing)
        readOutput(ReadBudget::All);
    else if (!readingScheduled)
        readOutput(ReadBudget::Turn);
}

void HbX2GoClientProcess::readOutput(ReadBudget budget)
{
    // Error output can be noticed before the start itself; it waits so that the page hears
    // of the started process before it hears what the process printed.
    if (childProcess && childProcess->state() == QProcess::Starting)
        return;
    QElapsedTimer clock;
    clock.start();
    int lines = 0;
    while (childProcess) {
        // The clock is read every few lines only: reading it costs as much as a short line.
        if (budget == ReadBudget::Turn
            && (lines >= maxLinesPerTurn || (lines % clockCheckLines == 0 && clock.elapsed() >= maxMsPerTurn))) {
            // The rest waits for the next turn of the event loop: a flood never holds the
            // window, and QProcess reports no new output for what it holds already.
            scheduleReading();
            break;
        }
        bool cut = false;
        QByteArray bytes;
        if (!nextLine(bytes, cut))
            break;
        ++lines;
        if (!handleLine(bytes, cut))
            break;
    }
    sessionLog->flush();
}

bool HbX2GoClientProcess::nextLine(QByteArray &bytes, bool &cut)
{
    // Lines are read through one buffer of the longest size; reading into a new one of that
    // size per line would cost more than the line itself.
    if (lineBuffer.size() < maxLineBytes + 1)
        lineBuffer.resize(maxLineBytes + 1);
    // The rest of a line that was too long is dropped up to its line end.
    while (discardingLongLine) {
        if (childProcess->bytesAvailable() == 0)
            return false;
        const qint64 size = childProcess->readLine(lineBuffer.data(), maxLineBytes + 1);
        if (size > 0 && lineBuffer.at(int(size) - 1) == '\n')
            discardingLongLine = false;
    }
    qint64 size = 0;
    if (childProcess->canReadLine()) {
        // Reads at most one byte less than it is given.
        size = childProcess->readLine(lineBuffer.data(), maxLineBytes + 1);
    } else if (childProcess->bytesAvailable() >= maxLineBytes) {
        size = childProcess->read(lineBuffer.data(), maxLineBytes);
    }
    if (size <= 0)
        return false;
    // Valid until the next line is read.
    bytes = QByteArray::fromRawData(lineBuffer.constData(), int(size));
    if (!bytes.endsWith('\n')) {
        cut = true;
        discardingLongLine = true;
    }
    return true;
}

bool HbX2GoClientProcess::handleLine(const QByteArray &bytes, bool cut)
{
    const QByteArray text = upToFirstNul(bytes);
    // The markers are ASCII: looked for in the bytes, before the line is decoded.
    const bool prompt = text.contains(passwordPromptMarker);
    const bool sessionUp = !prompt && text.contains(sessionUpMarker);
    const QString decoded = QString::fromUtf8(text);
    const QStringRef trimmed = QStringRef(&decoded).trimmed();
    const QLatin1String mark = cut ? QLatin1String(lineCutMark) : QLatin1String();
    sessionLog->appendLine(logPrefix % QLatin1String("process stderr<<: ") % trimmed % mark % QLatin1String(">>"));

    if (prompt) {
        if (!killing)
            childProcess->write((password + QLatin1Char('\n')).toLocal8Bit());
        // Lines after the prompt wait for the next notification.
        return false;
    }

    const QString message = trimmed.mid(1, trimmed.size() - 2) % mark;
    emit output(message);
    appendOutputLog(message);
    if (sessionUp) {
        writeSessionLog(QStringLiteral("X2Go client started: "));
        emit clientStarted();
    }
    return true;
}

void HbX2GoClientProcess::scheduleReading()
{
    if (readingScheduled)
        return;
    readingScheduled = true;
    QTimer::singleShot(0, this, [this] {
        readingScheduled = false;
        readOutput(ReadBudget::Turn);
    });
}

void HbX2GoClientProcess::appendOutputLog(const QString &text)
{
    outputLogText += text;
    outputLogText += QLatin1Char('\n');
    // Trimmed in steps, so that keeping only the newest part costs little per line.
    if (outputLogText.size() <= maxOutputLogChars + maxOutputLogChars / 4)
        return;
    const int from = outputLogText.size() - maxOutputLogChars;
    const int lineEnd = outputLogText.indexOf(QLatin1Char('\n'), from);
    const int keep = lineEnd >= 0 ? lineEnd + 1 : from;
    outputLogText = QLatin1String(outputDroppedNote) + QLatin1Char('\n') + outputLogText.midRef(keep);
}

void HbX2GoClientProcess::slotProcessStarted()
{
    writeSessionLog(QStringLiteral("process started: "));
    // Known before anyone hears of the start, so a stop from a start handler ends the tree too.
    childProcessId = childProcess ? childProcess->processId() : 0;
    emit processStarted();
    slotProcessReadyStandardErrorRead();
}

void HbX2GoClientProcess::queueSessionLog(const QString &text)
{
    sessionLog->appendLine(logPrefix + text);
}

void HbX2GoClientProcess::writeSessionLog(const QString &text)
{
    sessionLog->writeLine(logPrefix + text);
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

QString HbX2GoClientProcess::commandLineText(
    const QString &program, const QString &fontSize, const FolderShare::Choice &share) const
{
    QString shareText;
    if (share.shares()) {
        shareText = QStringLiteral(" --share-folder=\"") + share.folder + QStringLiteral("\" ");
        if (share.writable)
            shareText += QStringLiteral(" --share-writable ");
    }
    const QString quote = QStringLiteral("\"");
    return quote + program + QStringLiteral("\" ") + QStringLiteral(" --hide --debug --add-to-known-hosts ")
        + QStringLiteral(" --ppid=") + QString::number(platform::currentProcessId()) + QStringLiteral(" --ssh-key=\"")
        + directory + QLatin1Char('/') + QLatin1String(SessionFiles::keyFileName) + QStringLiteral("\" ") + QStringLiteral(" --session-conf=\"") + configFilePath()
        + QStringLiteral("\" ") + QStringLiteral(" --session=\"") + Logger::shortened(sessionName) + QStringLiteral("\" ")
        + QStringLiteral(" --fontsize=") + fontSize + QStringLiteral(" --home=\"") + Paths::x2goHomePath()
        + QStringLiteral("\" ") + shareText;
}
