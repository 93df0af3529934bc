#include "sessions/IniWriter.h"

#include <QStringList>

#include <algorithm>
#include <numeric>

namespace {

// QSettings' INI format differs between platforms in three points: line ends, whether keys
// that differ in case only are one key, and whether sections and keys keep the order in
// which they were set (elsewhere they are sorted by name).
#ifdef Q_OS_WIN
const char lineEnd[] = "\r\n";
constexpr bool caseInsensitiveKeys = true;
constexpr bool keepsSetOrder = true;
#else
const char lineEnd[] = "\n";
constexpr bool caseInsensitiveKeys = false;
constexpr bool keepsSetOrder = false;
#endif

const char upperHexDigits[] = "0123456789ABCDEF";

// "/a//b/" is "a/b", as QSettings takes a key.
QString normalizedKey(const QString &key)
{
    if (!key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) && !key.contains(QLatin1String("//")))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Keys that QSettings takes for the same one have the same identity.
QString identityOf(const QString &key)
{
    return caseInsensitiveKeys ? key.toLower() : key;
}

// A place in QSettings' order: the set order where it keeps it, none (after every place,
// then by name) elsewhere.
bool placedBefore(uint placeA, const QString &nameA, uint placeB, const QString &nameB)
{
    if (placeA != placeB)
        return placeA < placeB;
    return nameA < nameB;
}

void appendEscapedKey(const QString &key, QByteArray &result)
{
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
            || ch == '-' || ch == '.') {
            result += static_cast<char>(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += upperHexDigits[ch / 16];
            result += upperHexDigits[ch % 16];
        } else {
            result += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                result += upperHexDigits[(ch >> shift) & 0xF];
        }
    }
}

bool isHexDigit(ushort ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

void appendLowerHexEscape(ushort ch, QByteArray &result)
{
    result += "\\x";
    result += QByteArray::number(ch, 16);
}

// One value without a codec: every character outside printable ASCII as a \x escape, in
// double quotes where a reader would otherwise split it or lose blanks at its ends.
void appendEscapedString(const QString &text, QByteArray &result)
{
    const int start = result.size();
    bool needsQuotes = false;
    // After a \x escape a hex digit would be read as part of it, so it is escaped as well;
    // so is every hex digit that follows that one.
    bool escapeHexDigit = false;
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            appendLowerHexEscape(ch, result);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeHexDigit = true;
            break;
        case '\a': result += "\\a"; break;
        case '\b': result += "\\b"; break;
        case '\f': result += "\\f"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\v': result += "\\v"; break;
        case '"':
        case '\\':
            result += '\\';
            result += static_cast<char>(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                appendLowerHexEscape(ch, result);
                escapeHexDigit = true;
            } else {
                result += static_cast<char>(ch);
            }
        }
    }
    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

// A scalar as QSettings turns it into text before escaping it.
QString scalarText(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("@Invalid()");
    QString text = value.toString();
    if (text.contains(QChar::Null))
        return QStringLiteral("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    return text;
}

void appendEscapedValue(const QVariant &value, QByteArray &result)
{
    if (value.userType() != QMetaType::QStringList) {
        appendEscapedString(scalarText(value), result);
        return;
    }
    const QStringList items = value.toStringList();
    // An empty list reads back as the invalid QVariant, whose list is empty.
    if (items.isEmpty()) {
        result += "@Invalid()";
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i != 0)
            result += ", ";
        appendEscapedString(scalarText(items.at(i)), result);
    }
}

} // namespace

bool IniWriter::keysIgnoreCase()
{
    return caseInsensitiveKeys;
}

bool IniWriter::canWrite(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

void IniWriter::setValue(const QString &key, const QVariant &value)
{
    const QString normalized = normalizedKey(key);
    if (normalized.isEmpty())
        return;
    const QString identity = identityOf(normalized);
    const auto known = indexByKey.constFind(identity);
    if (known != indexByKey.constEnd()) {
        entries[known.value()].value = value;
        return;
    }
    Entry entry;
    const int slash = normalized.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        entry.section = normalized.left(slash);
        entry.key = normalized.mid(slash + 1);
    } else {
        entry.key = normalized;
    }
    entry.value = value;
    indexByKey.insert(identity, entries.size());
    entries.push_back(std::move(entry));
}

QByteArray IniWriter::text() const
{
    const auto placeOf = [](size_t index) { return keepsSetOrder ? uint(index) : uint(-1); };
    // A section's place is that of its first key.
    QHash<QString, uint> sectionPlace;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto known = sectionPlace.constFind(entries[i].section);
        if (known == sectionPlace.constEnd() || placeOf(i) < known.value())
            sectionPlace.insert(entries[i].section, placeOf(i));
    }
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [this, &sectionPlace, &placeOf](size_t a, size_t b) {
        const Entry &first = entries[a];
        const Entry &second = entries[b];
        if (first.section != second.section) {
            return placedBefore(
                sectionPlace.value(first.section), first.section, sectionPlace.value(second.section), second.section);
        }
        return placedBefore(placeOf(a), first.key, placeOf(b), second.key);
    });

    QByteArray result;
    result.reserve(static_cast<int>(entries.size()) * 48);
    const QString *section = nullptr;
    for (const size_t index : order) {
        const Entry &entry = entries[index];
        if (!section || *section != entry.section) {
            if (section)
                result += lineEnd;
            section = &entry.section;
            QByteArray name;
            appendEscapedKey(entry.section, name);
            if (name.isEmpty())
                result += "[General]";
            else if (qstricmp(name.constData(), "general") == 0)
                result += "[%General]";
            else
                result += '[' + name + ']';
            result += lineEnd;
        }
        appendEscapedKey(entry.key, result);
        result += '=';
        appendEscapedValue(entry.value, result);
        result += lineEnd;
    }
    return result;
}
