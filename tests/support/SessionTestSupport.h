#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// Helpers for tests that run sessions with the stand-in x2goclient.
namespace SessionTestSupport {

// Lower-case hex SHA-256 of the UTF-8 password, as the stand-in's configuration expects it.
QString passwordHash(const QString &password);

// A session configuration with one group `group` whose "name" is `session`, an RDP command,
// a keyboard layout key, the key placeholders, and the given extra keys (stand-in settings).
QString sessionConfig(const QString &session, const QMap<QString, QVariant> &keys = {},
    const QString &group = QStringLiteral("20240101000000000"));

// `text` as a quoted INI value (blanks, commas, brackets and line feeds survive).
QString iniQuoted(const QString &text);

// A tag unique to this call, for standinTreeTag.
QString uniqueTag();

// Ids of the descendants the stand-in reported ("descendant <id> parent <id> level <n>").
QList<qint64> reportedDescendants(const QString &outputLog);

// Whether the process exists and has not ended (a zombie counts as ended).
bool isRunning(qint64 pid);
// Running processes whose command line carries "--tag=<tag>".
QList<qint64> runningTagged(const QString &tag);
// Whether process command lines can be read here (/proc).
bool canInspectProcesses();
// Zombies whose parent is this process, among `pids`.
QList<qint64> uncollectedChildren(const QList<qint64> &pids);

// Files below `root` whose bytes contain `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle);

} // namespace SessionTestSupport
