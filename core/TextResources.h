#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// All lines of a text resource or file, line ends (LF or CRLF) removed, nothing else changed.
// A file that cannot be opened gives an empty list.
QStringList readLines(const QString &path);

// The bytes before the first zero byte (all of them when there is none).
QByteArray upToFirstNul(const QByteArray &bytes);

// The version text of a version resource: up to the first zero byte, line feeds removed, trimmed.
QString versionFromBytes(const QByteArray &bytes);
