#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <functional>

class QComboBox;

// The settings dialog's choice lists, read from JSON resources. Each item carries its whole
// JSON entry as a variant map; that map is what gets stored and compared again later.
namespace JsonList {

// Numbers become doubles, null an invalid variant, arrays variant lists, objects variant maps.
QVariant toVariant(const QJsonValue &value);

// Fills the list from the array member arrayName of the JSON object in the file at path.
// Every entry's map holds "label" and "default" (invalid when the file omits them). The last
// entry marked "default" becomes current. False when the file cannot be opened; a file that
// is not a JSON object leaves the list untouched.
bool fill(QComboBox *combo, const QString &path, const QString &arrayName,
          const std::function<QString(const QJsonObject &)> &itemText);

} // namespace JsonList
