#pragma once

#include "services/store/nodetype.h"

#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;
class EditService;

// Positional titles ("Chapter 3", "Scene 2") kept in step with the order of
// the nodes. A title still in that form, or null, belongs to the program and
// is renumbered after every insertion, move or removal; any other title, empty
// text included, is the author's and stays as it is.
class DefaultTitles {
public:
    DefaultTitles(DBHandler &dbHandler, EditService &editService);

    // "Chapter", "Scene" or "Section"; empty for the manuscript.
    static QString labelFor(NodeType nodeType);
    static bool isDefaultTitle(NodeType nodeType, const std::optional<QString> &title);

    // 1-based rank by stored position among the node's siblings (normal
    // chapters only, for a chapter); 1 for anything else.
    int getNodeOrdinal(const NodeRef &node);
    // Titles a freshly created node; failures are ignored.
    void setDefaultTitle(const NodeRef &node);
    // Read failures propagate; a failing title write skips that one node.
    void renumberChildren(NodeType childNodeType, const QString &parentNodeId);
    void renumberSiblings(const NodeRef &node);

private:
    DBHandler &m_db;
    EditService &m_edit;
};

} // namespace larkspan
