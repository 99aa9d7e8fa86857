#include "services/entities/entityrecord.h"

namespace larkspan {

std::optional<QString> textPairValue(const TextPairs &pairs, const QString &key) {
    for (const auto &[k, v] : pairs)
        if (k == key)
            return v;
    return std::nullopt;
}

static ordered_json optionalText(const std::optional<QString> &value) {
    return value ? ordered_json(value->toStdString()) : ordered_json(nullptr);
}

static ordered_json pairsJson(const TextPairs &pairs) {
    ordered_json out = ordered_json::object();
    for (const auto &[k, v] : pairs)
        out[k.toStdString()] = v.toStdString();
    return out;
}

ordered_json EntityRecord::toJson() const {
    ordered_json out = ordered_json::object();
    out["id"] = id.toStdString();
    out["manuscriptId"] = manuscriptId.toStdString();
    out["entityType"] = entityType.toStdString();
    out["primaryName"] = primaryName.toStdString();
    ordered_json words = ordered_json::array();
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
    if (profile)
        out["profile"] = pairsJson(*profile);
    return out;
}

ordered_json EntitySignature::toJson() const {
    ordered_json out = ordered_json::object();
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
