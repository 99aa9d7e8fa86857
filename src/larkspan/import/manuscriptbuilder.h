#pragma once

#include "import/parsedmanuscript.h"

#include <QHash>
#include <QString>

namespace larkspan {

class DBHandler;
class EntityService;

// Node ids named in round-trip payloads, mapped to the ids of the new nodes.
using NodeIdMap = QHash<QString, QString>;

// Writes parsed records into a manuscript. The caller owns the transaction:
// `writeNodes` runs inside one and raises on the first failure.
class ManuscriptBuilder {
public:
    // Chapters, scenes and sections in list order (positions from 1, every
    // chapter "normal"), each node's round-trip payload applied right after
    // its row; only leaves get their text. Returns the id map.
    static NodeIdMap writeNodes(DBHandler &db, const QString &manuscriptId, const ParsedManuscript &parsed);
};

} // namespace larkspan
