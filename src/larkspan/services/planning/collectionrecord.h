#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

// One of the author's smart collections, as the manuscript setting
// "smart_collections" keeps it: {"name", "filter_type", "filter_value"}.
// A record read from the file may lack any of them: a missing name shows
// "Unnamed", a missing type matches nothing, a missing value is empty.
struct CollectionRecord {
    std::optional<QString> name;
    std::optional<QString> filterType;
    QString filterValue;

    QString displayName() const { return name.value_or(QStringLiteral("Unnamed")); }
    friend bool operator==(const CollectionRecord &, const CollectionRecord &) = default;

    // Anything but a JSON array gives an empty list; elements that are not
    // objects count as records without keys.
    static QList<CollectionRecord> listFromJson(const OrderedJson &value);
    static OrderedJson listToJson(const QList<CollectionRecord> &records);
};

} // namespace larkspan
