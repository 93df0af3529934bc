/*
 * Loads the session key table from JSON and answers from it which refused settings deserve a
 * message. standard() reads the table once and shares it; fromFile() fills the lists and marks the
 * policy valid only at the end. asksForNothing() separates harmless values from real requests, for
 * which refusedLine() words the message.
 */
#include "sessions/SessionKeyPolicy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

constexpr char SessionKeyPolicy::resourcePath[];

namespace {

QStringList strings(const QJsonValue &value)
{
    // A value that is not an array gives an empty list, and an item that is not a string becomes
    // an empty string.
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        list.append(item.toString());
    return list;
}

} // namespace

const SessionKeyPolicy &SessionKeyPolicy::standard()
{
    // Loaded on first use and kept for the life of the process, a failed load included.
    static const SessionKeyPolicy policy = fromFile(QString::fromLatin1(resourcePath));
    return policy;
}

SessionKeyPolicy SessionKeyPolicy::fromFile(const QString &path)
{
    SessionKeyPolicy policy;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot read the session key table" << path;
        return policy;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject table = document.object();
    // Only these three entries are required; the others read as empty when absent.
    if (error.error != QJsonParseError::NoError || !table.value(QStringLiteral("honoured")).isArray()
        || !table.value(QStringLiteral("refused")).isObject() || !table.value(QStringLiteral("off")).isObject()) {
        qWarning() << "the session key table is not valid" << path;
        return policy;
    }
    policy.honoured = strings(table.value(QStringLiteral("honoured")));
    const QJsonObject refused = table.value(QStringLiteral("refused")).toObject();
    for (auto it = refused.begin(); it != refused.end(); ++it) {
        const QStringList keys = strings(it.value());
        // The table lists keys under each reason; this turns it round, so that a key leads to its
        // reason.
        for (const QString &key : keys)
            policy.reasons.insert(key, it.key());
    }
    policy.otherKeys = table.value(QStringLiteral("otherKeys")).toString();
    const QJsonObject off = table.value(QStringLiteral("off")).toObject();
    for (auto it = off.begin(); it != off.end(); ++it)
        policy.off.append({ it.key(), it.value().toString() });
    policy.offWords = strings(table.value(QStringLiteral("offWords")));
    policy.ownKeyFile = strings(table.value(QStringLiteral("ownKeyFile")));
    policy.standIn = strings(table.value(QStringLiteral("standInKeys")));
    policy.valid = true;
    return policy;
}

QString SessionKeyPolicy::refusedLine(const QString &key) const
{
    // Both arguments go in with one call, so a "%2" inside the key is not taken for a placeholder.
    return QStringLiteral("session key %1 ignored: %2").arg(key, reasons.value(key, otherKeys));
}

bool SessionKeyPolicy::asksForNothing(const QString &key, const QString &value, const QString &keyPath) const
{
    for (const auto &entry : off) {
        if (entry.first != key)
            continue;
        // Case, outer blanks and semicolons do not count: ";No;" is looked up as "no". The words
        // in the table therefore have to be lower case to match.
        QString text = value.trimmed().toLower();
        while (text.startsWith(QLatin1Char(';')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char(';')))
            text.chop(1);
        return offWords.contains(text.trimmed());
    }
    if (ownKeyFile.contains(key)) {
        const QString text = value.trimmed();
        // Cleaned paths are compared, so "/a//session.key" equals "/a/session.key". The caller has
        // already filled the placeholders in the value.
        return text.isEmpty() || QDir::cleanPath(text) == QDir::cleanPath(keyPath);
    }
    // A key in neither list counts as asking for something, even with an empty value.
    return false;
}
