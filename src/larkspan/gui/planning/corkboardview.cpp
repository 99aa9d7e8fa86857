/*
 * Shows one level of a manuscript as cards, with a breadcrumb and zoom buttons above and the
 * selected card's panel below. A load empties the old board, reads the new one into m_board, then
 * builds card widgets from it and selects one. Edits to a description, status, colour or word
 * target go to the services first and into m_board only once they succeed, so m_board can redraw
 * the cards without another read. Opening, adding, deleting and moving nodes is only requested
 * through signals. Pending panel text must be written back before the selection or the board
 * changes.
 */
#include "gui/planning/corkboardview.h"

#include "gui/common/breadcrumbbar.h"
#include "gui/common/themeservice.h"
#include "gui/common/userprompts.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboardcardcontainer.h"
#include "gui/planning/corkboarddetailpanel.h"
#include "gui/planning/corkboardmetrics.h"
#include "gui/planning/corkboardscrollarea.h"
#include "services/structure/nodestatusservice.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QHBoxLayout>
#include "utils/errorlog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace larkspan {

CorkboardView::CorkboardView(UserPrompts &prompts, QWidget *parent) : QWidget(parent), m_prompts(prompts) {
    // The view itself takes the keyboard focus, because the arrow keys that move a card are
    // handled in its keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("corkboardToolbar"));
    toolbar->setFixedHeight(30);
    toolbar->setAttribute(Qt::WA_StyledBackground);
    toolbar->setStyleSheet(secondarySurfaceStylesheet());
    auto *strip = new QHBoxLayout(toolbar);
    strip->setContentsMargins(8, 2, 8, 2);
    strip->setSpacing(4);
    m_breadcrumb = new BreadcrumbBar(QStringLiteral("Manuscript"), toolbar);
    m_breadcrumb->setObjectName(QStringLiteral("corkboardBreadcrumb"));
    strip->addWidget(m_breadcrumb);
    strip->addStretch();
    strip->addWidget(new QLabel(QStringLiteral("Zoom:"), toolbar));
    auto zoomButton = [toolbar](const QString &text, const QString &tooltip, const QString &name) {
        auto *button = new QToolButton(toolbar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(tooltip);
        button->setFixedSize(24, 22);
        return button;
    };
    m_zoomOutButton = zoomButton(QStringLiteral("\u2212"), QStringLiteral("Zoom out  (Ctrl+scroll)"),
                                 QStringLiteral("corkboardZoomOut"));
    strip->addWidget(m_zoomOutButton);
    m_zoomLabel = new QLabel(QStringLiteral("100%"), toolbar);
    m_zoomLabel->setObjectName(QStringLiteral("corkboardZoomLabel"));
    m_zoomLabel->setFixedWidth(44);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    strip->addWidget(m_zoomLabel);
    m_zoomInButton = zoomButton(QStringLiteral("+"), QStringLiteral("Zoom in  (Ctrl+scroll)"),
                                QStringLiteral("corkboardZoomIn"));
    strip->addWidget(m_zoomInButton);
    box->addWidget(toolbar);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("corkboardSplitter"));
    m_splitter->setHandleWidth(4);
    m_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }")
                                  .arg(CorkboardMetrics::paletteIsDark() ? QStringLiteral("#5a5a5a")
                                                                         : QStringLiteral("#dddddd")));
    m_scroll = new CorkboardScrollArea(m_splitter);
    m_scroll->setObjectName(QStringLiteral("corkboardGrid"));
    // The container is resized along with the viewport instead of keeping a size of its own.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setMinimumHeight(80);
    // Made without a parent; setWidget() below hands its ownership to the scroll area.
    m_container = new CorkboardCardContainer;
    m_container->setObjectName(QStringLiteral("corkboardCards"));
    m_container->setStyleSheet(CorkboardCard::boardStyleSheet(CorkboardMetrics::paletteIsDark()));
    m_scroll->setWidget(m_container);
    m_detail = new CorkboardDetailPanel(m_splitter);
    m_splitter->addWidget(m_scroll);
    m_splitter->addWidget(m_detail);
    m_splitter->setSizes({400, 160});
    // The two sizes above are only the start; when the view grows, the grid takes three parts of
    // the extra height to the panel's one.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 1);
    box->addWidget(m_splitter, 1);

    connect(m_breadcrumb, &BreadcrumbBar::navigate, this, &CorkboardView::onCrumb);
    connect(m_zoomInButton, &QToolButton::clicked, this, &CorkboardView::zoomIn);
    connect(m_zoomOutButton, &QToolButton::clicked, this, &CorkboardView::zoomOut);
    connect(m_scroll, &CorkboardScrollArea::zoomIn, this, &CorkboardView::zoomIn);
    connect(m_scroll, &CorkboardScrollArea::zoomOut, this, &CorkboardView::zoomOut);
    connect(m_container, &CorkboardCardContainer::dropRequested, this, &CorkboardView::onDrop);
    // The signal's text is not used: writeBackDescription() reads the panel itself and decides
    // whether there is anything to save.
    connect(m_detail, &CorkboardDetailPanel::descriptionEdited, this, [this] {
        if (m_selected)
            writeBackDescription(*m_selected);
    });
    // Both calls come last because they touch the zoom label, both buttons, the panel and the
    // breadcrumb, which must exist by now.
    applyZoomControls();
    rebuildBreadcrumb();
}

CorkboardView::~CorkboardView() = default;

// For callers about to leave the board or close the manuscript. The result can be dropped because
// a failed write has already been reported.
void CorkboardView::flushDescription() {
    if (m_selected)
        writeBackDescription(*m_selected);
}

// ---------------------------------------------------------------- loading

void CorkboardView::reportFailure(const QString &what, const std::exception &error) {
    m_prompts.critical(this, QStringLiteral("Corkboard"), what + QLatin1Char('\n') + errorText(error));
}

// Every load goes through here. The asked board carries the level and id, while the read is passed
// as a function so that it runs inside the try below; even a missing service, which makes
// service() throw, ends in a message and a placeholder. An empty manuscriptId leaves the known one
// in place.
void CorkboardView::load(const CorkboardService::Board &asked, const std::function<CorkboardService::Board()> &read,
                         const QString &manuscriptId) {
    // The panel's pending text is written back while its card is still on the board.
    resetBoard();
    m_board = asked;
    if (!manuscriptId.isEmpty())
        m_manuscriptId = manuscriptId;
    try {
        m_board = read();
    } catch (const std::exception &error) {
        // The level stays the one asked for, so the next load tries again.
        m_board.cards.clear();
        // The trail is drawn for a failed level too, so the author can still navigate away from
        // it.
        rebuildBreadcrumb();
        showPlaceholder(QStringLiteral("The corkboard could not be read."));
        reportFailure(QStringLiteral("Failed to load the corkboard:"), error);
        return;
    }
    if (m_wordCounter) {
        try {
            // A throw ends the loop part-way: cards before it have the counter's figure, the rest
            // the one read with the board.
            for (CorkboardService::Card &card : m_board.cards)
                card.wordCount = m_wordCounter({card.nodeType, card.nodeId});
        } catch (const std::exception &error) {
            // The cards keep the board's own counts.
            ignoreError(error, "a card shows the count the board read with it");
        }
    }
    // Comes before the cards because it may renew m_manuscriptId, which later drops on the chapter
    // level use as their parent.
    rebuildBreadcrumb();
    showBoard();
}

void CorkboardView::loadChapters() {
    // Without a service the id is empty here and the read then throws, so load() reports it like
    // any other failure.
    const QString manuscriptId = m_service ? m_service->manuscriptId() : QString();
    load(
        {Level::CHAPTERS, manuscriptId, {}, {}}, [this] { return service().chapters(); }, manuscriptId);
}

void CorkboardView::loadScenes(const QString &chapterId) {
    // The id is captured by value, so the read does not depend on the caller's string while load()
    // replaces m_board.
    load({Level::SCENES, chapterId, {}, {}}, [this, chapterId] { return service().scenes(chapterId); });
}

void CorkboardView::loadSections(const QString &sceneId) {
    load({Level::SECTIONS, sceneId, {}, {}}, [this, sceneId] { return service().sections(sceneId); });
}

void CorkboardView::loadSingleChapter(const QString &chapterId) {
    load({Level::SINGLE_CHAPTER, chapterId, {}, {}}, [this, chapterId] { return service().singleChapter(chapterId); });
}

void CorkboardView::loadSingleScene(const QString &sceneId) {
    load({Level::SINGLE_SCENE, sceneId, {}, {}}, [this, sceneId] { return service().singleScene(sceneId); });
}

void CorkboardView::loadSingleSection(const QString &sectionId) {
    load({Level::SINGLE_SECTION, sectionId, {}, {}}, [this, sectionId] { return service().singleSection(sectionId); });
}

// Throws instead of returning null, so callers stay inside a try block and turn a closed
// manuscript into the same message or log entry as a failed read.
CorkboardService &CorkboardView::service() const {
    if (!m_service)
        throw InvalidState(QStringLiteral("No manuscript is open."));
    return *m_service;
}

NodeStatusService &CorkboardView::statuses() const {
    if (!m_statuses)
        throw InvalidState(QStringLiteral("No manuscript is open."));
    return *m_statuses;
}

void CorkboardView::showEmpty(const QString &message) {
    // Has to run before m_board is replaced, since the write-back finds its card there.
    resetBoard();
    m_board = {};
    // Without an id the breadcrumb's root falls back to its default label and clicking it does
    // nothing.
    m_manuscriptId.reset();
    rebuildBreadcrumb();
    showPlaceholder(message);
}

// Clears widgets, panel and selection but leaves m_board alone: rebuildCards() draws from it again
// straight afterwards, and load() replaces it. A failed write-back is reported and does not stop
// the reset.
void CorkboardView::resetBoard() {
    // What the author typed into the panel is kept before the cards go.
    if (m_selected)
        writeBackDescription(*m_selected);
    m_container->clear();
    m_cardWidgets.clear();
    m_detail->clear();
    m_selected.reset();
}

void CorkboardView::showPlaceholder(const QString &text) {
    QLabel *label = m_scroll->placeholder();
    label->setText(text);
    // Sized here because the scroll area adjusts the label only while it is visible; raised below
    // so that it lies above the card container.
    label->resize(m_scroll->viewport()->size());
    label->show();
    label->raise();
}

QString CorkboardView::placeholderText() const { return m_scroll->placeholder()->text(); }

// Tests the label's own hidden flag, not isVisible(), which would also be false while the window
// around it is not shown.
bool CorkboardView::placeholderShown() const { return !m_scroll->placeholder()->isHidden(); }

void CorkboardView::showBoard() {
    // A message that came with the board takes the place of its cards. This return and the one for
    // an empty board leave m_pendingSelection waiting for a later load.
    if (!m_board.placeholder.isEmpty()) {
        showPlaceholder(m_board.placeholder);
        return;
    }
    m_scroll->placeholder()->hide();
    buildCards();
    if (m_board.cards.isEmpty())
        return;
    // The first card is the fallback. A pending id wins only if it has a card on this board, and
    // it is used up either way, so it cannot steer a later load.
    QString select = m_board.cards.first().nodeId;
    if (m_pendingSelection && m_cardWidgets.contains(*m_pendingSelection))
        select = *m_pendingSelection;
    m_pendingSelection.reset();
    selectCard(select);
}

void CorkboardView::buildCards() {
    // On a board showing a single node there is nothing to reorder or to open further, so dragging
    // and double-clicking are switched off below.
    const bool single = m_board.level == Level::SINGLE_CHAPTER || m_board.level == Level::SINGLE_SCENE ||
                        m_board.level == Level::SINGLE_SECTION;
    // Painting is held back until all the cards are in, instead of repainting after each one.
    m_container->setUpdatesEnabled(false);
    for (const CorkboardService::Card &data : std::as_const(m_board.cards)) {
        CorkboardCard::Options options;
        options.nodeId = data.nodeId;
        options.title = data.title;
        options.description = data.description;
        options.wordCount = data.wordCount;
        options.status = data.status;
        options.colour = data.colour;
        options.nodeType = toString(data.nodeType);
        options.isParent = data.parentCard;
        options.isSpecial = data.special;
        // Special cards show no target, whatever value is stored; the panel and the word target
        // prompt apply the same rule.
        options.wordTarget = data.special ? 0 : data.wordTarget;
        options.scale = m_zoom;
        const bool section = data.nodeType == NodeType::SECTION;
        // The first matching case decides, so a parent card that is also special is treated as a
        // parent. On a chapter's scene board, an ordinary scene can be dragged, opened, deleted
        // and given a child; on a scene's section board, a section is offered a sibling instead of
        // a child.
        if (data.nodeType == NodeType::MANUSCRIPT) {
            options.draggable = options.doubleClickEnabled = false;
        } else if (data.parentCard) {
            options.draggable = options.doubleClickEnabled = false;
            options.canAddChild = true;
        } else if (data.special) {
            // A special card has a fixed place, but on a board of several cards it can still be
            // opened.
            options.draggable = false;
            options.doubleClickEnabled = !single;
        } else {
            options.draggable = options.doubleClickEnabled = !single;
            options.canAddChild = !section;
            options.canAddSibling = section;
            options.canDelete = true;
        }
        auto *card = new CorkboardCard(options, m_container);
        // The id and node are copied for the lambdas, because data refers into m_board.cards,
        // which the next load replaces.
        const QString id = data.nodeId;
        const NodeRef node{data.nodeType, id};
        connect(card, &CorkboardCard::selected, this, &CorkboardView::selectCard);
        connect(card, &CorkboardCard::activated, this, [this, node] { emit cardClicked(node); });
        connect(card, &CorkboardCard::statusChanged, this, &CorkboardView::onStatusChosen);
        connect(card, &CorkboardCard::colorChanged, this, &CorkboardView::onColourChosen);
        connect(card, &CorkboardCard::wordTargetRequested, this, &CorkboardView::onWordTarget);
        connect(card, &CorkboardCard::addChildRequested, this, [this, node] { emit addChildRequested(node); });
        connect(card, &CorkboardCard::addSiblingRequested, this, [this, node] { emit addSiblingRequested(node); });
        connect(card, &CorkboardCard::deleteRequested, this, [this, node] {
            // Looked up when the signal arrives, so the title is the one held then. If the card
            // has gone, the request carries an empty title and false.
            const CorkboardService::Card *stored = cardData(node.nodeId);
            emit deleteRequested(node, stored ? stored->title : QString(), stored && stored->special);
        });
        m_container->addCard(card);
        m_cardWidgets.insert(id, card);
    }
    m_container->setUpdatesEnabled(true);
}

// The pointer leads into m_board.cards and is void once the board is replaced, so it must not be
// kept across a load. An unknown id gives null.
CorkboardService::Card *CorkboardView::cardData(const QString &nodeId) {
    for (CorkboardService::Card &card : m_board.cards)
        if (card.nodeId == nodeId)
            return &card;
    return nullptr;
}

// Widgets are kept apart from the card data, so callers check this result separately from
// cardData().
CorkboardCard *CorkboardView::cardFor(const QString &nodeId) const { return m_cardWidgets.value(nodeId).data(); }

QList<CorkboardCard *> CorkboardView::cards() const { return m_container->cards(); }

void CorkboardView::rebuildCurrentView(const std::optional<QString> &pendingId) {
    // Stored before the load, because showBoard() at the end of it picks the card to select.
    // Without an id, one left from earlier stays in force.
    if (pendingId)
        m_pendingSelection = pendingId;
    const QString id = m_board.currentId;
    switch (m_board.level) {
    case Level::CHAPTERS:
        return loadChapters();
    case Level::SCENES:
        return loadScenes(id);
    case Level::SECTIONS:
        return loadSections(id);
    case Level::SINGLE_SCENE:
        return loadSingleScene(id);
    case Level::SINGLE_SECTION:
        return loadSingleSection(id);
    default:
        return;
    }
}

// Shows the board on which a new sibling belongs and selects it there. If a scene was added while
// its neighbour stood alone on a single-scene board, the neighbour's chapter is looked up and its
// whole scene board loaded.
void CorkboardView::rebuildForSiblingOf(const NodeRef &node, const QString &newSiblingId) {
    m_pendingSelection = newSiblingId;
    std::optional<QString> parent;
    try {
        switch (node.nodeType) {
        case NodeType::CHAPTER:
            if (!m_board.currentId.isEmpty())
                loadChapters();
            return;
        case NodeType::SCENE:
            // A scene board already knows its chapter, which saves the lookup. When no parent is
            // found, the board stays as it is.
            parent = m_board.level == Level::SCENES ? std::optional(m_board.currentId) : service().parentOf(node);
            if (parent)
                loadScenes(*parent);
            return;
        case NodeType::SECTION:
            parent = m_board.level == Level::SECTIONS ? std::optional(m_board.currentId) : service().parentOf(node);
            if (parent)
                loadSections(*parent);
            return;
        default:
            return;
        }
    } catch (const std::exception &error) {
        // Reached when the parent lookup throws; load() reports its own read failures.
        reportFailure(QStringLiteral("Failed to load the corkboard:"), error);
    }
}

// ---------------------------------------------------------------- breadcrumb

void CorkboardView::rebuildBreadcrumb() {
    // The trail is kept twice: segments is what the bar shows, while m_breadcrumbPath keeps each
    // node's type so that onCrumb() can turn a clicked id back into a node.
    QList<BreadcrumbBar::Segment> segments;
    m_breadcrumbPath.clear();
    QString rootLabel = QStringLiteral("Manuscript");
    try {
        const Level level = m_board.level;
        if (level != Level::EMPTY && level != Level::CHAPTERS && !m_board.currentId.isEmpty()) {
            // currentId names the node whose children are shown, or the single node itself. A
            // scene board therefore holds a chapter's id, and a section board a scene's.
            const NodeType type = level == Level::SCENES || level == Level::SINGLE_CHAPTER ? NodeType::CHAPTER
                                  : level == Level::SINGLE_SECTION                          ? NodeType::SECTION
                                                                                            : NodeType::SCENE;
            // The id is renewed from the node shown, so a board of another
            // manuscript's node never leads to the old one's root.
            if (const auto derived = service().manuscriptOf({type, m_board.currentId}))
                m_manuscriptId = derived;
        }
        // Read before the trail, so if only the trail fails, the root still shows the manuscript's
        // title.
        if (m_manuscriptId) {
            const auto title = service().manuscriptTitle();
            if (title && !title->isEmpty())
                rootLabel = *title;
        }
        m_breadcrumbPath = service().breadcrumb(level, m_board.currentId);
    } catch (const std::exception &error) {
        ignoreError(error, "the trail is a convenience; the board below it still shows");
        m_breadcrumbPath.clear();
    }
    for (const CorkboardService::Crumb &crumb : std::as_const(m_breadcrumbPath)) {
        QString title = crumb.title;
        // An empty title would leave nothing to click, so the node type stands in for it.
        if (title.isEmpty())
            title = QStringLiteral("(untitled %1)").arg(toString(crumb.nodeType));
        segments.append({crumb.nodeId, title, {}});
    }
    m_breadcrumb->setRootLabel(rootLabel);
    m_breadcrumb->setPath(segments);
}

void CorkboardView::onCrumb(const QString &id) {
    // An empty id stands for the root, which is not part of m_breadcrumbPath.
    if (id.isEmpty()) {
        if (m_manuscriptId)
            emit cardClicked({NodeType::MANUSCRIPT, *m_manuscriptId});
        return;
    }
    // An id that is no longer in the trail falls through and is ignored.
    for (const CorkboardService::Crumb &crumb : std::as_const(m_breadcrumbPath))
        if (crumb.nodeId == id) {
            emit cardClicked({crumb.nodeType, id});
            return;
        }
}

// ---------------------------------------------------------------- selection

void CorkboardView::selectCard(const QString &nodeId) {
    const CorkboardService::Card *data = cardData(nodeId);
    CorkboardCard *card = cardFor(nodeId);
    // Both the data and a widget are required, so an id left from an earlier board changes
    // nothing.
    if (!data || !card)
        return;
    // The old card's text must be saved before populate() below overwrites the editor, and while
    // m_selected still names that card, because writeBackDescription() refuses any other.
    if (m_selected && *m_selected != nodeId) {
        writeBackDescription(*m_selected);
        if (CorkboardCard *previous = cardFor(*m_selected))
            previous->setSelected(false);
    }
    data = cardData(nodeId);
    m_selected = nodeId;
    m_detail->populate(data->title, data->description, data->wordCount, data->status, data->colour,
                       data->special ? 0 : data->wordTarget);
    const bool dark = CorkboardMetrics::paletteIsDark();
    m_detail->setBackground(data->parentCard ? (dark ? QStringLiteral("#2c3850") : QStringLiteral("#dce8f5"))
                                             : (dark ? QStringLiteral("#4a4530") : QStringLiteral("#fffde7")));
    card->setSelected(true);
    // Focus goes to the view and not the editor, so that Left and Right move the card straight
    // after a click.
    setFocus(Qt::OtherFocusReason);
}

bool CorkboardView::writeBackDescription(const QString &nodeId) {
    // Returns false only when the service refuses the text; having nothing to write counts as
    // success. A text equal to the one populate() put in is not written.
    const QString text = m_detail->currentDescription();
    // Only an edit is written: a formatted description looked at on the
    // board keeps its formatting.
    if (m_selected != nodeId || text == m_detail->populatedDescription())
        return true;
    CorkboardService::Card *data = cardData(nodeId);
    if (!data)
        return true;
    try {
        // The service comes first. m_board and the card are changed only after it returns, so a
        // throw leaves both at the old text.
        service().setDescription({data->nodeType, nodeId}, text);
    } catch (const std::exception &error) {
        // The panel goes back to what the file holds, so nothing looks saved that is not.
        m_detail->populate(data->title, data->description, data->wordCount, data->status, data->colour,
                           data->special ? 0 : data->wordTarget);
        reportFailure(QStringLiteral("Failed to save the description:"), error);
        return false;
    }
    data->description = text;
    if (CorkboardCard *card = cardFor(nodeId))
        card->setDescription(text);
    // Filling the panel again makes the saved text the new baseline; otherwise the next call would
    // take it for a fresh edit and write it again.
    m_detail->populate(data->title, data->description, data->wordCount, data->status, data->colour,
                       data->special ? 0 : data->wordTarget);
    return true;
}

// ---------------------------------------------------------------- card menus

void CorkboardView::onStatusChosen(const QString &nodeId, const QString &status) {
    CorkboardService::Card *data = cardData(nodeId);
    if (!data)
        return;
    const NodeType type = data->nodeType;
    try {
        // On success only the stored data, the panel and listeners are updated; the card widget is
        // set from here only after a failure.
        statuses().writeNodeStatus({type, nodeId}, status);
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("Failed to save the status:"), error);
        // The card shows what the file holds, not the value that failed.
        try {
            // Reading back may fail as well, for instance when no manuscript is open, so it has a
            // try of its own and ends with an empty status.
            data->status = service().status({type, nodeId});
        } catch (const std::exception &error) {
            ignoreError(error, "a card whose status cannot be read shows without one; nothing is changed");
            data->status.clear();
        }
        if (CorkboardCard *card = cardFor(nodeId))
            card->setStatus(data->status);
        if (m_selected == nodeId)
            m_detail->updateStatus(data->status);
        return;
    }
    data->status = status;
    if (m_selected == nodeId)
        m_detail->updateStatus(status);
    emit nodeStatusChanged({type, nodeId}, status);
}

void CorkboardView::onColourChosen(const QString &nodeId, const QString &colour) {
    CorkboardService::Card *data = cardData(nodeId);
    if (!data)
        return;
    const NodeType type = data->nodeType;
    try {
        // Follows the same course as onStatusChosen(): write, and on failure read the stored value
        // back into data, card and panel. No signal is emitted for a colour.
        service().setColourLabel({type, nodeId}, colour);
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("Failed to save the label colour:"), error);
        try {
            data->colour = service().colourLabel({type, nodeId});
        } catch (const std::exception &error) {
            ignoreError(error, "a card whose colour cannot be read shows without one; nothing is changed");
            data->colour.clear();
        }
        if (CorkboardCard *card = cardFor(nodeId))
            card->setColorKey(data->colour);
        if (m_selected == nodeId)
            m_detail->updateColor(data->colour);
        return;
    }
    data->colour = colour;
    if (m_selected == nodeId)
        m_detail->updateColor(colour);
}

void CorkboardView::onWordTarget(const QString &nodeId) {
    CorkboardService::Card *data = cardData(nodeId);
    // Only chapters take a target through this prompt; requests from other cards end here.
    if (!data || data->nodeType != NodeType::CHAPTER)
        return;
    const int current = data->special ? 0 : data->wordTarget;
    // Accepts 0 to 1000000 in steps of 1000.
    const std::optional<int> chosen =
        m_prompts.getInt(this, QStringLiteral("Word Target"),
                         QStringLiteral("Target word count for this chapter (0 = none):"), current, 0, 1000000, 1000);
    // Cancelling gives no value, and an unchanged number is not worth a write and a rebuild.
    if (!chosen || *chosen == current)
        return;
    try {
        service().setWordTarget(nodeId, *chosen);
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("Failed to save the word target:"), error);
        return;
    }
    // Looked up again because the prompt was open in between. The new target has to be in m_board
    // before rebuildCards(), which draws from there and does not read again.
    if ((data = cardData(nodeId)))
        data->wordTarget = *chosen;
    rebuildCards(nodeId);
}

// ---------------------------------------------------------------- drops and keys

void CorkboardView::onDrop(const QString &nodeId, int position) {
    // Stays empty for a drop this board does not take, and the check after the switch then ignores
    // it.
    std::optional<NodeType> type;
    QString parent;
    const CorkboardService::Card *data = cardData(nodeId);
    switch (m_board.level) {
    case Level::SCENES:
        type = NodeType::SCENE;
        parent = m_board.currentId;
        break;
    case Level::CHAPTERS:
        // A chapter on the board may move unless it is special.
        if (m_manuscriptId && data && data->nodeType == NodeType::CHAPTER && !data->special) {
            type = NodeType::CHAPTER;
            parent = *m_manuscriptId;
        } else if (m_manuscriptId && !data && nodeId != *m_manuscriptId) {
            type = NodeType::CHAPTER;
            parent = *m_manuscriptId;
        }
        break;
    case Level::SECTIONS:
        // The scene whose sections are shown cannot be dropped among its own children.
        if (nodeId != m_board.currentId) {
            type = NodeType::SECTION;
            parent = m_board.currentId;
        }
        break;
    // Boards of a single node have no order to change.
    default:
        break;
    }
    if (!type || parent.isEmpty())
        return;
    // Node, parent and position are all copied into the timer's lambda, so the request does not
    // depend on what m_board holds when it fires.
    const NodeRef node{*type, nodeId};
    // The drag that brought the card here is still running; the reorder
    // reloads the board, which must not delete its source underneath it.
    QTimer::singleShot(0, this, [this, node, parent, position] { emit reorderRequested(node, parent, position); });
}

void CorkboardView::keyPressEvent(QKeyEvent *event) {
    // While the description is being edited, the arrow keys belong to the text and must not move
    // the card.
    if (m_detail->isDescriptionFocused())
        return QWidget::keyPressEvent(event);
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && m_selected) {
        if (const CorkboardService::Card *data = cardData(*m_selected)) {
            // The shift is relative: -1 asks for one place earlier, +1 for one place later. The
            // move itself is left to whoever handles the signal.
            emit repositionRequested({data->nodeType, data->nodeId}, key == Qt::Key_Left ? -1 : +1);
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- zoom

void CorkboardView::applyZoomControls() {
    // Needs m_zoom to be set already. At 50% the zoom-out button is disabled, at 200% the zoom-in
    // button. The panel is rescaled here, the cards only when they are rebuilt.
    m_zoomLabel->setText(CorkboardMetrics::zoomLabel(m_zoom));
    m_zoomOutButton->setEnabled(m_zoom > CorkboardMetrics::MIN_ZOOM);
    m_zoomInButton->setEnabled(m_zoom < CorkboardMetrics::MAX_ZOOM);
    m_detail->setScale(m_zoom);
}

// The id is taken by value on purpose: zoomIn() and zoomOut() pass m_selected itself, which
// resetBoard() clears before the id is used.
void CorkboardView::rebuildCards(std::optional<QString> select) {
    if (m_board.level == Level::EMPTY)
        return;
    // The cards are rebuilt from what the last load read (a description
    // written back by the reset included); only their sizes change.
    resetBoard();
    // Replaces any earlier pending id, even with none, in which case showBoard() selects the first
    // card.
    m_pendingSelection = select;
    showBoard();
}

void CorkboardView::zoomIn() {
    // Tested here as well as on the button, because Ctrl with the wheel arrives without passing
    // through it.
    if (m_zoom >= CorkboardMetrics::MAX_ZOOM)
        return;
    // Set before the rebuild, since buildCards() gives m_zoom to each card. From 1.0 one step
    // leads to 1.25, and the rounding keeps binary remainders from piling up.
    m_zoom = roundHalfEven(m_zoom + CorkboardMetrics::ZOOM_STEP, 2);
    applyZoomControls();
    rebuildCards(m_selected);
    emit zoomChanged(m_zoom);
}

void CorkboardView::zoomOut() {
    if (m_zoom <= CorkboardMetrics::MIN_ZOOM)
        return;
    m_zoom = roundHalfEven(m_zoom - CorkboardMetrics::ZOOM_STEP, 2);
    applyZoomControls();
    rebuildCards(m_selected);
    // Emitted last, when controls, panel and cards already have the new size.
    emit zoomChanged(m_zoom);
}

// Sets the level without rebuilding cards or emitting zoomChanged: 1.333 is stored as 1.33 and
// shown as 133%, and cards already on the board keep their size until they are next built.
void CorkboardView::setZoom(double level) {
    m_zoom = CorkboardMetrics::clampZoom(level);
    applyZoomControls();
}

} // namespace larkspan
