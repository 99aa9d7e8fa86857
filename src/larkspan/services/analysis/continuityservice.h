#pragma once

#include "services/analysis/continuityfinding.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;

// Checks the story entities against the stored prose and against the
// references that point into the tree, with seven fixed rules; one finding
// per rule. Reads everything afresh on every run and writes nothing; text the
// editor has not saved yet is not seen.
class ContinuityService {
public:
    // A gap of this many chapters or more without an entity is flagged.
    static constexpr int DISAPPEARANCE_THRESHOLD = 3;
    // More than this many mentions of one entity in a scene is flagged.
    static constexpr int DENSITY_THRESHOLD = 5;

    // The seven rules, in the order of the findings and of the dialog's menu;
    // the names are what the suppressed-rules setting keeps.
    static const QStringList &ruleCategories();

    explicit ContinuityService(DBHandler &db);

    // Every rule is evaluated; a suppressed category is only left out of the
    // list. A database error other than the ones each rule absorbs is raised.
    QList<ContinuityFinding> run(const QString &manuscriptId, const QSet<QString> &suppressedRules = {});

    // The store it reads: a run away from the window reads the same file
    // over a connection of its own.
    DBHandler &database() const { return m_db; }

private:
    DBHandler &m_db;
};

} // namespace larkspan
