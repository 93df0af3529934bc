/*
 * Reads whole files for tests, reporting an unreadable file through a fallback return value
 * instead of an error.
 */
#include "support/FileContents.h"

#include <QFile>

QStringList readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    // The bytes "a", zero, "b", zero split into "a", "b" and an empty tail, which gives two
    // entries.
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Every entry ends with a zero byte, so the last part is empty.
    for (int i = 0; i + 1 < parts.size(); ++i)
        entries.append(QString::fromUtf8(parts.at(i)));
    return entries;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
