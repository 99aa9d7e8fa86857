#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace larkspan {

// Text values under text keys, in a fixed order (variables, profiles).
using TextPairs = QList<std::pair<QString, QString>>;

// The value under `key` (exact spelling), or nothing.
std::optional<QString> textPairValue(const TextPairs &pairs, const QString &key);

// One story entity as the store reads it. The field names are the record's
// keys; `profile` is set only on the typed records of the four profiled kinds.
struct EntityRecord {
    QString id;
    QString manuscriptId;
    QString entityType;
    QString primaryName;
    QStringList keywords;
    QString description;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> introductionNodeId;
    std::optional<QString> introductionNodeType;
    std::optional<QString> exitNodeId;
    std::optional<QString> exitNodeType;
    // Ordered by key with ASCII letters folded to lower case.
    TextPairs variables;
    std::optional<TextPairs> profile;

    // The record as a map with its keys in record order.
    OrderedJson toJson() const;
};

// One continuity signature of an entity.
struct EntitySignature {
    QString id{};
    QString label{};
    QString signature{};
    std::optional<QString> startNodeType{};
    std::optional<QString> startNodeId{};
    std::optional<QString> endNodeType{};
    std::optional<QString> endNodeId{};

    OrderedJson toJson() const;
};

} // namespace larkspan
