#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// Which keys of a portal's session group a session may get: the honoured keys, the reason each
// refused key is refused, and the value that turns each local resource off. The table is
// sessionkeys.json of the Linux session program, which reads it as well; the client has it as
// the resource ":/Configuration/sessionkeys.json".
class SessionKeyPolicy
{
public:
    static constexpr char resourcePath[] = ":/Configuration/sessionkeys.json";

    // The policy of the compiled-in table (read once).
    static const SessionKeyPolicy &standard();

    // The table at `path`; a table that cannot be read honours nothing.
    static SessionKeyPolicy fromFile(const QString &path);

    bool isValid() const { return valid; }
    bool isHonoured(const QString &key) const { return honoured.contains(key); }

    // Honoured, or a key of the build's stand-in session program, which no real one reads.
    bool isPassedOn(const QString &key) const { return honoured.contains(key) || standIn.contains(key); }

    // "session key <key> ignored: <reason>", as the session program says it.
    QString refusedLine(const QString &key) const;

    // True when a refused key's value already asks for what is forced: a local resource's off
    // value (or another word for off), or the session's own key file.
    bool asksForNothing(const QString &key, const QString &value, const QString &keyPath) const;

    // Every local resource key with its off value.
    const QVector<QPair<QString, QString>> &offValues() const { return off; }

    // The keys that name a key file: only ever the session's own.
    const QStringList &ownKeyFileKeys() const { return ownKeyFile; }

private:
    bool valid = false;
    QStringList honoured;
    QHash<QString, QString> reasons;
    QString otherKeys;
    QVector<QPair<QString, QString>> off;
    QStringList offWords;
    QStringList ownKeyFile;
    QStringList standIn;
};
