#pragma once

#include "gui/common/deferredpage.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/cslrepository.h"
#include "services/citations/cslstyles.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QTextEdit;
class QWidget;

class QStatusBar;

namespace larkspan {

class BibliographyService;
class CitationStyleMenu;
class CitationUsageService;
class CitationOccurrenceCommands;
class CitationsPanel;
class ContentView;
class DBHandler;
class EditService;
class TokenInserter;
class NodeSelection;
class OpenManuscript;
class QueryService;
class SettingsService;
class StructureService;
class UserPrompts;

// What the citation commands work with.
struct CitationContext {
    SettingsService &settings;
    StructureService &structure;
    NodeSelection &selection;
    // The status bar's Zotero indicator and where the probe asks.
    QLabel &zoteroStatusLabel;
    QString zoteroBaseUrl;
    // The window's citation commands: services, the editor and the panel.
    DBHandler *db = nullptr;
    BibliographyService *bibliography = nullptr;
    CitationUsageService *usage = nullptr;
    EditService *edit = nullptr;
    OpenManuscript *manuscript = nullptr;
    UserPrompts *prompts = nullptr;
    QWidget *dialogParent = nullptr;
    QTextEdit *contentEdit = nullptr;
    // The content editor's caret, where Insert Citation puts its token.
    TokenInserter *editor = nullptr;
    // Which view the content editor shows, and reloading the open node.
    ContentView *view = nullptr;
    // The occurrences' commands: the chips' spans and the Bibliography chapter.
    CitationOccurrenceCommands *occurrences = nullptr;
    QStatusBar *statusBar = nullptr;
    // Made when first shown; it is filled then, and after each change from then on.
    DeferredPage<CitationsPanel> *panel = nullptr;
    // Where Browse CSL Repository… lists and downloads styles.
    CslRepositoryEndpoints cslRepository{};
};

// Citations, bibliography sources, citation styles and the Zotero probe.
class CitationCommands : public QObject {
    Q_OBJECT
public:
    explicit CitationCommands(CitationContext context, QObject *parent = nullptr);
    ~CitationCommands() override;

    // Whether styles can be rendered through a CSL processor in this build.
    static bool cslProcessorAvailable() { return citeprocAvailable; }

    // The occurrences' and the panel's signals, and the manuscript's closing.
    void attach();
    // At the end of opening: the style ticks, the Bibliography chapter, the panel.
    void followManuscript();

    // The Citation Style submenu's rows live here once it is handed over.
    void setStyleMenu(QMenu *menu);
    CitationStyleMenu *styleMenu() const { return m_styleMenu; }

    // Rebuilds one token of the open node's stored markup; true when it changed.
    using TokenBuilder = std::function<std::optional<QString>(const ParsedCitation &, const QString &raw)>;
    bool rewriteCitationTokenAt(int citationIndex, const TokenBuilder &builder);

    // The chip menu for this position of the resolved view's viewport, or
    // null when no citation chip lies there.
    QMenu *buildChipMenu(const QPoint &viewportPos, QWidget *parent);

    // The style stored for the manuscript, "chicago" when empty or unreadable.
    QString currentStyle() const;

    // Asks the local Zotero whether it answers, then runs the import dialog
    // over `parent`; the number of entries stored.
    int importFromZotero(QWidget *parent, bool fromInsertDialog = false);

public slots:
    // The heading of the Bibliography chapter: empty follows the citation
    // style, otherwise "Bibliography" or "References".
    void setBibliographyLabel(const QString &label);
    // Starts one probe of the local Zotero on a worker thread, unless one is
    // still running; its answer arrives through zoteroStatusChecked.
    void checkZoteroStatusAsync();
    void onZoteroStatusChecked(bool running);

    void openInsertCitation();
    void editCitationsManage();
    void openInsertCitationForSource(const QString &key);
    void addCitationSourceManually();
    void addCitationSourceViaZotero();
    void editCitationOccurrence(const larkspan::NodeRef &node, int occurrenceIndex);
    void editCitationSource(const QString &key);
    void changeCitationType(int citationIndex, const QString &kind, const QString &nameFormat, bool forceEtal);
    void convertCitationToText(int citationIndex);
    void removeCitation(int citationIndex);
    void refreshCitationsPanel();

    // The style commands (the Citation Style submenu and the chip menu).
    void rebuildCitationStyleMenu();
    void syncCitationStyleMenu();
    // The open generated page shown again after a style change.
    void reloadGeneratedPage();
    void setCitationStyle(const QString &style);
    void changeCitationStyle(const QString &style);
    void loadCustomCslFile();
    void openCslRepositoryBrowser();
    void manageInstalledCslStyles();

public:
    bool zoteroAvailable() const { return m_zoteroAvailable; }
    bool zoteroCheckInProgress() const { return m_zoteroCheckInProgress; }

signals:
    void zoteroStatusChecked(bool running);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inResolvedView() const;
    void runInsertCitationDialog(const std::optional<QString> &preselectKey);
    bool editorIsReadOnly() const;
    std::optional<QString> storedContent(const NodeRef &node) const;
    bool writeContent(const NodeRef &node, const QString &content, const QString &failureTitle);
    std::optional<int> citationIndexAt(const QPoint &viewportPos) const;
    void afterCitationChange();
    void buildCitationTypeSubMenu(QMenu *menu, const OrderedJson &record, const QString &styleId,
                                  const ParsedCitation &parsed, int citationIndex);
    EntriesByKey entriesOrEmpty() const;

    CitationContext m;
    CitationStyleMenu *m_styleMenu = nullptr;
    bool m_zoteroCheckInProgress = false;
    bool m_zoteroAvailable = false;
    bool m_convertWarningOff = false;
};

} // namespace larkspan
