/*
 * Turns a JSON resource into combo box items, one per array entry, with the converted entry
 * attached as item data. Missing keys are filled in before the caller's function makes the text
 * and toVariant() converts the map, so an entry yields the same map on each load and a stored copy
 * can be found by comparison.
 */
#include "dialogs/JsonList.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace JsonList {

QVariant toVariant(const QJsonValue &value)
{
    switch (value.type()) {
    // Qt's own conversion would turn null into a valid variant holding nullptr; here null and
    // missing values both become invalid.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            list.append(toVariant(element));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), toVariant(it.value()));
        return map;
    }
    case QJsonValue::Bool:
    case QJsonValue::String:
        break;
    }
    return value.toVariant();
}

bool fill(QComboBox *combo, const QString &path, const QString &arrayName,
          const std::function<QString(const QJsonObject &)> &itemText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return true;

    combo->clear();
    const QJsonArray entries = document.object().value(arrayName).toArray();
    // The list was just cleared and each entry adds one item, so array and item indexes agree.
    // With no default marked, the first item added stays current.
    int defaultIndex = -1;
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        // Stored maps always carry both keys, null where the file leaves them out.
        entry[QStringLiteral("label")];
        entry[QStringLiteral("default")];
        combo->addItem(itemText(entry), toVariant(entry));
        if (entry.value(QStringLiteral("default")).toBool())
            defaultIndex = i;
    }
    if (defaultIndex >= 0)
        combo->setCurrentIndex(defaultIndex);
    return true;
}

} // namespace JsonList
