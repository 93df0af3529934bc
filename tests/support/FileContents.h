#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The entries of a file in which every entry ends with a zero byte, as the launcher doubles
// record their arguments; empty when the file cannot be read.
QStringList readRecord(const QString &path);

// A whole file as UTF-8 text; empty when it cannot be read.
QString readText(const QString &path);

// A whole file's bytes; "<missing>" when it cannot be read, so that a comparison with an
// expected body fails visibly rather than matching an empty one.
QByteArray readBytes(const QString &path);
