#include "services/structure/defaulttitles.h"

#include "services/structure/structureservice.h"

#include "database/dbhandler.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"

#include <QRegularExpression>

namespace larkspan {

DefaultTitles::DefaultTitles(DBHandler &dbHandler, EditService &editService) : m_db(dbHandler), m_edit(editService) {}

QString DefaultTitles::labelFor(NodeType nodeType) {
    switch (nodeType) {
    case NodeType::CHAPTER:
        return QStringLiteral("Chapter");
    case NodeType::SCENE:
        return QStringLiteral("Scene");
    case NodeType::SECTION:
        return QStringLiteral("Section");
    default:
        return {};
    }
}

bool DefaultTitles::isDefaultTitle(NodeType nodeType, const std::optional<QString> &title) {
    const QString label = labelFor(nodeType);
    if (label.isEmpty())
        return false;
    if (!title)
        return true;
    // One trailing line break is what a title editor sometimes leaves behind.
    static const QRegularExpression chapter(QStringLiteral("\\AChapter [0-9]+\\n?\\z"));
    static const QRegularExpression scene(QStringLiteral("\\AScene [0-9]+\\n?\\z"));
    static const QRegularExpression section(QStringLiteral("\\ASection [0-9]+\\n?\\z"));
    const QRegularExpression &pattern =
        nodeType == NodeType::CHAPTER ? chapter : nodeType == NodeType::SCENE ? scene : section;
    return pattern.match(*title).hasMatch();
}

int DefaultTitles::getNodeOrdinal(NodeType nodeType, const QString &nodeId) {
    QString sql;
    switch (nodeType) {
    case NodeType::CHAPTER:
        sql = QStringLiteral("SELECT COUNT(*) FROM chapters WHERE manuscript_id = (SELECT manuscript_id FROM chapters "
                             "WHERE id = ?) AND chapter_anchor = 'normal' AND position <= (SELECT position FROM "
                             "chapters WHERE id = ?)");
        break;
    case NodeType::SCENE:
        sql = QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = (SELECT chapter_id FROM scenes WHERE id = "
                             "?) AND position <= (SELECT position FROM scenes WHERE id = ?)");
        break;
    case NodeType::SECTION:
        sql = QStringLiteral("SELECT COUNT(*) FROM sections WHERE scene_id = (SELECT scene_id FROM sections WHERE id = "
                             "?) AND position <= (SELECT position FROM sections WHERE id = ?)");
        break;
    default:
        return 1;
    }
    return m_db.execute(sql, {nodeId, nodeId}).scalar().toInt();
}

void DefaultTitles::setDefaultTitle(NodeType nodeType, const QString &nodeId) {
    const QString label = labelFor(nodeType);
    if (label.isEmpty())
        return;
    try {
        m_edit.updateTitle(nodeType, nodeId, label + QLatin1Char(' ') + QString::number(getNodeOrdinal(nodeType, nodeId)));
    } catch (const std::exception &) {
    }
}

void DefaultTitles::renumberChildren(NodeType childNodeType, const QString &parentNodeId) {
    QString sql;
    switch (childNodeType) {
    case NodeType::CHAPTER:
        sql = QStringLiteral("SELECT id, title FROM chapters WHERE manuscript_id = ? AND chapter_anchor = 'normal' "
                             "ORDER BY position ASC");
        break;
    case NodeType::SCENE:
        sql = QStringLiteral("SELECT id, title FROM scenes WHERE chapter_id = ? ORDER BY position ASC");
        break;
    case NodeType::SECTION:
        sql = QStringLiteral("SELECT id, title FROM sections WHERE scene_id = ? ORDER BY position ASC");
        break;
    default:
        return;
    }
    const auto rows = m_db.execute(sql, {parentNodeId}).rows();
    const QString label = labelFor(childNodeType);
    int place = 0;
    for (const Row &row : rows) {
        ++place;
        const QVariant stored = row.value(1);
        const std::optional<QString> title =
            stored.isValid() && !stored.isNull() ? std::optional<QString>(stored.toString()) : std::nullopt;
        const QString wanted = label + QLatin1Char(' ') + QString::number(place);
        if (!isDefaultTitle(childNodeType, title) || title == wanted)
            continue;
        try {
            m_edit.updateTitle(childNodeType, row.value(0).toString(), wanted);
        } catch (const std::exception &) {
        }
    }
}

void DefaultTitles::renumberSiblings(NodeType nodeType, const QString &nodeId) {
    if (const auto parent = StructureService::parentIdOf(m_db, nodeType, nodeId))
        renumberChildren(nodeType, *parent);
}

} // namespace larkspan
