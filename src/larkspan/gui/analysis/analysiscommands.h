#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QWidget;

namespace larkspan {

class DBHandler;
class EntityService;
class GrammarService;
class LanguageToolServerManager;
class NodeSelection;
class OpenManuscript;
class ReportDialog;
class ReportService;
class SettingsService;
class SpellCheckService;
class UserPrompts;

// What the analysis commands work with.
struct AnalysisContext {
    SettingsService &settings;
    // None in a window built without one (tests, tools).
    LanguageToolServerManager *grammarServerManager = nullptr;
    QLabel &languageToolStatusLabel;
    QCheckBox &grammarCheckBox;
    QCheckBox &spellCheckBox;
    OpenManuscript &manuscript;
};

// What the manuscript report works with; the window fills it by name.
struct ManuscriptReportContext {
    DBHandler &db;
    EntityService &entities;
    OpenManuscript &manuscript;
    // Where a jump from the report goes: the node becomes the window's node.
    NodeSelection &selection;
    UserPrompts &prompts;
    QWidget &window;
    // Reports > Manuscript Report...
    QAction &reportAction;
    // Opens the entity's manager with the entity selected.
    std::function<void(const QString &entityId)> jumpToEntity;
    // The open manuscript's spelling service, null without a dictionary.
    std::function<SpellCheckService *()> spellCheck;
    // The Spelling tab's jump to the first occurrence of a word.
    std::function<void(const QString &nodeId, const QString &word)> navigateToSpellingWord;
    // The open manuscript's grammar service (made when none exists yet) and the Grammar tab's jump to a match.
    std::function<std::shared_ptr<GrammarService>()> grammarService;
    std::function<void(const QString &nodeId, const QString &matchText, int offset, int length, const QString &paraKey)>
        navigateToGrammarMatch;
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
    // The open report window, or none.
    ReportDialog *reportDialog() const;

    // Whether the last look found a LanguageTool server to talk to.
    bool grammarAvailable() const { return m_grammarAvailable; }

    // Until inline grammar checking is built, its box says so instead of doing nothing.

public slots:
    // Opens the report window, or raises the open one; then shows the tab
    // of this label when one is named.
    void showManuscriptReport();
    void showManuscriptReportOnTab(const QString &tabLabel);
    void selectReportTab(const QString &tabLabel);

signals:
    // The report window closed: words may have joined the dictionary there,
    // so the editor's spelling marks are due again.
    void manuscriptReportClosed();

public slots:
    // Whether a LanguageTool address is known (set by the author, or a
    // server this program started); sets the indicator and the Grammar box.
    void refreshGrammarAvailability();

public:
    // The grammar area's own look for LanguageTool (the indicator and the Grammar box).
    std::function<void()> grammarAvailabilityHook;

private:
    void jumpToNodeFromReport(const QString &nodeId);
    void closeManuscriptReport();

    AnalysisContext m;
    bool m_grammarAvailable = false;
    std::unique_ptr<ManuscriptReportContext> m_report;
    std::unique_ptr<ReportService> m_reportService;
    QPointer<ReportDialog> m_reportDialog;
};

} // namespace larkspan
