#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <vector>

// The bytes that QSettings in INI format, without a text codec, writes into a new file after
// setValue() of the same keys and values in the same order: plain ASCII, sections and keys in
// QSettings' order, keys and values quoted and escaped as QSettings does it. With these
// bytes a file can be written without QSettings' lock file and flushes to the disk.
//
// Values of the types that canWrite() accepts: strings, string lists, integers, booleans,
// doubles and the invalid QVariant. Everything else has a binary form of QSettings' own.
class IniWriter
{
public:
    static bool canWrite(const QVariant &value);
    // Whether QSettings takes INI keys that differ in case only for the same key (Windows).
    static bool keysIgnoreCase();

    // A later value for a key replaces the earlier one and keeps its place, as in QSettings.
    void setValue(const QString &key, const QVariant &value);

    QByteArray text() const;

private:
    struct Entry {
        QString section;
        QString key; // within the section
        QVariant value;
    };
    std::vector<Entry> entries; // in the order of their first setValue()
    QHash<QString, size_t> indexByKey;
};
