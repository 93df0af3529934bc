#include "core/Logger.h"

#include "platform/Platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>

Logger::Logger(const QString &path)
    : path(path)
    , file(new QFile(path))
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isWritable())
        QDir().mkpath(info.absoluteDir().absolutePath());

    // Write-only without append: every run starts a fresh log.
    if (file->open(QIODevice::WriteOnly | QIODevice::Text))
        stream = new QTextStream(file);
    else
        qDebug() << "unable to open log file " << path;
}

Logger::~Logger()
{
    delete stream;
    delete file;
}

void Logger::writeLine(const QString &text)
{
    const QString line = QStringLiteral("[") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("hh:mm:ss"))
        + QStringLiteral("] ") + text + QLatin1Char('\n');

    QMutexLocker lock(&mutex);
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fflush(stdout);
    platform::debuggerOutput(line.toStdU16String());
    if (stream) {
        *stream << line;
        stream->flush();
    }
}
