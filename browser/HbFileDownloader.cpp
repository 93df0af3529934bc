#include "browser/HbFileDownloader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace {

// Target paths chosen by downloads that have not ended yet: their files do not exist
// until the body is complete, but nobody else may pick the same name meanwhile.
// Compared case-insensitively, as the download folder may be on such a file system.
QSet<QString> &pendingPaths()
{
    static QSet<QString> paths;
    return paths;
}

QString pendingKey(const QString &path)
{
    return path.toCaseFolded();
}

// Data the network side may hold ahead of the disk; larger values buy no speed.
const qint64 readBufferSize = 1 << 20;

bool isPathTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink() || pendingPaths().contains(pendingKey(path));
}

// Keeps only the last path component and replaces characters that would let the
// name reach elsewhere on some file system (drive letters, alternate streams).
QString sanitizedFileName(const QString &name)
{
    QString result = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (QChar &c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"|?*").contains(c))
            c = QLatin1Char('_');
    }
    result = result.trimmed();
    bool onlyDots = true;
    for (const QChar c : result)
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? QString() : result;
}

// Value of an RFC 5987 extended parameter: charset'language'percent-encoded.
QString decodeExtendedValue(const QString &value)
{
    const int first = value.indexOf(QLatin1Char('\''));
    const int second = first < 0 ? -1 : value.indexOf(QLatin1Char('\''), first + 1);
    if (second < 0)
        return QString();
    const QString charset = value.left(first).trimmed().toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(second + 1).toLatin1());
    if (charset == QLatin1String("utf-8"))
        return QString::fromUtf8(bytes);
    if (charset == QLatin1String("iso-8859-1"))
        return QString::fromLatin1(bytes);
    return QString();
}

// The file name a Content-Disposition value asks for, read as a header with
// parameters; "filename*" wins over "filename" when it can be decoded.
QString fileNameFromContentDisposition(const QString &header)
{
    QString plain;
    QString extended;
    bool havePlain = false;
    // A header that begins with a parameter has no disposition type: read it from the start.
    const int firstEquals = header.indexOf(QLatin1Char('='));
    int pos = header.indexOf(QLatin1Char(';'));
    if (firstEquals >= 0 && (pos < 0 || firstEquals < pos))
        pos = 0;
    while (pos >= 0 && pos < header.size()) {
        if (header.at(pos) == QLatin1Char(';'))
            ++pos;
        const int equals = header.indexOf(QLatin1Char('='), pos);
        const int semicolon = header.indexOf(QLatin1Char(';'), pos);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            pos = semicolon;
            continue;
        }
        const QString name = header.mid(pos, equals - pos).trimmed().toLower();
        pos = equals + 1;
        while (pos < header.size() && header.at(pos).isSpace())
            ++pos;

        QString value;
        if (pos < header.size() && header.at(pos) == QLatin1Char('"')) {
            for (++pos; pos < header.size() && header.at(pos) != QLatin1Char('"'); ++pos) {
                // Only \" and \\ are escapes: a Windows path keeps its separators.
                if (header.at(pos) == QLatin1Char('\\') && pos + 1 < header.size()
                    && (header.at(pos + 1) == QLatin1Char('"') || header.at(pos + 1) == QLatin1Char('\\')))
                    ++pos;
                value += header.at(pos);
            }
            pos = header.indexOf(QLatin1Char(';'), pos);
        } else {
            const int end = header.indexOf(QLatin1Char(';'), pos);
            value = header.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end;
        }

        if (name == QLatin1String("filename*") && extended.isEmpty())
            extended = sanitizedFileName(decodeExtendedValue(value));
        else if (name == QLatin1String("filename") && !havePlain) {
            plain = sanitizedFileName(value);
            havePlain = true;
        }
    }
    return extended.isEmpty() ? plain : extended;
}

} // namespace

HbFileDownloader::HbFileDownloader(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
    , reply(reply)
{
    QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (location.isEmpty())
        location = QDir::homePath();
    downloadDirectory = location + QLatin1Char('/');

    filePath = targetFilePath();
    pendingPaths().insert(pendingKey(filePath));

    // Short template: the final name may already be close to the file system's limit.
    file = new QTemporaryFile(downloadDirectory + QStringLiteral(".download-XXXXXX.part"));
}

HbFileDownloader::~HbFileDownloader()
{
    releaseTargetPath();
    delete file; // removes a partial file that was never completed
    delete reply;
}

QString HbFileDownloader::targetFilePath()
{
    QString name;
    if (reply->hasRawHeader("Content-Disposition")) {
        const QByteArray raw = reply->rawHeader("Content-Disposition");
        const int zero = raw.indexOf('\0');
        name = fileNameFromContentDisposition(QString::fromUtf8(zero < 0 ? raw : raw.left(zero)));
    }
    if (name.isEmpty())
        name = sanitizedFileName(reply->url().path(QUrl::FullyDecoded));

    const QFileInfo info(name);
    baseName = info.completeBaseName();
    suffix = info.suffix();
    if (baseName.isEmpty()) {
        baseName = QStringLiteral("unnamed_download");
        qDebug() << "FileDownloader:: downloading unknown file:" << reply->url();
    }
    return uniquePath();
}

QString HbFileDownloader::uniquePath() const
{
    QString path = downloadDirectory + baseName + QLatin1Char('.') + suffix;
    for (int n = 1; isPathTaken(path); ++n)
        path = downloadDirectory + baseName + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + suffix;
    return path;
}

void HbFileDownloader::startDownload()
{
    const bool alreadyFinished = reply->isFinished();
    qDebug() << "reply isFinished" << alreadyFinished;
    if (alreadyFinished) {
        finishedDownload();
        return;
    }

    // Keeps the network side from running ahead of the disk, so memory stays flat.
    reply->setReadBufferSize(readBufferSize);
    connect(reply, &QNetworkReply::finished, this, &HbFileDownloader::finishedDownload);
    connect(reply, &QIODevice::readyRead, this, &HbFileDownloader::slotReadyRead);
    if (!openPartialFile()) {
        fail();
        return;
    }
    slotReadyRead(); // whatever arrived before the reply was handed over
}

void HbFileDownloader::slotReadyRead()
{
    if (done || !file->isOpen())
        return;
    // Flushed at once, so what arrived is on disk and not in memory.
    if (!writeAvailable() || !file->flush())
        fail();
}

void HbFileDownloader::finishedDownload()
{
    if (done)
        return;
    disconnect(reply, nullptr, this, nullptr);

    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "download ended with network error" << reply->errorString();
        fail();
        return;
    }
    if (!file->isOpen() && !openPartialFile()) {
        fail();
        return;
    }
    if (!writeAvailable() || !file->flush()) {
        fail();
        return;
    }
    file->close();
    reply->close();
    qDebug() << "download read" << bytesReceived << "bytes";

    if (!moveToTarget()) {
        fail();
        return;
    }
    done = true;
    releaseTargetPath();
    qDebug() << "download of" << filePath << "finished";
    emit finished(filePath);
}

bool HbFileDownloader::openPartialFile()
{
    if (file->open())
        return true;
    qDebug() << "Couldn't open file for writing:" << file->errorString();
    return false;
}

bool HbFileDownloader::writeAvailable()
{
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (file->write(chunk) != chunk.size()) {
            qDebug() << "Couldn't write downloaded data:" << file->errorString();
            return false;
        }
        bytesReceived += chunk.size();
    }
    return true;
}

bool HbFileDownloader::moveToTarget()
{
    // Renaming never replaces an existing file; if something appeared under the chosen
    // name meanwhile, the next free name is taken instead.
    releaseTargetPath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (isPathTaken(filePath))
            filePath = uniquePath();
        if (file->rename(filePath)) {
            file->setAutoRemove(false);
            return true;
        }
        if (!QFileInfo::exists(filePath) && !QFileInfo(filePath).isSymLink())
            break;
    }
    qDebug() << "Couldn't move download to" << filePath << file->errorString();
    return false;
}

void HbFileDownloader::fail()
{
    if (done)
        return;
    done = true;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->close();
    file->close();
    file->remove();
    releaseTargetPath();
    emit error();
}

void HbFileDownloader::releaseTargetPath()
{
    pendingPaths().remove(pendingKey(filePath));
}
