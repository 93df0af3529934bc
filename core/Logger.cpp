#include "core/Logger.h"

#include "platform/Platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTime>

#include <cstdio>

namespace {

// Queued lines are written at the latest when this much is waiting.
constexpr int pendingLimit = 64 * 1024;
// What a queue keeps between bursts.
constexpr int pendingReserve = 16 * 1024;

bool needsEscape(ushort c)
{
    // A tab ends no line and stays as it is.
    return (c < 0x20 && c != '\t') || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

Logger::Logger(const QString &path, Opening opening)
    : path(path)
    , file(new QFile(path))
{
    // Not locked: nothing else can write yet, and a failure message may come back here.
    if (opening == Opening::AtOnce)
        openFile();
}

Logger::~Logger()
{
    {
        QMutexLocker lock(&mutex);
        flushLocked();
    }
    delete file;
}

QString Logger::escaped(const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *first = begin;
    while (first != end && !needsEscape(first->unicode()))
        ++first;
    if (first == end)
        return text;

    QString result;
    result.reserve(text.size() + 16);
    result.append(begin, int(first - begin));
    for (const QChar *c = first; c != end; ++c) {
        const ushort u = c->unicode();
        if (!needsEscape(u)) {
            result.append(*c);
            continue;
        }
        switch (u) {
        case '\n': result.append(QLatin1String("\\n")); break;
        case '\r': result.append(QLatin1String("\\r")); break;
        default:
            if (u < 0x100)
                result.append(QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0')));
            else
                result.append(QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')));
        }
    }
    return result;
}

QString Logger::shortened(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    return text.left(maxLength) + QStringLiteral("... (%1 characters)").arg(text.size());
}

void Logger::writeLine(const QString &text)
{
    QMutexLocker lock(&mutex);
    appendLocked(text);
    flushLocked();
}

void Logger::appendLine(const QString &text)
{
    QMutexLocker lock(&mutex);
    appendLocked(text);
    if (pending.size() >= pendingLimit)
        flushLocked();
}

void Logger::flush()
{
    QMutexLocker lock(&mutex);
    flushLocked();
}

void Logger::openFile()
{
    openAttempted = true;
    const QFileInfo info(path);
    if (!info.exists() || !info.isWritable())
        QDir().mkpath(info.absoluteDir().absolutePath());

    // Write-only without append: every run starts a fresh log.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text))
        qDebug() << "unable to open log file " << path;
}

void Logger::appendLocked(const QString &text)
{
    // The time is formatted once a second, not once a line.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != stampSecond) {
        stampSecond = second;
        const QTime time = QTime(0, 0).addSecs(int(second % 86400));
        stamp = '[' + time.toString(QStringLiteral("hh:mm:ss")).toLatin1() + "] ";
    }
    pending += stamp;
    const QString line = escaped(text);
    // Most lines are plain ASCII: appended as they are, without a converted copy.
    const QChar *chars = line.constData();
    const int size = line.size();
    int ascii = 0;
    while (ascii < size && chars[ascii].unicode() < 0x80)
        ++ascii;
    if (ascii == size) {
        const int at = pending.size();
        pending.resize(at + size);
        char *out = pending.data() + at;
        for (int i = 0; i < size; ++i)
            out[i] = static_cast<char>(chars[i].unicode());
    } else {
        pending += line.toUtf8();
    }
    pending += '\n';
}

void Logger::flushLocked()
{
    if (pending.isEmpty())
        return;
    std::fwrite(pending.constData(), 1, static_cast<size_t>(pending.size()), stdout);
    std::fflush(stdout);
    platform::debuggerOutput(pending.constData(), static_cast<std::size_t>(pending.size()));
    // A lazily opened file is opened only when there is something to write. (Its failure
    // message goes to the client log, which is never a lazily opened one.)
    if (!openAttempted)
        openFile();
    if (file->isOpen()) {
        file->write(pending);
        file->flush();
    }
    // Keeps its memory for the next burst (an emptied buffer keeps it only when reserved).
    if (pending.capacity() < pendingReserve)
        pending.reserve(pendingReserve);
    pending.resize(0);
}
