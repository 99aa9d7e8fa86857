#pragma once

#include "services/analysis/healthreport.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QWidget;

namespace larkspan {

class DBHandler;
class EntityService;
class LanguageToolServerManager;
class NodeReferenceService;
class NodeSelection;
class OpenManuscript;
class ContinuityService;
class ManuscriptHealthService;
class ManuscriptService;
class NodeReferenceService;
class OutlineModel;
class QueryService;
class ReportDialog;
class ReportService;
class RevisionRoundService;
class SettingsService;
class StyleCheckService;
class UserPrompts;
class WritingSessionService;

// What the analysis commands work with.
struct AnalysisContext {
    SettingsService &settings;
    // None in a window built without one (tests, tools).
    LanguageToolServerManager *grammarServerManager = nullptr;
    QCheckBox &grammarCheckBox;
    QCheckBox &spellCheckBox;
    OpenManuscript &manuscript;
};

// What the manuscript report works with; the window fills it by name.
struct ManuscriptReportContext {
    DBHandler &db;
    // The open book's session gives the report (over its entities), its
    // spelling, notes and grammar.
    OpenManuscript &manuscript;
    // Where a jump from the report goes: the node becomes the window's node.
    NodeSelection &selection;
    UserPrompts &prompts;
    QWidget &window;
    // Reports > Manuscript Report...
    QAction &reportAction;
    // The window's style check (its last findings reach the report and the
    // coach once a check ran) and revision rounds.
    StyleCheckService &styleCheck;
    RevisionRoundService &revisionRounds;
    // Opens the entity's manager with the entity selected.
    std::function<void(const QString &entityId)> jumpToEntity;
    // The Spelling tab's jump to the first occurrence of a word.
    std::function<void(const QString &nodeId, const QString &word)> navigateToSpellingWord;
    // What the writing coach and the report's later tabs read; a window
    // without them offers neither those cards nor those tabs.
    QueryService *query = nullptr;
    WritingSessionService *writingSessions = nullptr;
    NodeReferenceService *references = nullptr;
    // The Grammar tab's jump to a match.
    std::function<void(const QString &nodeId, const QString &matchText, int offset, int length, const QString &paraKey)>
        navigateToGrammarMatch;
};

// What the integrity checks (continuity, the reference audit, project
// health) work with; the window fills it by name.
struct IntegrityCheckContext {
    // The open file's path and what its last opening found.
    ManuscriptService &manuscripts;
    NodeReferenceService &references;
    // The window's continuity check and project health.
    ContinuityService &continuity;
    ManuscriptHealthService &health;
    // Where a "Go to" of the continuity check goes: the outline finds the
    // node, the selection goes there.
    OutlineModel &outline;
    NodeSelection &selection;
    UserPrompts &prompts;
    QWidget &window;
    // Whether the window's Zotero probe found the desktop application.
    std::function<bool()> zoteroAvailable;
};

// The report window and the checks: writing coach, style, continuity,
// references, project health; the grammar server's indicator.
class AnalysisCommands : public QObject {
    Q_OBJECT
public:
    explicit AnalysisCommands(AnalysisContext context, QObject *parent = nullptr);
    ~AnalysisCommands() override;

    // Connects the report's menu entry and follows the open manuscript.
    void attachManuscriptReport(ManuscriptReportContext context);
    // Connects Writing Tools > Writing Coach... and Style Check…
    void attachWritingTools(QAction &writingCoachAction, QAction &styleCheckAction);
    // The open report window, or none.
    ReportDialog *reportDialog() const;
    // The style check kept since the first one ran, or none.
    StyleCheckService *styleCheckService() const { return m_styleCheckService; }

    // Connects nothing itself: the menus connect to the three commands below.
    void attachIntegrityChecks(IntegrityCheckContext context);
    // The service of the first continuity check, kept for later ones; none before.
    ContinuityService *continuityService() const { return m_continuityService; }
    // The tools the health report describes, looked at now.
    QList<HealthExternalTool> healthExternalTools();

    // Whether the last look found a LanguageTool server to talk to.

    // Until inline grammar checking is built, its box says so instead of doing nothing.

public slots:
    // Opens the report window, or raises the open one; then shows the tab
    // of this label when one is named.
    void showManuscriptReport();
    void showManuscriptReportOnTab(const QString &tabLabel);
    void selectReportTab(const QString &tabLabel);
    // The style check over the open manuscript, and the writing coach.
    void openStyleCheck();
    void openWritingCoach();
    // A leaf asked for by the style check: it becomes the window's node.
    void onStyleCheckNavigate(const larkspan::NodeRef &node);

    // Writing Tools > Continuity Check…, Writing Tools > Audit Node
    // References…, Tools > Project Health…; each modal.
    void openContinuityCheck();
    void openReferenceAudit();
    void openProjectHealth();

signals:
    // The report window closed: words may have joined the dictionary there,
    // so the editor's spelling marks are due again.
    void manuscriptReportClosed();

public slots:
    // Whether a LanguageTool address is known (set by the author, or a
    // server this program started); sets the indicator and the Grammar box.

private:
    void showWindowAfterJump();
    void jumpToNodeFromReport(const QString &nodeId);
    void closeManuscriptReport();
    QSet<QString> entityKeywords(const QString &manuscriptId);

    AnalysisContext m;
    std::unique_ptr<ManuscriptReportContext> m_report;
    // The open book's report while its window is shown.
    ReportService *m_reportService = nullptr;
    QPointer<ReportDialog> m_reportDialog;
    std::unique_ptr<IntegrityCheckContext> m_integrity;
    // The window's services once a check ran; none before.
    ContinuityService *m_continuityService = nullptr;
    StyleCheckService *m_styleCheckService = nullptr;
};

} // namespace larkspan
