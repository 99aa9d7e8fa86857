/*
 * Holds one open manuscript together: it owns the services that work on that manuscript, passes
 * their changes on as signals and keeps track of work running in the background. Most services are
 * built with the session, while spelling, grammar and the report wait until they are first asked
 * for. Structure changes travel as a pair of signals around a reload of the outline, so that
 * listeners can let go of nodes before and look them up again after. Background work is either a
 * thread started here or work registered with its own cancel and join functions. Closing cancels
 * and waits for both kinds, and the destructor closes too.
 */
#include "services/session/manuscriptsession.h"

#include "services/analysis/grammarservice.h"
#include "services/analysis/reportservice.h"
#include "services/entities/entityservice.h"
#include "services/planning/corkboardservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchlibraryservice.h"
#include "services/spelling/spellcheckservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"

#include <algorithm>
#include <utility>

namespace larkspan {

namespace {

const QString DEFAULT_LANGUAGE = QStringLiteral("en_GB");

} // namespace

// Members are built in the order the class declares them, and m_wordTargets is handed *m_query, so
// m_query has to stay declared before it.
ManuscriptSession::ManuscriptSession(Context context, const QString &manuscriptId, const QString &title,
                                     QObject *parent)
    : QObject(parent), m(context), m_manuscriptId(manuscriptId), m_title(title),
      m_query(std::make_unique<QueryService>(m.db, manuscriptId, &m.settings)),
      m_edit(std::make_unique<EditService>(m.db, manuscriptId)),
      m_structure(std::make_unique<StructureService>(m.db, manuscriptId)),
      m_nodeStatuses(std::make_unique<NodeStatusService>(m.db, m.settings, manuscriptId)),
      m_wordTargets(std::make_unique<WordTargetService>(m.db, *m_query, m.settings, m.writingSessions, manuscriptId)),
      m_annotations(std::make_unique<AnnotationService>(m.db, manuscriptId)),
      m_corkboard(std::make_unique<CorkboardService>(m.db, manuscriptId)),
      m_entities(std::make_unique<EntityService>(m.db)),
      m_research(std::make_unique<ResearchLibraryService>(m.db, manuscriptId)),
      m_documents(std::make_unique<DocumentService>(m.db, manuscriptId)),
      m_cancelled(std::make_shared<std::atomic_bool>(false)) {
    // Qt has to know these types at run time to carry them through queued connections.
    qRegisterMetaType<StructureChange>();
    qRegisterMetaType<NodeRef>();
    // An outline given in the context is used but not owned. m_ownOutline then stays null, which
    // is how the destructor tells a shared model from its own.
    if (m.outline) {
        m_outline = m.outline;
    } else {
        m_ownOutline = std::make_unique<OutlineModel>();
        m_outline = m_ownOutline.get();
    }
    // A status written anywhere repaints its one row of the outline.
    connect(m_nodeStatuses.get(), &NodeStatusService::statusWritten, m_outline, &OutlineModel::setNodeStatus);
    connect(m_nodeStatuses.get(), &NodeStatusService::statusWritten, this, &ManuscriptSession::statusWritten);
}

// Closing comes first because the workers have to be joined while the services still exist;
// destroying a std::thread that is still joinable would end the program.
ManuscriptSession::~ManuscriptSession() {
    close();
    // A shared model outlives the book, empty; the next book fills it again.
    if (m_outline && !m_ownOutline)
        m_outline->clear();
}

OutlineModel &ManuscriptSession::outline() const { return *m_outline; }

void ManuscriptSession::setTitle(const QString &title) { m_title = title; }

// A value that is not a string, an empty string and a failed read all end in DEFAULT_LANGUAGE, so
// callers always get a language.
QString ManuscriptSession::storedSpellingLanguage() const {
    try {
        const OrderedJson stored = m.settings.get(QStringLiteral("spell_check_language"));
        if (stored.is_string() && !stored.get<std::string>().empty())
            return QString::fromStdString(stored.get<std::string>());
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable language falls back to British English");
    }
    return DEFAULT_LANGUAGE;
}

// Null when no checker is available for the language. The attempt is remembered even when it
// fails, so later calls return null without building a service again, until rebuildSpelling()
// clears the flag.
SpellCheckService *ManuscriptSession::spelling() {
    if (!m_spellingTried) {
        m_spellingTried = true;
        auto service = std::make_unique<SpellCheckService>(m.db, m_manuscriptId, storedSpellingLanguage());
        if (service->available()) {
            m_spelling = std::move(service);
            m_spellingUnavailable.clear();
        } else {
            m_spellingUnavailable = service->unavailableReason();
        }
    }
    return m_spelling.get();
}

// Destroys the current checker, so a pointer taken from spelling() earlier must not be used
// afterwards. The next call to spelling() reads the stored language afresh.
void ManuscriptSession::rebuildSpelling() {
    m_spelling.reset();
    m_spellingTried = false;
    m_spellingUnavailable.clear();
    // A grammar service made for the old language checks in it until asked again.
    m_grammar.reset();
    emit spellingChanged();
}

// Shared ownership lets a caller keep its service alive after rebuildSpelling() has dropped the
// session's own reference; the next call then makes a new one.
std::shared_ptr<GrammarService> ManuscriptSession::sharedGrammar() {
    if (!m_grammar)
        m_grammar = std::make_shared<GrammarService>(m.db, m_manuscriptId, storedSpellingLanguage(), &m.settings,
                                                     m.grammarServer);
    return m_grammar;
}

GrammarService &ManuscriptSession::grammar() { return *sharedGrammar(); }

ReportService &ManuscriptSession::report() {
    if (!m_report)
        m_report = std::make_unique<ReportService>(m.db, m_manuscriptId, *m_entities);
    return *m_report;
}

void ManuscriptSession::announceContentSaved(const NodeRef &node, bool hasContent) {
    emit contentSaved(node, hasContent);
}

// The title of the root is also kept in m_title, because reloadOutline() passes that on to the
// model. The model is updated before the signal, so listeners already find the new title there.
void ManuscriptSession::announceTitleChanged(const NodeRef &node, const QString &title) {
    if (node == root())
        m_title = title;
    if (m_outline)
        m_outline->setNodeTitle(node, title);
    emit titleChanged(node, title);
}

void ManuscriptSession::reloadOutline() {
    if (m_outline)
        m_outline->reload(m.manuscripts, m_nodeStatuses.get(), m_manuscriptId, m_title);
}

void ManuscriptSession::announceStructureChanged(const StructureChange &change) {
    emit structureAboutToChange(change);
    reloadAnnouncing(change);
    emit structureChanged(change);
}

// The id is looked up only after the reload, since a node just created is not in the model before
// it. The first signal therefore goes out without a selection.
void ManuscriptSession::announceStructureChanged(const QString &selectId, bool keepEditors) {
    StructureChange change{.keepEditors = keepEditors};
    emit structureAboutToChange(change);
    reloadAnnouncing(change);
    if (!selectId.isEmpty() && m_outline)
        change.select = m_outline->findNode(selectId);
    emit structureChanged(change);
}

void ManuscriptSession::reloadAnnouncing(const StructureChange &change) {
    try {
        reloadOutline();
    } catch (...) {
        // The listeners that let go of their node before the reload hear
        // the end of it either way; the failure goes on to the writer.
        emit structureChanged(change);
        // Rethrowing skips the caller's own structureChanged, so each announcement still ends with
        // exactly one.
        throw;
    }
}

// The join belongs in the predicate, which remove_if applies once to each worker: a thread must be
// joined before its object is overwritten or erased. It hardly waits, as `done` is set in the
// thread's last step.
void ManuscriptSession::reapFinishedThreads() {
    auto finished = std::remove_if(m_workers.begin(), m_workers.end(), [](Worker &worker) {
        if (!worker.done->load())
            return false;
        worker.thread.join();
        return true;
    });
    m_workers.erase(finished, m_workers.end());
}

// The thread holds its own references to both flags. The work has to look at `cancelled` itself,
// or close() waits until it has run to its end.
void ManuscriptSession::startWork(std::function<void(const std::atomic_bool &cancelled)> work) {
    reapFinishedThreads();
    auto done = std::make_shared<std::atomic_bool>(false);
    std::thread thread([work = std::move(work), cancelled = m_cancelled, done] {
        try {
            work(*cancelled);
        } catch (const std::exception &error) {
            logError(QStringLiteral("background work of the manuscript failed"), error);
        }
        done->store(true);
    });
    m_workers.push_back({std::move(thread), std::move(done)});
}

// Registers work that runs elsewhere. Either function may be empty; close() skips those.
ManuscriptSession::WorkTicket ManuscriptSession::addWork(std::function<void()> cancel, std::function<void()> join) {
    const WorkTicket ticket = m_nextTicket++;
    m_registered.emplace(ticket, Registered{std::move(cancel), std::move(join)});
    return ticket;
}

// Only forgets the entry, calling neither cancel nor join. An unknown ticket does nothing.
void ManuscriptSession::removeWork(WorkTicket ticket) { m_registered.erase(ticket); }

// Finished threads not yet reaped are left out: three workers with one done and two registered
// entries give 4.
int ManuscriptSession::workCount() const {
    const auto running = std::count_if(m_workers.begin(), m_workers.end(),
                                       [](const Worker &worker) { return !worker.done->load(); });
    return static_cast<int>(running + m_registered.size());
}

void ManuscriptSession::close() {
    if (m_closed)
        return;
    // Set before the signal, so a listener that calls close() again returns at once.
    m_closed = true;
    emit aboutToClose();
    // Everything is asked to stop first, so the waits overlap.
    m_cancelled->store(true);
    // Taken out of the member first, so a callback that calls removeWork() cannot erase an entry
    // from the map being walked.
    std::map<WorkTicket, Registered> registered = std::exchange(m_registered, {});
    for (auto &[ticket, work] : registered)
        if (work.cancel)
            work.cancel();
    // With everything already cancelled, waits of two and three seconds take about three together,
    // not five.
    for (auto &[ticket, work] : registered)
        if (work.join)
            work.join();
    for (Worker &worker : m_workers)
        worker.thread.join();
    m_workers.clear();
}

} // namespace larkspan
