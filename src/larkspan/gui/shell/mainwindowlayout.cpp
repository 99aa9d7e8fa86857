// MainWindow's panels and status bar: the three columns, the pages made on
// first need, and the bar's boxes and labels.
#include "gui/shell/mainwindow.h"

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/app/crashservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "gui/editor/inlineimagecommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/nodebackground.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/indexservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/timelineservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "utils/version.h"
#include "gui/analysis/analysiscommands.h"
#include "gui/shell/applicationcommands.h"
#include "gui/common/clickablelabel.h"
#include "gui/common/framecolours.h"
#include "gui/common/themeservice.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/bottomleftslot.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/navigationcommands.h"
#include "gui/shell/rightpanelstack.h"
#include "gui/common/userprompts.h"
#include "gui/shell/viewcommands.h"
#include "gui/common/windowconstants.h"
#include "gui/citations/citationcommands.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/citationoccurrencecommands.h"
#include "gui/compile/compilecommands.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/spanannotationanchors.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/editoreventfilter.h"
#include "gui/editor/spanannotationcommands.h"
#include "gui/editor/strandedchips.h"
#include "gui/editor/typewriterscroller.h"
#include "gui/editor/indexhitpreparation.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/findreplacecommands.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/entities/entitycommands.h"
#include "gui/entities/entitypanel.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/statussubmenu.h"
#include "gui/outline/outlinearea.h"
#include "gui/planning/collectioncommands.h"
#include "gui/planning/collectionspanel.h"
#include "gui/planning/corkboardcommands.h"
#include "gui/planning/corkboardview.h"
#include "gui/planning/planningcommands.h"
#include "gui/planning/annotationcommands.h"
#include "gui/planning/annotationspanel.h"
#include "gui/planning/builtintokencommands.h"
#include "gui/planning/builtintokenspanel.h"
#include "gui/planning/dailygoalcommands.h"
#include "gui/planning/timelinecommands.h"
#include "gui/planning/timelineentrypanel.h"
#include "gui/planning/timelinepanel.h"
#include "gui/research/researchcommands.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchtreepanel.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/settings/samplecommands.h"
#include "gui/settings/settingscommands.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <type_traits>

namespace larkspan {

void MainWindow::buildLayout() {
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *centralBox = new QVBoxLayout(central);
    centralBox->setContentsMargins(0, 0, 0, 0);
    centralBox->setSpacing(0);
    setCentralWidget(central);

    auto *row = new QWidget(central);
    row->setObjectName(QStringLiteral("contentRow"));
    auto *rowBox = new QHBoxLayout(row);
    centralBox->addWidget(row, 1);

    // Each panel is made with its final parent: while the application's
    // style sheet is in force, giving a finished panel a parent restyles its
    // whole subtree once more.
    m_leftSplitter = new QSplitter(Qt::Vertical, row);
    m_leftSplitter->setObjectName(QStringLiteral("leftSplitter"));
    m_leftSplitter->addWidget(buildTreePanel());
    m_indexPanel = new IndexPanel(*m_services.index, m_leftSplitter);
    m_indexPanel->setRefreshDelay(m_options.indexRefreshMs);
    m_leftSplitter->addWidget(m_indexPanel);
    m_collectionsPanel = new CollectionsPanel(nullptr, m_prompts, m_leftSplitter);
    m_collectionsPanel->setObjectName(QStringLiteral("collectionsPanel"));
    m_leftSplitter->addWidget(m_collectionsPanel);
    // An explicit hide outlasts the showing of the parent, so the panel stays out of sight when
    // the window first appears, until something shows it.
    m_collectionsPanel->hide();
    m_researchTreePanel = new ResearchTreePanel(m_prompts, nullptr, m_leftSplitter);
    m_leftSplitter->addWidget(m_researchTreePanel);
    m_researchTreePanel->hide();
    // One entry for each widget in the order added: outline, index, collections, research tree.
    // The splitter treats the numbers as proportions of the height it really has, not as fixed
    // pixels. A fifth panel would need its own entry here and a higher bound in the loop below,
    // since four widgets have their movable boundaries at handles 1 to 3.
    m_leftSplitter->setSizes({300, 80, 200, 0});
    // Only the window moves these boundaries (the bottom-left slot rules).
    for (int handle = 1; handle <= 3; ++handle)
        m_leftSplitter->handle(handle)->setEnabled(false);

    m_middleWidget = new QWidget(row);
    m_middleWidget->setObjectName(QStringLiteral("middleWidget"));
    auto *middleBox = new QVBoxLayout(m_middleWidget);
    middleBox->setContentsMargins(0, 0, 0, 0);
    middleBox->setSpacing(0);
    // This call sets m_contentEdit, which the entity panel below dereferences, so the middle
    // column has to be started before the right one.
    middleBox->addWidget(buildEditorPanel());
    m_researchDetailView = new ResearchDetailView(nullptr, m_prompts, this);
    m_researchDetailView->setObjectName(QStringLiteral("researchDetailView"));

    m_rightStack = new QStackedWidget(row);
    m_rightStack->setObjectName(QStringLiteral("rightStack"));
    m_rightStack->addWidget(buildDescriptionPage());
    m_entityPanel = new EntityPanel(EntityPanelContext{.db = dbHandler(),
                                                    .entities = *m_services.entities,
                                                    .settings = *m_services.settings,
                                                    .manuscript = *m_manuscript,
                                                    .selection = *m_selection,
                                                    .contentEdit = *m_contentEdit,
                                                    .highlightColours = m_entityContentHighlightColors,
                                                    .highlightEnabled = m_entityContentHighlightEnabled},
                                    m_rightStack);
    // Both members point at the same object: one keeps the panel's own type, the other serves code
    // that needs only a plain widget.
    m_entityPanelWidget = m_entityPanel;
    m_rightStack->addWidget(m_entityPanelWidget);
    // The description and entity pages must already be in the stack, because the first deferred
    // page takes the next free index.
    deferHiddenPages(*middleBox);
    // The handler that makes pages is already connected at this point, but the description page
    // was built directly and has no entry in m_deferredRightPages, so selecting it makes nothing.
    m_rightStack->setCurrentIndex(PANEL_DESC);

    // The stretch factors share the width 1:3:1. With 1000 pixels to divide, the columns get about
    // 200, 600 and 200, unless a panel's minimum size demands more.
    rowBox->addWidget(m_leftSplitter, 1);
    rowBox->addWidget(m_middleWidget, 3);
    rowBox->addWidget(m_rightStack, 1);
}

void MainWindow::deferHiddenPages(QBoxLayout &middleBox) {
    // The centre's other views stand hidden in their places; each is made
    // the first time the View menu, F6 or a restored session shows it.
    auto middleView = [this, &middleBox](const QString &name, auto make) {
        using View = std::remove_pointer_t<decltype(make())>;
        auto *standIn = new QWidget(m_middleWidget);
        middleBox.addWidget(standIn);
        standIn->hide();
        auto *page = new DeferredPage<View>(this);
        page->setMaker([this, standIn, name, make]() -> QWidget * {
            View *view = make();
            view->setObjectName(name);
            // Making a view does not show it. It goes into the layout hidden, and whoever asked
            // for it decides when it replaces the visible one.
            view->hide();
            delete m_middleWidget->layout()->replaceWidget(standIn, view);
            standIn->deleteLater();
            return view;
        });
        return page;
    };
    m_corkboard = middleView(QStringLiteral("corkboard"),
                             [this] {
                                 auto *board = new CorkboardView(m_prompts, m_middleWidget);
                                 // The same count as the status bar's.
                                 board->setWordCounter([this](const NodeRef &node) -> qsizetype {
                                     // The service is looked up on every call, not when the board
                                     // is made, and a missing query service gives a count of 0.
                                     return m_services.query ? m_services.query->getWordCount(node) : 0;
                                 });
                                 return board;
                             });
    // The type comes from what the lambda returns: a TimelinePanel pointer makes View a
    // TimelinePanel, so the result fits the DeferredPage<TimelinePanel> member.
    m_timelinePanel = middleView(QStringLiteral("timelinePanel"), [this] { return new TimelinePanel(m_middleWidget); });
    middleBox.addWidget(m_researchDetailView);
    m_researchDetailView->hide();

    // The right-hand pages keep their stack indices: a stand-in holds each
    // place until the stack first switches to it, and the page then takes
    // the stand-in's index.
    m_deferredRightPages = QList<DeferredWidget *>(PANEL_COUNT, nullptr);
    // Registers one page under its stack index. Entries of m_deferredRightPages that no call fills
    // stay null, which the switch handler reads as nothing to make.
    auto rightPage = [this](int index, const QString &name, auto make) {
        using Page = std::remove_pointer_t<decltype(make())>;
        auto *standIn = new QWidget(m_rightStack);
        Q_ASSERT(m_rightStack->count() == index);
        m_rightStack->addWidget(standIn);
        auto *page = new DeferredPage<Page>(this);
        page->setMaker([this, standIn, index, name, make]() -> QWidget * {
            // The switch below lands on the page itself, which needs no making.
            m_deferredRightPages[index] = nullptr;
            Page *made = make();
            if (!name.isEmpty())
                made->setObjectName(name);
            // Read before the insertion, because inserting at or before the current index moves
            // the current index up by one.
            const bool current = m_rightStack->currentIndex() == index;
            m_rightStack->insertWidget(index, made);
            if (current)
                m_rightStack->setCurrentIndex(index);
            m_rightStack->removeWidget(standIn);
            standIn->deleteLater();
            return made;
        });
        // The list and the returned pointer share one object, owned by the window. Clearing the
        // list entry later only stops the switch handler; the typed member stays valid.
        m_deferredRightPages[index] = page;
        return page;
    };
    m_annotationsPanel = rightPage(PANEL_NOTES, QStringLiteral("annotationsPanel"),
                                   [this] { return new AnnotationsPanel(nullptr, m_prompts, m_rightStack); });
    m_timelineEntryPanel = rightPage(PANEL_STORYTIME, QStringLiteral("timelineEntryPanel"),
                                     [this] { return new TimelineEntryPanel(m_rightStack); });
    // Passing QString() skips the maker's setObjectName call, so the panel keeps whatever object
    // name its constructor leaves it with.
    m_citationsPanel = rightPage(PANEL_CITATIONS, QString(), [this] { return new CitationsPanel(m_rightStack); });
    m_imageLibraryPanel = rightPage(PANEL_IMAGES, QString(),
                                    [this] { return new ImageLibraryPanel(nullptr, m_rightStack, &m_prompts); });
    m_builtinTokensPanel = rightPage(PANEL_BUILTIN_TOKENS, QStringLiteral("builtinTokensPanel"),
                                     [this] { return new BuiltinTokensPanel(m_rightStack); });
    // Whatever switches the stack (the View menu, F7, a pin, focus mode) makes the page it lands on.
    m_rightPageMaker = connect(m_rightStack, &QStackedWidget::currentChanged, this, [this](int index) {
        // value() yields null for an index outside the list, such as the -1 an emptied stack
        // reports, and for pages already built. Making a page switches the stack again and
        // re-enters this handler, but the maker has cleared the entry by then, so the nested call
        // does nothing.
        if (DeferredWidget *page = m_deferredRightPages.value(index))
            page->widget();
    });
}

// Builds the outline column from the top down: header, status legend, outline. It sets
// m_outlineArea and m_tree, so code that uses either must run after it.
QWidget *MainWindow::buildTreePanel() {
    auto *panel = new QWidget(m_leftSplitter);
    panel->setObjectName(QStringLiteral("treePanel"));
    auto *box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(panelHeader(QStringLiteral("Structure")));

    auto *legend = new QFrame;
    legend->setObjectName(QStringLiteral("statusLegend"));
    legend->setFrameShape(QFrame::StyledPanel);
    // The fixed vertical policy keeps the legend at its natural height, so spare height goes to
    // the outline below.
    legend->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *legendBox = new QVBoxLayout(legend);
    legendBox->setContentsMargins(6, 4, 6, 4);
    legendBox->setSpacing(2);
    legendBox->addWidget(new QLabel(QStringLiteral("<b>Status Legend</b>")));
    // Each status becomes a square in its colour followed by its label, so a new entry in
    // NODE_STATUSES appears here without further work. Both values go into one arg call, so a
    // percent sign in the colour text cannot be taken for the label's placeholder.
    QStringList entries;
    for (const auto &status : NODE_STATUSES)
        entries << QStringLiteral("<span style=\"color:%1;\">\u25A0</span> %2")
                       .arg(status.colour.toString(), status.label.toString());
    // Rich text collapses ordinary spaces, so non-breaking ones keep the entries apart.
    auto *entriesLabel = new QLabel(entries.join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    entriesLabel->setObjectName(QStringLiteral("statusLegendEntries"));
    entriesLabel->setTextFormat(Qt::RichText);
    legendBox->addWidget(entriesLabel);
    box->addWidget(legend);

    m_outlineArea = new OutlineArea(this);
    // A plain pointer to the view inside the outline area, kept for short access; it is valid only
    // as long as that area.
    m_tree = &m_outlineArea->view();
    box->addWidget(m_outlineArea->widget());
    return panel;
}

// Builds the title and content editors. Both are created without a parent and get one when the
// box, already installed on the panel, takes them in.
QWidget *MainWindow::buildEditorPanel() {
    m_editorPanel = new QWidget(m_middleWidget);
    m_editorPanel->setObjectName(QStringLiteral("editorPanel"));
    auto *box = new QVBoxLayout(m_editorPanel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(panelHeader(QStringLiteral("Title")));
    m_titleEdit = new QTextEdit;
    m_titleEdit->setObjectName(QStringLiteral("titleEdit"));
    m_titleEdit->setAcceptRichText(true);
    // The title keeps a strip of 40 pixels, and the content editor's expanding policy lets it take
    // the remaining height.
    m_titleEdit->setFixedHeight(40);
    m_titleEdit->setPlaceholderText(QStringLiteral("Title"));
    box->addWidget(m_titleEdit);
    box->addWidget(panelHeader(QStringLiteral("Content")));
    m_contentEdit = new ResizableImageTextEdit;
    m_contentEdit->setObjectName(QStringLiteral("contentEdit"));
    m_contentEdit->setPlaceholderText(QStringLiteral("Content"));
    m_contentEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Two filters are needed because a scroll area splits its events: keys and focus go to the
    // editor itself, while mouse and wheel events arrive at its viewport.
    m_contentEdit->installEventFilter(this);
    m_contentEdit->viewport()->installEventFilter(this);
    box->addWidget(m_contentEdit);
    // Gives activeEditor() a valid answer before any editor has had the focus.
    m_activeEditor = m_contentEdit;
    return m_editorPanel;
}

QWidget *MainWindow::buildDescriptionPage() {
    auto *page = new QWidget(m_rightStack);
    page->setObjectName(QStringLiteral("descriptionPage"));
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_descPanelLabel = panelHeader(QStringLiteral("Description"));
    m_descPanelLabel->setObjectName(QStringLiteral("descPanelLabel"));
    box->addWidget(m_descPanelLabel);
    m_synopsisEdit = new QTextEdit;
    m_synopsisEdit->setObjectName(QStringLiteral("synopsisEdit"));
    m_synopsisEdit->setPlaceholderText(QStringLiteral("Synopsis / Description"));
    m_synopsisEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Focus events reach the editor itself, so this page needs no filter on the viewport.
    m_synopsisEdit->installEventFilter(this);
    box->addWidget(m_synopsisEdit);
    return page;
}

// ---------------------------------------------------------------- status bar

void MainWindow::buildStatusBar() {
    // statusBar() creates the bar on its first call. Widgets added with addWidget sit on the left,
    // where a temporary message can cover them; permanent ones line up on the right in the order
    // added and stay visible.
    QStatusBar *bar = statusBar();
    m_wordCountLabel = new QLabel;
    m_wordCountLabel->setObjectName(QStringLiteral("wordCountLabel"));
    m_wordCountLabel->setTextFormat(Qt::RichText);
    m_wordCountLabel->setContentsMargins(8, 0, 0, 0);
    bar->addWidget(m_wordCountLabel);

    m_spellCheckBox = new QCheckBox(QStringLiteral("Spell"));
    m_spellCheckBox->setObjectName(QStringLiteral("spellCheckBox"));
    m_spellCheckBox->setToolTip(QStringLiteral("Enable inline spell checking for this manuscript"));
    // The three boxes start greyed out, and nothing in this method enables them.
    m_spellCheckBox->setEnabled(false);
    bar->addPermanentWidget(m_spellCheckBox);

    m_grammarCheckBox = new QCheckBox(QStringLiteral("Grammar"));
    m_grammarCheckBox->setObjectName(QStringLiteral("grammarCheckBox"));
    m_grammarCheckBox->setToolTip(QStringLiteral("Inline grammar checking \u2014 optional external LanguageTool "
                                                "integration (configure in Preferences \u2192 Grammar)"));
    m_grammarCheckBox->setEnabled(false);
    bar->addPermanentWidget(m_grammarCheckBox);

    // Ticked shows text and images; unticked, the tokens.
    m_tokensCheckBox = new QCheckBox(QStringLiteral("Show Text && Images"));
    m_tokensCheckBox->setObjectName(QStringLiteral("tokensCheckBox"));
    m_tokensCheckBox->setToolTip(QStringLiteral(
        "Checked (Show Text & Images): citations render as chips, <<\u2026>> merge tokens resolve to their values, "
        "and [[img:\u2026]] tokens render as the actual images.  Unchecked (Show Tokens): show the raw "
        "[[cite:\u2026]], <<\u2026>>, and [[img:\u2026]] markup with blue underlines.  Tokens are protected from "
        "accidental edits in both modes."));
    // The bar starts in token mode. The box is already unticked when created, so this call changes
    // no state and sends no toggled signal.
    m_tokensCheckBox->setChecked(false);
    m_tokensCheckBox->setEnabled(false);
    bar->addPermanentWidget(m_tokensCheckBox);

    m_languageToolStatusLabel = new QLabel;
    m_languageToolStatusLabel->setObjectName(QStringLiteral("languageToolStatusLabel"));
    m_languageToolStatusLabel->setContentsMargins(8, 0, 0, 0);
    // Only a starting text: no check is begun here, and the label keeps this state until something
    // sets a result. The Zotero label below starts the same way.
    setIntegrationStatus(m_languageToolStatusLabel, QStringLiteral("LanguageTool"), false,
                          QStringLiteral("Checking for LanguageTool\u2026"));
    bar->addPermanentWidget(m_languageToolStatusLabel);

    m_zoteroStatusLabel = new QLabel;
    m_zoteroStatusLabel->setObjectName(QStringLiteral("zoteroStatusLabel"));
    m_zoteroStatusLabel->setContentsMargins(8, 0, 0, 0);
    setIntegrationStatus(m_zoteroStatusLabel, QStringLiteral("Zotero"), false,
                          QStringLiteral("Checking whether Zotero is running\u2026"));
    bar->addPermanentWidget(m_zoteroStatusLabel);

    m_todayWordsLabel = new QLabel;
    m_todayWordsLabel->setObjectName(QStringLiteral("todayWordsLabel"));
    m_todayWordsLabel->setTextFormat(Qt::RichText);
    m_todayWordsLabel->setContentsMargins(0, 0, 8, 0);
    bar->addPermanentWidget(m_todayWordsLabel);

    m_messagesLabel = new ClickableLabel;
    m_messagesLabel->setObjectName(QStringLiteral("messagesLabel"));
    m_messagesLabel->setTextFormat(Qt::RichText);
    m_messagesLabel->setContentsMargins(0, 0, 8, 0);
    m_messagesLabel->setCursor(Qt::PointingHandCursor);
    m_messagesLabel->setToolTip(QStringLiteral("Messages from the Larkspan team"));
    // A click runs the Help menu's Messages command once it is built.
    bar->addPermanentWidget(m_messagesLabel);
    // Hidden explicitly, so showing the window does not reveal an empty label and the bar reserves
    // no room for it.
    m_messagesLabel->hide();
}

} // namespace larkspan
