#pragma once

#include "services/store/nodetype.h"

#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// The chapter questions the export and compile dialogs ask of the store.
class CompileChapters {
public:
    // Whether the manuscript has a chapter of this special type.
    static bool hasSpecialChapter(DBHandler &db, const QString &manuscriptId, const QString &specialType);
    // The chapter a node belongs to: itself, its scene's, or its section's
    // scene's; nothing for the manuscript or an unknown node.
    static std::optional<QString> chapterOf(DBHandler &db, const NodeRef &node);
};

} // namespace larkspan
