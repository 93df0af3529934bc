/*
 * Packs the log and session folders into one zip file that the user chooses, and reports the
 * outcome in a message box. saveLogs() asks for the path, writeArchive() builds the archive in
 * memory and then saves it in one step, and zipDirectory() walks each folder, leaving out files
 * that isSecretFile() names. Unreadable files do not stop the export; they are collected and
 * listed for the user, while a write error ends it.
 */
#include "dialogs/LogArchiveExport.h"

#include "core/Paths.h"
#include "sessions/SessionFiles.h"

#include <private/qzipwriter_p.h>

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString nativeSaveDialog(QWidget *parent, const QString &proposedPath)
{
    return QFileDialog::getSaveFileName(parent, LogArchiveExport::tr("Save File"), proposedPath,
                                        QStringLiteral("*.zip"));
}

// Zip entries use forward slashes on every platform. An empty folder adds no leading slash: "logs"
// and "a.log" give "logs/a.log", an empty folder gives "a.log".
QString entryName(const QString &archiveFolder, const QString &fileName)
{
    return archiveFolder.isEmpty() ? fileName : archiveFolder + QLatin1Char('/') + fileName;
}

} // namespace

void LogArchiveExport::saveLogs(QWidget *parent)
{
    saveLogs(parent, nativeSaveDialog);
}

// The chooser is a parameter, so the flow can run without the native dialog. An empty path means
// the user cancelled, and nothing is written or reported.
void LogArchiveExport::saveLogs(QWidget *parent, const FileChooser &chooseFile)
{
    const QString targetPath = chooseFile(parent, proposedFilePath());
    if (targetPath.isEmpty())
        return;

    const Result result = writeArchive(targetPath);
    // Checked before the unreadable files: when no archive was saved, a list of what is missing
    // from it would mislead.
    if (!result.writeError.isEmpty()) {
        QMessageBox::warning(parent, tr("Logs not saved"),
                             tr("The log archive could not be written to \"%1\":\n%2")
                                 .arg(QDir::toNativeSeparators(targetPath), result.writeError));
        return;
    }
    if (!result.unreadableFiles.isEmpty()) {
        QStringList files;
        for (const QString &file : result.unreadableFiles)
            files << QDir::toNativeSeparators(file);
        QMessageBox::warning(parent, tr("Logs saved incompletely"),
                             tr("These files could not be read and are missing from the "
                                "archive:\n%1\n\nThe other %2 logs were saved to \"%3\".")
                                 .arg(files.join(QLatin1Char('\n')))
                                 .arg(result.fileCount)
                                 .arg(QDir::toNativeSeparators(targetPath)));
        return;
    }
    QMessageBox::information(parent, tr("Logs saved"),
        tr("Saved %1 logs to \"%2\".").arg(result.fileCount).arg(QDir::toNativeSeparators(targetPath)),
        QMessageBox::Ok);
}

QString LogArchiveExport::proposedFilePath()
{
    // Where the user keeps files; the home folder when there is no documents folder yet.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir::toNativeSeparators(folder) + QDir::separator() + QStringLiteral("logs.zip");
}

LogArchiveExport::Result LogArchiveExport::writeArchive(const QString &targetPath)
{
    Result result;
    // Opened first so that an unwritable target fails before any packing; an existing
    // file is only replaced by commit().
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly)) {
        result.writeError = target.errorString();
        qWarning() << "log archive not written" << targetPath << result.writeError;
        return result;
    }

    // The writer closes its device when done, which a QSaveFile must never see.
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    QZipWriter writer(&archive);
    result.fileCount += zipDirectory(writer, Paths::logPath(), QStringLiteral("logs"),
                                     &result.unreadableFiles);
    result.fileCount += zipDirectory(writer, Paths::x2goSessionPath(), QStringLiteral("sessions"),
                                     &result.unreadableFiles);
    // Closing writes the zip's central directory into the buffer, so the status and the data are
    // read only after this.
    writer.close();

    if (writer.status() != QZipWriter::NoError) {
        result.writeError = tr("The archive could not be assembled.");
    } else if (target.write(archive.data()) != archive.data().size() || !target.commit()) {
        result.writeError = target.errorString();
    }
    if (!result.writeError.isEmpty()) {
        // Nothing has been committed at this point, so a file that already stood at targetPath
        // keeps its content.
        target.cancelWriting();
        qWarning() << "log archive not written" << targetPath << result.writeError;
        return result;
    }
    qDebug() << "log archive written" << targetPath << "files" << result.fileCount;
    return result;
}

// Returns the number of files added, subfolders included. Left-out and unreadable files are not
// counted, and only the unreadable ones are reported. The folder entry is added first, so an empty
// or unreadable folder still appears in the archive.
int LogArchiveExport::zipDirectory(QZipWriter &writer, const QString &directoryPath,
                                   const QString &archiveFolder, QStringList *unreadableFiles)
{
    if (!archiveFolder.isEmpty())
        writer.addDirectory(archiveFolder);

    // A directory that cannot be listed looks empty to the iterator: its files are missing.
    const QFileInfo directory(directoryPath);
    if (directory.isDir() && !directory.isReadable()) {
        qWarning() << "log directory not readable" << directoryPath;
        if (unreadableFiles)
            unreadableFiles->append(directoryPath);
        return 0;
    }

    // A directory that does not exist passes the test above, yields no entries and gives 0 without
    // being reported.
    int count = 0;
    QDirIterator it(directoryPath);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString fileName = info.fileName();
        // Following these would recurse into the same folder or its parent without end.
        if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            continue;
        if (info.isDir()) {
            count += zipDirectory(writer, directoryPath + QLatin1Char('/') + fileName,
                                  entryName(archiveFolder, fileName), unreadableFiles);
            continue;
        }
        if (isSecretFile(fileName)) {
            qDebug() << "log archive leaves out" << info.filePath();
            continue;
        }
        QFile file(info.filePath());
        QByteArray content;
        bool readable = file.open(QIODevice::ReadOnly);
        if (readable) {
            content = file.readAll();
            // A file can open and still fail midway, and readAll() then returns just the part it
            // got. The error check keeps such a partial log out of the archive and puts it on the
            // unreadable list.
            readable = file.error() == QFileDevice::NoError;
        }
        if (!readable) {
            qWarning() << "log file not readable" << info.filePath() << file.errorString();
            if (unreadableFiles)
                unreadableFiles->append(info.filePath());
            continue;
        }
        writer.addFile(entryName(archiveFolder, fileName), content);
        ++count;
    }
    return count;
}

// Goes by the bare file name, so a match is left out at any depth and in both folders, whatever
// the file contains. The cookie's name is taken from its configured path, so the two stay in step.
bool LogArchiveExport::isSecretFile(const QString &fileName)
{
    // Case-insensitive: on Windows "Session.KEY" is the same file.
    return fileName.compare(QLatin1String(SessionFiles::keyFileName), Qt::CaseInsensitive) == 0
           || fileName.compare(QFileInfo(Paths::cookieFilePath()).fileName(), Qt::CaseInsensitive)
                  == 0;
}
