#pragma once

#include "services/spelling/spellcheckservice.h"

#include <QString>
#include <memory>

namespace larkspan {

class ContinuityService;
class DBHandler;
class DocumentService;
class EntityService;
class ImageService;
class ReportService;
class ResearchLibraryService;
class SpellReportService;
class StyleCheckService;

// The services a worker thread reads or writes the open book through, over
// a connection of its own to the book's file. A connection belongs to the
// thread that opened it, so work away from the window's thread never
// borrows the session's services (nor the window's): it makes these here,
// on its own thread, each when first asked for, and drops them when it ends.
class WorkerServices {
public:
    // `own` is the worker's handler; `manuscriptId` the book it works on.
    WorkerServices(DBHandler &own, const QString &manuscriptId);
    ~WorkerServices();
    WorkerServices(const WorkerServices &) = delete;
    WorkerServices &operator=(const WorkerServices &) = delete;

    ReportService &report();
    // A spelling report checking with a copy of the window's word lists.
    SpellReportService &spellReport(const SpellCheckService::Lists &lists);
    StyleCheckService &styleCheck();
    ContinuityService &continuity();
    ResearchLibraryService &research();
    DocumentService &documents();
    ImageService &images();

private:
    DBHandler &m_db;
    QString m_manuscriptId;
    std::unique_ptr<EntityService> m_entities;
    std::unique_ptr<ReportService> m_report;
    std::unique_ptr<SpellCheckService> m_checker;
    std::unique_ptr<SpellReportService> m_spellReport;
    std::unique_ptr<StyleCheckService> m_styleCheck;
    std::unique_ptr<ContinuityService> m_continuity;
    std::unique_ptr<ResearchLibraryService> m_research;
    std::unique_ptr<DocumentService> m_documents;
    std::unique_ptr<ImageService> m_images;
};

} // namespace larkspan
