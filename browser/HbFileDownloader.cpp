#include "browser/HbFileDownloader.h"

#include "platform/Platform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QNetworkReply>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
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

// Characters that change how a name looks without being seen: direction overrides and
// marks, joiners, invisible separators, tag characters. A name shows what it is.
bool isInvisible(uint code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return QChar::isNonCharacter(code);
    }
}

// Keeps only the last path component, removes invisible characters and leading dots (no
// hidden files), and replaces characters that would let the name reach elsewhere on some
// file system (drive letters, alternate streams) or that are control characters.
QString sanitizedFileName(const QString &name)
{
    const QString last = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    QString result;
    for (const uint code : last.toUcs4()) {
        if (isInvisible(code))
            continue;
        if (QChar::category(code) == QChar::Other_Control
            || (code < 0x80 && QStringLiteral("<>:\"|?*").contains(QLatin1Char(char(code)))))
            result += QLatin1Char('_');
        else
            result += QString::fromUcs4(&code, 1);
    }
    result = result.trimmed();
    while (result.startsWith(QLatin1Char('.')) || result.startsWith(QLatin1Char(' ')))
        result.remove(0, 1);
    return result;
}

// Longest file name, in bytes of its UTF-8 form, that common file systems accept, and
// the room kept in it for the "-<n>" of a taken name.
const int maxNameBytes = 255;
const int numberingBytes = 8;
// A longer "extension" is no file type; it is shortened like the rest of the name.
const int maxSuffixBytes = 32;

// The longest start of text whose UTF-8 form has at most maxBytes bytes; never splits a character.
QString truncatedUtf8(const QString &text, int maxBytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const uint code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// Names that Windows gives to devices, whatever extension follows ("NUL.txt" is the device too).
bool isReservedWindowsName(const QString &fileName)
{
    QString stem = fileName.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QSet<QString> devices = {
        QStringLiteral("CON"),
        QStringLiteral("PRN"),
        QStringLiteral("AUX"),
        QStringLiteral("NUL"),
        QStringLiteral("CONIN$"),
        QStringLiteral("CONOUT$"),
        QStringLiteral("CLOCK$"),
    };
    if (devices.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar digit = stem.at(3);
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0xb9) || digit == QChar(0xb2)
            || digit == QChar(0xb3);
    }
    return false;
}

QString decodeBytes(const QString &charset, const QByteArray &bytes)
{
    if (charset == QLatin1String("utf-8"))
        return QString::fromUtf8(bytes);
    if (charset == QLatin1String("iso-8859-1"))
        return QString::fromLatin1(bytes);
    return QString();
}

// Value of an RFC 5987 extended parameter: charset'language'percent-encoded.
QString decodeExtendedValue(const QString &value)
{
    const int first = value.indexOf(QLatin1Char('\''));
    const int second = first < 0 ? -1 : value.indexOf(QLatin1Char('\''), first + 1);
    if (second < 0)
        return QString();
    const QString charset = value.left(first).trimmed().toLower();
    return decodeBytes(charset, QByteArray::fromPercentEncoding(value.mid(second + 1).toLatin1()));
}

// One piece of an RFC 2231 continuation ("filename*<n>=" or, percent-encoded, "filename*<n>*=").
struct Continuation {
    QString value;
    bool encoded = false;
};

// Joins filename*0, filename*1, ... up to the first missing piece. Only the first piece
// names the charset; encoded pieces are joined as bytes, so a character may span two.
QString joinContinuations(const QMap<int, Continuation> &pieces)
{
    if (!pieces.contains(0))
        return QString();
    QString charset = QStringLiteral("utf-8");
    QByteArray bytes;
    for (int index = 0; pieces.contains(index); ++index) {
        const Continuation &piece = pieces[index];
        QString value = piece.value;
        if (index == 0 && piece.encoded) {
            const int first = value.indexOf(QLatin1Char('\''));
            const int second = first < 0 ? -1 : value.indexOf(QLatin1Char('\''), first + 1);
            if (second < 0)
                return QString();
            charset = value.left(first).trimmed().toLower();
            value = value.mid(second + 1);
        }
        if (piece.encoded)
            bytes += QByteArray::fromPercentEncoding(value.toLatin1());
        else
            bytes += charset == QLatin1String("iso-8859-1") ? value.toLatin1() : value.toUtf8();
    }
    return decodeBytes(charset, bytes);
}

// The file name a Content-Disposition value asks for, read as a header with
// parameters; "filename*" wins over "filename" when it can be decoded.
QString fileNameFromContentDisposition(const QString &header)
{
    QString plain;
    QString extended;
    bool havePlain = false;
    QMap<int, Continuation> continuations;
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

        if (name == QLatin1String("filename*") && extended.isEmpty()) {
            extended = sanitizedFileName(decodeExtendedValue(value));
        } else if (name == QLatin1String("filename") && !havePlain) {
            plain = sanitizedFileName(value);
            havePlain = true;
        } else if (name.startsWith(QLatin1String("filename*"))) {
            QString number = name.mid(9);
            const bool encoded = number.endsWith(QLatin1Char('*'));
            if (encoded)
                number.chop(1);
            bool isNumber = false;
            const int index = number.toInt(&isNumber);
            // A digit string without sign or leading zero, as the continuation syntax has it.
            if (isNumber && index >= 0 && index < 1000 && number == QString::number(index)
                && !continuations.contains(index))
                continuations.insert(index, { value, encoded });
        }
    }
    if (!extended.isEmpty())
        return extended;
    const QString joined = sanitizedFileName(joinContinuations(continuations));
    return joined.isEmpty() ? plain : joined;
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
    if (!QFileInfo::exists(location)) {
        if (QDir().mkpath(location))
            qDebug() << "created download folder" << location;
        else
            qDebug() << "unable to create download folder" << location;
    }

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
    if (isReservedWindowsName(baseName + dottedSuffix()))
        baseName.prepend(QLatin1Char('_'));
    // Too long for the file system: shortened at the end of the base, the type kept.
    suffix = truncatedUtf8(suffix, maxSuffixBytes);
    baseName = truncatedUtf8(baseName, maxNameBytes - numberingBytes - 1 - suffix.toUtf8().size());
    return uniquePath();
}

QString HbFileDownloader::uniquePath() const
{
    QString path = downloadDirectory + baseName + dottedSuffix();
    for (int n = 1; isPathTaken(path); ++n)
        path = downloadDirectory + baseName + QLatin1Char('-') + QString::number(n) + dottedSuffix();
    return path;
}

QString HbFileDownloader::dottedSuffix() const
{
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

qint64 HbFileDownloader::announcedBytes() const
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

QString HbFileDownloader::roomProblem() const
{
    const qint64 length = announcedBytes();
    if (length <= 0 || reply->error() != QNetworkReply::NoError)
        return QString();
    // The folder may still be missing: its nearest existing parent is where the file goes.
    QDir folder(downloadDirectory);
    while (!folder.exists() && folder.cdUp()) { }
    const QStorageInfo storage(folder.absolutePath());
    if (!storage.isValid() || length <= storage.bytesAvailable())
        return QString();
    const QLocale locale;
    return tr("it needs %1, but the download folder has only %2 free")
        .arg(locale.formattedDataSize(length), locale.formattedDataSize(qMax<qint64>(0, storage.bytesAvailable())));
}

void HbFileDownloader::startDownload()
{
    // Refused before a byte is written when the announced length cannot fit.
    const QString noRoom = roomProblem();
    if (!noRoom.isEmpty()) {
        qDebug() << "download refused, not enough room" << filePath << announcedBytes();
        fail(noRoom);
        return;
    }
    const bool alreadyFinished = reply->isFinished();
    qDebug() << "reply isFinished" << alreadyFinished;
    if (alreadyFinished) {
        slotReplyFinished();
        return;
    }

    // Keeps the network side from running ahead of the disk, so memory stays flat.
    reply->setReadBufferSize(readBufferSize);
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(stallTimeout);
    connect(stallTimer, &QTimer::timeout, this, &HbFileDownloader::slotStalled);
    stallTimer->start();
    connect(reply, &QNetworkReply::finished, this, &HbFileDownloader::slotReplyFinished);
    connect(reply, &QIODevice::readyRead, this, &HbFileDownloader::slotReadyRead);
    if (!openPartialFile()) {
        fail(file->errorString());
        return;
    }
    slotReadyRead(); // whatever arrived before the reply was handed over
}

void HbFileDownloader::slotReadyRead()
{
    if (done || !file->isOpen())
        return;
    if (reply->bytesAvailable() > 0 && stallTimer)
        stallTimer->start();
    // Flushed at once, so what arrived is on disk and not in memory.
    if (!writeAvailable() || !file->flush())
        fail(file->errorString());
}

void HbFileDownloader::setStallTimeout(int milliseconds)
{
    stallTimeout = milliseconds;
    if (stallTimer)
        stallTimer->setInterval(milliseconds);
}

void HbFileDownloader::slotStalled()
{
    qDebug() << "download stalled, no data for" << stallTimeout / 1000.0 << "s";
    fail(tr("no data received for %1 seconds").arg(stallTimeout / 1000.0));
}

void HbFileDownloader::slotReplyFinished()
{
    if (done)
        return;
    disconnect(reply, nullptr, this, nullptr);

    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "download ended with network error" << reply->errorString();
        fail(reply->errorString());
        return;
    }
    if (!file->isOpen() && !openPartialFile()) {
        fail(file->errorString());
        return;
    }
    if (!writeAvailable() || !file->flush()) {
        fail(file->errorString());
        return;
    }
    // The partial file is owner-only; the saved one gets what any new file of the user gets.
    if (!file->setPermissions(newFilePermissions()))
        qDebug() << "Couldn't set the permissions of the download:" << file->errorString();
    file->close();
    reply->close();
    qDebug() << "download read" << bytesReceived << "bytes";

    if (!moveToTarget()) {
        fail(file->errorString());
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

void HbFileDownloader::fail(const QString &reason)
{
    if (done)
        return;
    failure = reason;
    stop();
    emit error();
}

void HbFileDownloader::cancel()
{
    if (done)
        return;
    qDebug() << "download cancelled" << filePath;
    failure = tr("cancelled");
    stop();
}

void HbFileDownloader::stop()
{
    done = true;
    if (stallTimer)
        stallTimer->stop();
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->close();
    file->close();
    file->remove();
    releaseTargetPath();
}

QFileDevice::Permissions HbFileDownloader::newFilePermissions()
{
    const unsigned int mode = 0666u & ~platform::fileCreationMask();
    QFileDevice::Permissions permissions;
    if (mode & 0400u)
        permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200u)
        permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0040u)
        permissions |= QFileDevice::ReadGroup;
    if (mode & 0020u)
        permissions |= QFileDevice::WriteGroup;
    if (mode & 0004u)
        permissions |= QFileDevice::ReadOther;
    if (mode & 0002u)
        permissions |= QFileDevice::WriteOther;
    return permissions;
}

void HbFileDownloader::releaseTargetPath()
{
    pendingPaths().remove(pendingKey(filePath));
}
