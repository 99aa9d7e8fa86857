#pragma once

#include <QSet>
#include <QString>

namespace larkspan {

class DBHandler;

// Where and whether the manuscript cites its sources, read straight from the
// stored markup of chapters, scenes and sections.
class CitationUsageService {
public:
    explicit CitationUsageService(DBHandler &dbHandler);

    // True when any chapter, scene or section (leaf or not) holds a token.
    bool has_any(const QString &manuscript_id);
    // The reference keys of every token of every chapter, scene and section:
    // the read source of a secondary citation, never its original; keys whose
    // source is missing included.
    QSet<QString> used_keys(const QString &manuscript_id);

private:
    DBHandler &m_dbHandler;
};

} // namespace larkspan
