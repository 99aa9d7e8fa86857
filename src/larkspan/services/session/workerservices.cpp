/*
 * Builds the services a worker asks for over its own connection and keeps them, so a repeated call
 * gives back the same instance; the spelling report is the exception, built anew from the lists
 * passed in. The references handed out are owned here and end with this object. Nothing guards the
 * first-use checks, so calls belong on one thread.
 */
#include "services/session/workerservices.h"

#include "services/analysis/continuityservice.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchlibraryservice.h"
#include "services/spelling/spellreportservice.h"

namespace larkspan {

WorkerServices::WorkerServices(DBHandler &own, const QString &manuscriptId) : m_db(own), m_manuscriptId(manuscriptId) {}

// The report reads through the entities and the spelling report through its
// checker: each goes before what it reads.
WorkerServices::~WorkerServices() {
    m_spellReport.reset();
    m_checker.reset();
    m_report.reset();
}

ReportService &WorkerServices::report() {
    // The entities are made first because the report is constructed over them; both then stay, so
    // a second call skips the whole block.
    if (!m_report) {
        if (!m_entities)
            m_entities = std::make_unique<EntityService>(m_db);
        m_report = std::make_unique<ReportService>(m_db, m_manuscriptId, *m_entities);
    }
    return *m_report;
}

SpellReportService &WorkerServices::spellReport(const SpellCheckService::Lists &lists) {
    // Dropped before the checker is replaced, since the old report reads through the old checker.
    // A new call thus ends the report the previous one returned: a reference kept from then must
    // not be used.
    m_spellReport.reset();
    m_checker = std::make_unique<SpellCheckService>(m_db, m_manuscriptId, lists);
    m_spellReport = std::make_unique<SpellReportService>(m_db, m_manuscriptId, *m_checker);
    return *m_spellReport;
}

StyleCheckService &WorkerServices::styleCheck() {
    if (!m_styleCheck)
        m_styleCheck = std::make_unique<StyleCheckService>(m_db);
    return *m_styleCheck;
}

ContinuityService &WorkerServices::continuity() {
    if (!m_continuity)
        m_continuity = std::make_unique<ContinuityService>(m_db);
    return *m_continuity;
}

ResearchLibraryService &WorkerServices::research() {
    if (!m_research)
        m_research = std::make_unique<ResearchLibraryService>(m_db, m_manuscriptId);
    return *m_research;
}

DocumentService &WorkerServices::documents() {
    if (!m_documents)
        m_documents = std::make_unique<DocumentService>(m_db, m_manuscriptId);
    return *m_documents;
}

ImageService &WorkerServices::images() {
    // No settings service: the caps a worker needs are read on the window's thread and handed in.
    if (!m_images)
        m_images = std::make_unique<ImageService>(m_db, nullptr);
    return *m_images;
}

} // namespace larkspan
