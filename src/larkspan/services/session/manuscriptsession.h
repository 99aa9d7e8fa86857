#pragma once

#include "services/store/nodetype.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace larkspan {

class AnnotationService;
class CorkboardService;
class DBHandler;
class DocumentService;
class EditService;
class EntityService;
class GrammarService;
class LanguageToolServerManager;
class ManuscriptService;
class NodeStatusService;
class OutlineModel;
class QueryService;
class ReportService;
class ResearchLibraryService;
class SettingsService;
class SpellCheckService;
class StructureService;
class WordTargetService;
class WritingSessionService;

// What a structure or board write asks of the views after the outline was read again.
struct StructureChange {
    // The node to show; without one the selection stays where it was (or
    // goes to the root when its node is gone).
    std::optional<NodeRef> select;
    // The editors keep what they hold and show (a citation rewrite under the
    // open node, a board edit): the node is not let go of and loaded again.
    bool keepEditors = false;
};

// The open book: one per manuscript the window opens, made when it becomes
// the window's and destroyed when it is left. It owns the services that
// belong to this one manuscript (each made for its id) and the outline, and
// it announces what changes in the book, so views listen instead of being
// told by whoever wrote.
//
// Roads out of the book (quit, closing the window or the manuscript,
// opening another, a sample, a restore) call close() while the file is
// still open: aboutToClose() is emitted once, every area writes what it
// holds, and the book's background work is cancelled and waited for.
class ManuscriptSession : public QObject {
    Q_OBJECT
public:
    // The window-wide services the book's own ones are made over.
    struct Context {
        DBHandler &db;
        ManuscriptService &manuscripts;
        SettingsService &settings;
        WritingSessionService &writingSessions;
        // Optional: a window may run without a grammar server.
        LanguageToolServerManager *grammarServer = nullptr;
        // The outline the session keeps in step with the book; the window
        // hands its one model, which its views and areas keep across books.
        // Without one the session makes its own.
        OutlineModel *outline = nullptr;
    };

    ManuscriptSession(Context context, const QString &manuscriptId, const QString &title, QObject *parent = nullptr);
    ~ManuscriptSession() override;
    ManuscriptSession(const ManuscriptSession &) = delete;
    ManuscriptSession &operator=(const ManuscriptSession &) = delete;

    const QString &manuscriptId() const { return m_manuscriptId; }
    const QString &title() const { return m_title; }
    NodeRef root() const { return {NodeType::MANUSCRIPT, m_manuscriptId}; }
    // The root was renamed.
    void setTitle(const QString &title);

    QueryService &query() const { return *m_query; }
    EditService &edit() const { return *m_edit; }
    StructureService &structure() const { return *m_structure; }
    NodeStatusService &nodeStatuses() const { return *m_nodeStatuses; }
    WordTargetService &wordTargets() const { return *m_wordTargets; }
    AnnotationService &annotations() const { return *m_annotations; }
    CorkboardService &corkboard() const { return *m_corkboard; }
    // The dictionary of the stored spelling language, made when first asked
    // for; nothing when no dictionary is installed for it.
    SpellCheckService *spelling();
    // Why spelling() gave nothing; empty when it gave a dictionary.
    QString spellingUnavailableReason() const { return m_spellingUnavailable; }
    // The stored spelling language changed: the next spelling() is made
    // for it (spellingChanged follows).
    void rebuildSpelling();
    // Made when first asked for, in the stored language. Kept shared: a
    // check on a worker holds it until it ends.
    GrammarService &grammar();
    std::shared_ptr<GrammarService> sharedGrammar();
    // The book's entities, and its report over them (made when first asked
    // for; it keeps what it computed until the file changes).
    EntityService &entities() const { return *m_entities; }
    ReportService &report();
    ResearchLibraryService &research() const { return *m_research; }
    DocumentService &documents() const { return *m_documents; }
    OutlineModel &outline() const;

    // The write road: whoever stored a node's content (the editor, the
    // resolved view, find and replace, either citation writer) reports it
    // here, and contentSaved follows.
    void announceContentSaved(const NodeRef &node, bool hasContent);
    // A stored title: its one row of the outline repaints, titleChanged follows.
    void announceTitleChanged(const NodeRef &node, const QString &title);
    // After a structure or board write: structureAboutToChange, the outline
    // read again (one reset), then structureChanged with `change`.
    void announceStructureChanged(const StructureChange &change);
    // The same for a writer that knows only the id of the node to show
    // (often one it just made): the change carries that node when the
    // outline read again has it.
    void announceStructureChanged(const QString &selectId = {}, bool keepEditors = false);
    // Reads the outline again from the file, announcing nothing (opening).
    void reloadOutline();

    // Background work of this book. The session starts `work` on a thread of
    // its own and keeps it; close() raises the flag it is handed and waits
    // for it to end. `work` must look at the flag between its steps and
    // touch nothing of the window.
    void startWork(std::function<void(const std::atomic_bool &cancelled)> work);
    // Work started elsewhere (a research job, a grammar check) registers how
    // it is cancelled and waited for; close() runs both. The ticket lets it
    // go once it ended on its own.
    using WorkTicket = quint64;
    WorkTicket addWork(std::function<void()> cancel, std::function<void()> join);
    void removeWork(WorkTicket ticket);
    // Pieces started here or registered that have not been let go of.
    int workCount() const;

    // Emits aboutToClose (once), then cancels and waits for the book's
    // background work. Safe to call more than once.
    void close();
    bool closing() const { return m_closed; }

signals:
    // A node's content was stored.
    void contentSaved(const larkspan::NodeRef &node, bool hasContent);
    // A structure or board write is about to be shown: the outline is read
    // again next. Views that show a node let go of it here (save it first).
    void structureAboutToChange(const larkspan::StructureChange &change);
    // The outline was read again after a structure or board write.
    void structureChanged(const larkspan::StructureChange &change);
    void titleChanged(const larkspan::NodeRef &node, const QString &title);
    // A status was stored (the outline repaints the row itself).
    void statusWritten(const larkspan::NodeRef &node, const QString &status);
    // The spelling dictionary was let go of; the next spelling() makes it anew.
    void spellingChanged();
    // The book is about to go, while its file is still open: write what is unsaved.
    void aboutToClose();

private:
    QString storedSpellingLanguage() const;
    void reloadAnnouncing(const StructureChange &change);
    void reapFinishedThreads();

    Context m;
    QString m_manuscriptId;
    QString m_title;
    std::unique_ptr<QueryService> m_query;
    std::unique_ptr<EditService> m_edit;
    std::unique_ptr<StructureService> m_structure;
    std::unique_ptr<NodeStatusService> m_nodeStatuses;
    std::unique_ptr<WordTargetService> m_wordTargets;
    std::unique_ptr<AnnotationService> m_annotations;
    std::unique_ptr<CorkboardService> m_corkboard;
    std::unique_ptr<SpellCheckService> m_spelling;
    bool m_spellingTried = false;
    QString m_spellingUnavailable;
    std::shared_ptr<GrammarService> m_grammar;
    std::unique_ptr<EntityService> m_entities;
    std::unique_ptr<ReportService> m_report;
    std::unique_ptr<ResearchLibraryService> m_research;
    std::unique_ptr<DocumentService> m_documents;
    std::unique_ptr<OutlineModel> m_ownOutline;
    // The window's model may go first when the window is torn down.
    QPointer<OutlineModel> m_outline;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic_bool> done;
    };
    std::shared_ptr<std::atomic_bool> m_cancelled;
    std::vector<Worker> m_workers;
    struct Registered {
        std::function<void()> cancel;
        std::function<void()> join;
    };
    std::map<WorkTicket, Registered> m_registered;
    WorkTicket m_nextTicket = 1;
    bool m_closed = false;
};

} // namespace larkspan

Q_DECLARE_METATYPE(larkspan::StructureChange)
