/*
 * Keeps the timeline panel, the Story Time page and the node selection in step, with the timeline
 * service as the store they share. Either page may not exist yet, so handlers go through built(),
 * isShown() or a whenBuilt callback before touching it. An edit on the page is saved first and
 * then shown on the panel, while a change made on the panel reloads the page. Loading the page
 * does not emit its changed signal, so these two directions do not feed each other.
 */
#include "gui/planning/timelinecommands.h"

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/windowconstants.h"
#include "services/structure/outlinemodel.h"
#include "gui/planning/timelineentrypanel.h"
#include "gui/planning/timelinepanel.h"
#include "services/planning/timelineservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QStackedWidget>
#include <QStatusBar>

namespace larkspan {

namespace {

// Milliseconds that a failure message stays in the status bar.
constexpr int STATUS_MS = 4000;

// For other node types the page is cleared without asking the service whether the node is a leaf.
bool carriesStoryTime(NodeType type) {
    return type == NodeType::CHAPTER || type == NodeType::SCENE || type == NodeType::SECTION;
}

} // namespace

TimelineCommands::TimelineCommands(TimelineContext context, QObject *parent) : QObject(parent), m(context) {
    // A page made later shows what it would have followed all along.
    m.panel.whenBuilt([this] {
        // The panel needs its service before refreshTimeline asks it to load a manuscript.
        m.panel.get().setServices(&m.timeline);
        refreshTimeline();
    });
    m.entry.whenBuilt([this] { refreshStoryTimeEntryForCurrentNode(); });
}

// Call this once: a second call would connect every signal again, and each edit would then be
// saved twice.
void TimelineCommands::attach() {
    m.panel.whenBuilt([this] {
        TimelinePanel *timeline = m.panel.built();
        connect(timeline, &TimelinePanel::navigateRequested, this, &TimelineCommands::onTimelineNavigate);
        connect(timeline, &TimelinePanel::unplacedSelected, this, &TimelineCommands::onUnplacedNodeSelected);
        connect(timeline, &TimelinePanel::placementChanged, this, &TimelineCommands::onTimelinePlacementChanged);
        connect(timeline, &TimelinePanel::renumbered, this, &TimelineCommands::onTimelineRenumbered);
        connect(timeline, &TimelinePanel::statusMessage, this,
                [this](const QString &text) { m.statusBar.showMessage(text, 4000); });
    });
    m.entry.whenBuilt([this] {
        connect(m.entry.built(), &TimelineEntryPanel::changed, this, &TimelineCommands::onTimelineEntryChanged);
    });
    connect(&m.manuscript, &OpenManuscript::opened, this, &TimelineCommands::onManuscriptOpened);
    connect(&m.manuscript, &OpenManuscript::outlineRebuilt, this, &TimelineCommands::onTreeRebuilt);
    connect(&m.manuscript, &OpenManuscript::closed, this, &TimelineCommands::onManuscriptClosed);
    // No node current any more: the page empties.
    connect(&m.selection, &NodeSelection::changed, this, [this] {
        // Only an emptied selection is handled here. A change to another node is left to whoever
        // calls onNodeLoaded.
        if (m.selection.isEmpty())
            onNodeLoaded();
    });
}

void TimelineCommands::refreshTimeline() {
    // A panel that is not shown is left alone, which spares loading the whole timeline on each
    // outline rebuild.
    if (!m.panel.isShown())
        return;
    if (!m.manuscript.isOpen())
        m.panel.get().clear();
    else
        m.panel.get().load(*m.manuscript.id());
}

void TimelineCommands::refreshStoryTimeEntryForCurrentNode() {
    TimelineEntryPanel *entry = m.entry.built();
    if (!entry)
        return;
    const std::optional<NodeRef> node = m.selection.node();
    if (!node || !m.manuscript.isOpen() || !carriesStoryTime(node->nodeType)) {
        entry->clear();
        return;
    }
    // Only leaf nodes can be edited on the page. If the check itself fails, the node counts as no
    // leaf and the page is cleared, so nothing can be typed against a node whose state is unknown.
    bool leaf = false;
    try {
        leaf = m.timeline.isLeafNode(*node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading whether the node holds prose, for the timeline"), error);
        leaf = false;
    }
    if (!leaf) {
        entry->clear();
        return;
    }
    TimelineRecord record;
    try {
        record = m.timeline.get(*node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node's timeline placement"), error);
        record = {};
    }
    entry->loadNode(*node, record);
}

void TimelineCommands::onTimelineNavigate(const NodeRef &node) {
    // The outline is searched by id alone and its own reference is selected. A node it no longer
    // holds leaves the selection as it was.
    if (const std::optional<NodeRef> found = m.outline.findNode(node.nodeId))
        m.selection.select(*found);
}

void TimelineCommands::onTimelinePlacementChanged(const NodeRef &node) {
    const std::optional<NodeRef> current = m.selection.node();
    TimelineEntryPanel *entry = m.entry.built();
    // The page is reloaded only when the moved node is the selected one; moving another card must
    // not replace what the author is looking at.
    if (!entry || !current || !m.manuscript.isOpen() || *current != node)
        return;
    try {
        entry->loadNode(node, m.timeline.get(node));
    } catch (const std::exception &error) {
        // The page keeps what it showed.
        showStatusError(&m.statusBar, QStringLiteral("The timeline entry could not be read"), error);
    }
}

void TimelineCommands::onTimelineRenumbered() {
    // Renumbering can change the selected node's ordinal without naming that node, so its record
    // is read again through the same path as a single move.
    if (const std::optional<NodeRef> node = m.selection.node())
        onTimelinePlacementChanged(*node);
}

void TimelineCommands::onUnplacedNodeSelected(const NodeRef &node) {
    // A suggestion is made only while the Story Time page is the one in front in the right stack.
    if (m.rightStack.currentIndex() != PANEL_STORYTIME || !m.manuscript.isOpen())
        return;
    try {
        if (!m.timeline.isLeafNode(node))
            return;
        TimelineRecord record = m.timeline.get(node);
        // The suggestion goes into this local copy of the record, not into the store. Because
        // loadNode stays silent, it is saved only when the author edits a field or the ordinal
        // field reports a click.
        record.ordinal = m.timeline.getSuggestedOrdinal(*m.manuscript.id());
        m.entry.get().loadNode(node, record);
    } catch (const std::exception &error) {
        m.statusBar.showMessage(QStringLiteral("Could not suggest an ordinal: ") + errorText(error), STATUS_MS);
    }
}

void TimelineCommands::onTimelineEntryChanged() {
    if (!m.manuscript.isOpen())
        return;
    // The node comes from the page, not from the selection: after a click on an unplaced card the
    // two can differ, and the typed data belongs to the page's node.
    const std::optional<NodeRef> node = m.entry.get().node();
    if (!node)
        return;
    // All five fields are saved together, so changing the date also writes the ordinal, time,
    // thread and notes as they stand on the page.
    const TimelineRecord data = m.entry.get().currentData();
    try {
        m.timeline.save(*node, data.ordinal, data.storyDate, data.storyTime, data.thread, data.notes);
    } catch (const std::exception &error) {
        // The stored story time stays as it was; the page keeps the typing.
        m.statusBar.showMessage(QStringLiteral("Could not save the story time: ") + errorText(error), STATUS_MS);
        return;
    }
    if (!m.panel.isShown())
        return;
    // A keystroke changes one card; the panel moves or repaints only that one.
    m.panel.get().updateNode(*node);
    // The scroll follows the update because a new ordinal or thread may have moved the card.
    m.panel.get().scrollToNode(*node);
}

void TimelineCommands::onNodeLoaded() {
    const std::optional<NodeRef> node = m.selection.node();
    if (node && m.panel.isShown())
        m.panel.get().scrollToNode(*node);
    refreshStoryTimeEntryForCurrentNode();
}

void TimelineCommands::onManuscriptOpened(const QString &) {
    // The page still names a node of the previous manuscript; clearing it drops that node before
    // the new timeline is loaded.
    if (TimelineEntryPanel *entry = m.entry.built())
        entry->clear();
    refreshTimeline();
}

void TimelineCommands::onManuscriptClosed() {
    // built() is used for both pages so that closing a manuscript does not create a page merely to
    // empty it.
    if (TimelineEntryPanel *entry = m.entry.built())
        entry->clear();
    if (TimelinePanel *panel = m.panel.built())
        panel->clear();
}

void TimelineCommands::onTreeRebuilt() { refreshTimeline(); }

} // namespace larkspan
