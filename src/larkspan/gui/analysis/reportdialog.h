#pragma once

#include "services/analysis/insightcard.h"
#include "services/analysis/reportrecords.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QAbstractItemView;

namespace larkspan {

class AnnotationReport;
class AnnotationService;
class DBHandler;
class ReportService;
class RevisionRoundService;
class SettingsService;
class SpellCheckService;
class GrammarService;
class ManuscriptSession;
class StyleCheckService;
struct GrammarReportState;
class UserPrompts;
class WritingSessionService;
struct AnnotationRecord;
struct RoundComparison;

// What the report window works with. Callbacks left empty are not offered.
struct ReportDialogContext {
    ReportService &reportService;
    UserPrompts &prompts;
    QString manuscriptTitle;
    std::function<void(const QString &entityId)> onJumpToEntity;
    std::function<void(const QString &nodeId)> onJumpToNode;
    // The Spelling tab's, which is offered only with an available spelling service.
    SpellCheckService *spellCheck = nullptr;
    // The store the Spelling tab and the notes' tabs read.
    DBHandler *db = nullptr;
    std::function<void(const QString &nodeId, const QString &word)> onNavigateToWord;
    WritingSessionService *writingSessionService = nullptr;
    SettingsService *settingsService = nullptr;
    QString manuscriptId;
    StyleCheckService *styleCheckService = nullptr;
    AnnotationService *annotationService = nullptr;
    RevisionRoundService *revisionRoundService = nullptr;
    // The Grammar tab's, which is offered whenever a grammar service is given.
    std::shared_ptr<GrammarService> grammarService;
    std::function<void(const QString &nodeId, const QString &matchText, int offset, int length, const QString &paraKey)>
        onNavigateToGrammarMatch;
    // The book the report reads: its reads and scans still running when it
    // closes are cancelled and waited for.
    ManuscriptSession *session = nullptr;
    QWidget *parent = nullptr;
};

// The manuscript report: one top-level window of tabs over the report
// service, for the whole book or one chapter, scene or section. Every tab is
// built afresh from the service whenever the window becomes active or the
// scope changes; a build that fails leaves the tabs as they were.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportDialog(ReportDialogContext context);
    ~ReportDialog() override;

    // Brings the tab of this label (ampersands, case and outer blanks aside) to the front.
    bool showTab(const QString &label);
    // The label of the tab that shows a part of the report.
    static QString tabLabel(ReportSection section);
    bool showSection(ReportSection section) { return showTab(tabLabel(section)); }

    // The file-name stem of exports from a window title.
    static QString safeManuscriptStem(const QString &windowTitle);

    // How many times the tabs were built.
    int rebuildCount() const { return m_rebuildCount; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadScopeCombo(const QList<ScopeTreeEntry> &entries);
    void showScope(const std::optional<QString> &scope);
    void onScopeChosen(int index);
public:
    // Reads what the pages show away from the window, which keeps painting
    // and taking input (a progress line with Cancel), then builds them.
    // Raises what the read raised; a cancelled read changes nothing.
    void rebuildTabsOrThrow();

private:
    // False when the pages could not be built; the old ones stay and the
    // author is told.
    bool rebuildTabs();
    void rebuildOnActivation();
    // Runs work of the window over the service; a failure is logged and
    // told, and gives false.
    bool guarded(const std::function<void()> &work);
    void saveColumnWidths();
    void restoreColumnWidths();
    void scaleAllTablesProportionally();
    static QList<QAbstractItemView *> resizableViews(QWidget *page);

    struct CsvExport {
        QString reportType;
        QString suffix;
        QString title;
        ReportExportOptions options;
    };
    void exportReportCsvWithDialog(const CsvExport &csv);
    QWidget *exportRow(const CsvExport &csv);
    QTreeWidget *occurrenceList(int firstColumnWidth);
    void populateOccurrenceDetail(QTreeWidget *list, const QList<Occurrence> &occurrences);

    // Tabs 1 to 6, from what was read for them (away from the window).
    QWidget *buildStatisticsTab(const ReadingLevel &level);
    QWidget *buildEntityUsageTab(const std::optional<QString> &scope, const QList<EntityUsageSection> &sections);
    QWidget *buildSentenceBreakdownTab(const SentenceBreakdown &report);
    QWidget *buildRepeatedPhrasesTab(const std::optional<QString> &scope, const RepeatedPhrases &firstPhrases);
    QWidget *buildDataQualityTab(const CompletenessReport &report);
    QWidget *buildConflictingKeywordsTab(const KeywordConflicts &plain, const NormalisedKeywordConflicts &normalised,
                                         const KeywordShadows &shadows);

    // Tabs 9 to 12 with their labels, each present when its service was given.
    QList<std::pair<QWidget *, QString>> progressTabs();
    QWidget *buildStyleAnalysisTab();
    QWidget *buildWritingSessionsTab();
    QWidget *buildAnnotationsTab();
    QWidget *buildRevisionProgressTab();
    void refreshWritingSessionsTab(int index);
    void exportAnnotationsCsvData(const AnnotationReport &report);
    void exportRevisionProgressCsv();
    void resolveAllAnnotations(const QList<AnnotationRecord> &notes);

    ReportDialogContext m;
    std::optional<QString> m_scope;
    QComboBox *m_scopeCombo = nullptr;
    QTabWidget *m_tabs = nullptr;
    QHash<QString, QList<QList<int>>> m_columnWidths;
    bool m_rebuilding = false;
    bool m_rebuildQueued = false;
    // A rebuild asked for while one was under way: made when it ends.
    bool m_rebuildAgain = false;
    // The line shown while the pages are read, with its Cancel button.
    QWidget *m_progress = nullptr;
    std::shared_ptr<std::atomic_bool> m_buildCancel;
    bool m_scalingQueued = false;
    int m_rebuildCount = 0;
    int m_writingSessionsIndex = -1;
    // The last comparison of the Revision Progress page that loaded, for its CSV.
    std::shared_ptr<RoundComparison> m_lastComparison;
    // The Grammar tab's suppressions and last findings, kept across rebuilds.
    std::shared_ptr<GrammarReportState> m_grammarState;
};

} // namespace larkspan
