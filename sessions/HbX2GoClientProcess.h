#pragma once

#include "sessions/FolderShare.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

namespace SessionFiles {
struct DesktopGeometry;
}
class Logger;
class SessionChildProcess;
class QSettings;

// One remote-desktop client of the portal: its session directory, its session files and
// the x2goclient child that runs the session, together with everything that child starts.
class HbX2GoClientProcess : public QObject
{
    Q_OBJECT

public:
    HbX2GoClientProcess(const QString &clientId, const QString &sessionDirectory, const QString &session,
        const QString &config, const QString &key, const QString &password, QObject *parent = nullptr);
    ~HbX2GoClientProcess() override;

    QString clientId() const { return id; }
    QString sessionDirectory() const { return directory; }
    // Every output line since the last start(), each followed by a line feed.
    QString outputLog() const { return outputLogText; }
    // Operating-system id of the current or last child; 0 before the first one started.
    qint64 processId() const { return childProcessId; }
    bool isRunning() const { return childProcess != nullptr; }

    QString keyFilePath() const;
    QString configFilePath() const;

    using DesktopGeometryProvider = std::function<SessionFiles::DesktopGeometry()>;
    // Where start() takes the user's session settings and the desktop they are fitted to.
    // Without a store, the configuration is used as the portal sent it.
    void setSessionSettings(const QSettings *store, DesktopGeometryProvider geometry);
    // Who is asked before a session that asks for a folder of the user's starts. Without one,
    // or where the session program cannot fence a folder, nothing is shared.
    void setFolderShareAsker(FolderShare::Asker asker);
    // True while start() waits for the user's answer.
    bool isAskingForConsent() const { return asking; }
    // What session.log says of the next kill(), the portal's stop unless set.
    void setStopReason(const QString &reason) { stopReason = reason; }

public slots:
    void start();
    void kill();

signals:
    void processStarted();
    void clientStarted();
    void processFinished();
    void error(QString message);
    void output(QString message);

private slots:
    void slotProcessError(QProcess::ProcessError processError);
    void slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void slotProcessReadyStandardErrorRead();
    void slotProcessStarted();

private:
    enum class ReadBudget { Turn, All };

    // Handles complete lines of error output; with ReadBudget::Turn only as many as fit in
    // one turn of the event loop.
    void readOutput(ReadBudget budget);
    // The next line, at most maxLineBytes long, in the line buffer (valid until the next read);
    // `cut` when the line was longer.
    bool nextLine(QByteArray &bytes, bool &cut);
    // False when reading stops after this line (the password prompt).
    bool handleLine(const QByteArray &bytes, bool cut);
    void scheduleReading();
    // The rest of start() once the user answered (or nothing was asked).
    void launch(const FolderShare::Choice &share);
    // Withdraws an open question; its answer, if one still comes, is ignored.
    void withdraw();
    void appendOutputLog(const QString &text);
    void writeSessionLog(const QString &text);
    // A line that reaches the log's file with the next written one.
    void queueSessionLog(const QString &text);
    void releaseChild();
    void removeKeyFile();
    QString commandLineText(const QString &program, const QString &fontSize, const FolderShare::Choice &share) const;

    const QString id;
    const QString directory;
    const QString sessionName;
    const QString configText;
    const QString keyText;
    const QString password;
    // "Client_" + identifier (shortened) + ":", in front of every session log line.
    const QString logPrefix;
    QString stopReason;
    Logger *sessionLog = nullptr;
    const QSettings *settings = nullptr;
    DesktopGeometryProvider desktopGeometry;
    FolderShare::Asker folderShareAsker;
    std::function<void()> withdrawQuestion;
    // Counts questions: an answer to an earlier one is ignored.
    int question = 0;
    bool asking = false;
    SessionChildProcess *childProcess = nullptr;
    qint64 childProcessId = 0;
    bool killing = false;
    bool discardingLongLine = false;
    bool readingScheduled = false;
    QString outputLogText;
    QByteArray lineBuffer;
};
