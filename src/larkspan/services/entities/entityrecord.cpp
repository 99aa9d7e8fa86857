/*
 * Looks up values in ordered text pairs and writes entity records and signatures as JSON objects.
 */
#include "services/entities/entityrecord.h"

namespace larkspan {

// Scans in list order, so the first pair wins if a key occurs twice.
std::optional<QString> textPairValue(const TextPairs &pairs, const QString &key) {
    for (const auto &[k, v] : pairs)
        if (k == key)
            return v;
    return std::nullopt;
}

// An absent value becomes null and an empty one stays "", so the key is present in both cases and
// a reader can tell them apart.
static OrderedJson optionalText(const std::optional<QString> &value) {
    return value ? OrderedJson(value->toStdString()) : OrderedJson(nullptr);
}

static OrderedJson pairsJson(const TextPairs &pairs) {
    OrderedJson out = OrderedJson::object();
    // Assignment by key means that a repeated key keeps its last value.
    for (const auto &[k, v] : pairs)
        out[k.toStdString()] = v.toStdString();
    return out;
}

OrderedJson EntityRecord::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id.toStdString();
    out["manuscriptId"] = manuscriptId.toStdString();
    out["entityType"] = entityType.toStdString();
    out["primaryName"] = primaryName.toStdString();
    OrderedJson words = OrderedJson::array();
    for (const QString &k : keywords)
        words.push_back(k.toStdString());
    out["keywords"] = words;
    out["description"] = description.toStdString();
    out["createdAt"] = createdAt.toStdString();
    out["updatedAt"] = updatedAt.toStdString();
    out["introductionNodeId"] = optionalText(introductionNodeId);
    out["introductionNodeType"] = optionalText(introductionNodeType);
    out["exitNodeId"] = optionalText(exitNodeId);
    out["exitNodeType"] = optionalText(exitNodeType);
    out["variables"] = pairsJson(variables);
    // Left out altogether when unset, unlike the optional node fields, which are written as null.
    // A profile that is set but has no pairs still appears, as an empty object.
    if (profile)
        out["profile"] = pairsJson(*profile);
    return out;
}

OrderedJson EntitySignature::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id.toStdString();
    out["label"] = label.toStdString();
    out["signature"] = signature.toStdString();
    out["startNodeType"] = optionalText(startNodeType);
    out["startNodeId"] = optionalText(startNodeId);
    out["endNodeType"] = optionalText(endNodeType);
    out["endNodeId"] = optionalText(endNodeId);
    return out;
}

} // namespace larkspan
