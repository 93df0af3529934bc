/*
 * Parses the text in one pass over its raw bytes, and gives up at the first line that QSettings
 * might read differently. Each line is trimmed, then taken as blank, comment, section or key, with
 * the current section carried forward to the keys below it. The small helpers decide which bytes a
 * line or a name may hold.
 */
#include "sessions/PlainIniReader.h"

#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.';
}

bool isName(const char *begin, const char *end)
{
    if (begin == end)
        return false;
    for (const char *c = begin; c != end; ++c) {
        if (!isNameCharacter(*c))
            return false;
    }
    return true;
}

// Printable ASCII and tabs, and nothing that QSettings reads as a quote, an escape or a list.
bool isPlainLine(const char *begin, const char *end)
{
    for (const char *c = begin; c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if ((byte < 0x20 && byte != '\t') || byte >= 0x7f || byte == '"' || byte == '\\' || byte == ',')
            return false;
    }
    return true;
}

} // namespace

// Pairs gather in a local map, so on false the caller's map is untouched; on success it is
// replaced, not merged. Empty text succeeds with an empty map.
bool PlainIniReader::read(const QByteArray &text, QMap<QString, QVariant> &values)
{
    QMap<QString, QVariant> read;
    QString section;
    const char *position = text.constData();
    const char *const textEnd = position + text.size();
    while (position < textEnd) {
        const auto *newline = static_cast<const char *>(std::memchr(position, '\n', size_t(textEnd - position)));
        const char *lineEnd = newline ? newline : textEnd;
        const char *begin = position;
        const char *end = lineEnd;
        position = newline ? newline + 1 : textEnd;

        while (begin != end && isBlank(*begin))
            ++begin;
        // A carriage return is not a blank here, so text with "\r\n" line ends is refused further
        // down.
        while (end != begin && isBlank(end[-1]))
            --end;
        if (begin == end)
            continue;
        if (*begin == ';') {
            // A comment runs to the line's end, which QSettings also sees in a carriage return.
            if (std::memchr(begin, '\r', size_t(end - begin)))
                return false;
            continue;
        }
        if (!isPlainLine(begin, end) || std::memchr(begin, ';', size_t(end - begin)))
            return false;

        if (*begin == '[') {
            // For a lone "[" the first test already fails, which keeps isName() from getting a
            // reversed range.
            if (end[-1] != ']' || !isName(begin + 1, end - 1))
                return false;
            section = QString::fromLatin1(begin + 1, int(end - begin - 2));
            if (section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
                return false;
            continue;
        }

        // The first "=" splits the line: "a = b=c" gives key "a" and value "b=c".
        const auto *equals = static_cast<const char *>(std::memchr(begin, '=', size_t(end - begin)));
        if (!equals)
            return false;
        const char *keyEnd = equals;
        while (keyEnd != begin && isBlank(keyEnd[-1]))
            --keyEnd;
        // This also refuses an empty key and one containing "/".
        if (!isName(begin, keyEnd))
            return false;
        const char *value = equals + 1;
        while (value != end && isBlank(*value))
            ++value;
        if (value != end && *value == '@')
            return false;
        const QString key = QString::fromLatin1(begin, int(keyEnd - begin));
        // A repeated key keeps its last value; "k=" stores an empty string.
        read.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key,
            QString::fromLatin1(value, int(end - value)));
    }
    values = read;
    return true;
}
