/*
 * Carries one continuity check from loading to the filtered list of findings. The working records
 * are a local of the call, so one run leaves nothing behind for the next.
 */
#include "services/analysis/continuityservice.h"

#include "services/analysis/continuityrun.h"

namespace larkspan {

const QStringList &ContinuityService::ruleCategories() {
    static const QStringList categories{QStringLiteral("Entity Disappearance"), QStringLiteral("First-mention Order"),
                                        QStringLiteral("Keyword Density"),      QStringLiteral("Orphan Entities"),
                                        QStringLiteral("Entity Signatures"),    QStringLiteral("Post-exit Appearances"),
                                        QStringLiteral("Dangling References")};
    return categories;
}

ContinuityService::ContinuityService(DBHandler &db) : m_db(db) {}

QList<ContinuityFinding> ContinuityService::run(const QString &manuscriptId, const QSet<QString> &suppressedRules) {
    ContinuityRun run(m_db, manuscriptId);
    // Has to come before the rules, which read the records it fills. The braced list below is
    // evaluated left to right, so the disappearance rule has noted the entities it found in
    // chapters before the orphan rule runs; keep that order.
    run.load();
    // Every rule runs; suppression only keeps a finding off the list.
    const QList<ContinuityFinding> all{run.entityDisappearance(), run.firstMentionOrder(), run.keywordDensity(),
                                       run.orphanEntities(),      run.entitySignatures(),  run.postExitAppearances(),
                                       run.danglingReferences()};
    QList<ContinuityFinding> out;
    // Matches the exact category text, so an unknown name suppresses nothing.
    for (const ContinuityFinding &finding : all)
        if (!suppressedRules.contains(finding.category))
            out.append(finding);
    return out;
}

} // namespace larkspan
