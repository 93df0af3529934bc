#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// Reads INI text of the plain form that most configurations have, without a file and without
// QSettings: "[section]" lines, "key=value" lines and ";" comment lines, in printable ASCII,
// keys and sections of letters, digits, "_", "-" and ".", values without quotes, escapes,
// commas or a leading "@". For such text the values are exactly those that QSettings (INI
// format) reads from it: strings, under "section/key" (or "key" before the first section).
//
// Anything else (escapes, quoted values, lists, binary forms, other characters, a
// "[General]" section, a line that is neither) is not read: read() returns false, and the
// caller lets QSettings read the text.
class PlainIniReader
{
public:
    static bool read(const QByteArray &text, QMap<QString, QVariant> &values);
};
