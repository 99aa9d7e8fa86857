#include "services/store/nodetype.h"

#include "utils/errors.h"

namespace larkspan {

QString toString(NodeType type) {
    switch (type) {
    case NodeType::MANUSCRIPT: return QStringLiteral("manuscript");
    case NodeType::CHAPTER: return QStringLiteral("chapter");
    case NodeType::SCENE: return QStringLiteral("scene");
    case NodeType::SECTION: return QStringLiteral("section");
    }
    return {};
}

std::optional<NodeType> nodeTypeFromString(const QString &text) {
    if (text == QLatin1String("manuscript")) return NodeType::MANUSCRIPT;
    if (text == QLatin1String("chapter")) return NodeType::CHAPTER;
    if (text == QLatin1String("scene")) return NodeType::SCENE;
    if (text == QLatin1String("section")) return NodeType::SECTION;
    return std::nullopt;
}

NodeType parseNodeType(const QString &text) {
    if (auto type = nodeTypeFromString(text))
        return *type;
    throw InvalidValue(QStringLiteral("'%1' is not a valid NodeType").arg(text));
}

} // namespace larkspan
