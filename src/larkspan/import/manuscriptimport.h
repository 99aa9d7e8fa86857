#pragma once

#include "import/manuscriptbuilder.h"
#include "import/parsedmanuscript.h"

#include <QString>

namespace larkspan {

class DBHandler;

struct ImportOutcome {
    QString manuscriptId;
    QString path;
    int chapters = 0;
    // Set when the source carried an entity payload.
    bool restoredEntities = false;
    int entitiesCreated = 0;
    int entitiesUpdated = 0;
};

// Makes a new manuscript file from parsed records: the manuscript row, the
// nodes with their round-trip metadata and the restored entities are all
// written before the file is put in the projects folder and registered, so
// a failure at any step leaves no file and no registry entry behind, and
// the manuscript that was open stays open.
class ManuscriptImport {
public:
    // On success the new file is registered and is `db`'s open connection.
    static ImportOutcome createFrom(DBHandler &db, const QString &projectsDir, const QString &title,
                                    const QString &author, const ParsedManuscript &parsed);
};

} // namespace larkspan
