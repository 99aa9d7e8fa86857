/*
 * Converts smart collection records between JSON and CollectionRecord values, and keeps an absent
 * name or type distinct from an empty one in both directions.
 */
#include "services/planning/collectionrecord.h"

namespace larkspan {

namespace {

std::optional<QString> textMember(const OrderedJson &object, const char *key) {
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    const OrderedJson &value = object[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return std::nullopt;
    // A number, boolean or nested value is kept as its JSON text, so 5 is read as "5" and goes
    // back out as a string.
    return QString::fromStdString(value.dump());
}

} // namespace

QList<CollectionRecord> CollectionRecord::listFromJson(const OrderedJson &value) {
    QList<CollectionRecord> records;
    if (!value.is_array())
        return records;
    for (const OrderedJson &element : value) {
        CollectionRecord record;
        record.name = textMember(element, "name");
        record.filterType = textMember(element, "filter_type");
        // Absent and null both become an empty string here, and listToJson then writes
        // "filter_value" even when the element had no such key.
        record.filterValue = textMember(element, "filter_value").value_or(QString());
        records << record;
    }
    return records;
}

OrderedJson CollectionRecord::listToJson(const QList<CollectionRecord> &records) {
    OrderedJson array = OrderedJson::array();
    for (const CollectionRecord &record : records) {
        OrderedJson object = OrderedJson::object();
        if (record.name)
            object["name"] = record.name->toStdString();
        if (record.filterType)
            object["filter_type"] = record.filterType->toStdString();
        object["filter_value"] = record.filterValue.toStdString();
        array.push_back(object);
    }
    return array;
}

} // namespace larkspan
