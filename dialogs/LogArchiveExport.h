#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class QZipWriter;

// "Save Logfiles ...": packs the client log directory ("logs") and the X2Go session
// directories ("sessions") into one ZIP archive that the user can send to support.
// The archive never carries a secret: session keys and the cookie store stay behind.
class LogArchiveExport
{
    Q_DECLARE_TR_FUNCTIONS(LogArchiveExport)

public:
    LogArchiveExport() = delete;

    // Asks for the target file below parent, starting at proposedPath; empty when cancelled.
    using FileChooser = std::function<QString(QWidget *parent, const QString &proposedPath)>;

    struct Result {
        int fileCount = 0;           // files in the archive
        QStringList unreadableFiles; // files and directories left out because they could not be read
        QString writeError;          // why the archive could not be written; empty on success
    };

    // Asks for the target with the platform's save dialog, writes the archive and tells
    // the user how it went, all with parent as the dialogs' parent.
    static void saveLogs(QWidget *parent);
    static void saveLogs(QWidget *parent, const FileChooser &chooseFile);

    // The user's documents folder (the home folder while there is none), the native
    // separator and "logs.zip".
    static QString proposedFilePath();

    // Writes the archive of the log and session directories to targetPath. The target is
    // replaced only once the whole archive is written.
    static Result writeArchive(const QString &targetPath);

    // Adds archiveFolder and, recursively, everything below directoryPath under it; returns
    // the number of files added. Paths of files and directories that cannot be read go to
    // unreadableFiles.
    static int zipDirectory(QZipWriter &writer, const QString &directoryPath,
                            const QString &archiveFolder, QStringList *unreadableFiles = nullptr);

    // Files that never go into the archive, wherever they lie.
    static bool isSecretFile(const QString &fileName);
};
