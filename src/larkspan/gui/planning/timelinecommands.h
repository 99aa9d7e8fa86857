#pragma once

#include "gui/common/deferredpage.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QString>

class QStackedWidget;
class QStatusBar;

namespace larkspan {

class NodeSelection;
class OpenManuscript;
class OutlineModel;
class TimelineEntryPanel;
class TimelinePanel;
class TimelineService;

// What the timeline's window commands work with, handed over by the window.
struct TimelineContext {
    // The window's service: it keeps nothing of a manuscript between calls.
    TimelineService &timeline;
    // Both are made when first shown; until then they are not kept up to date.
    DeferredPage<TimelinePanel> &panel;
    DeferredPage<TimelineEntryPanel> &entry;
    QStackedWidget &rightStack;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    const OutlineModel &outline;
    QStatusBar &statusBar;
};

// The glue between the timeline, the Story Time page, the outline and the
// timeline service: clicks go to the outline, drops and Renumber re-sync the
// page, and every edit on the page is saved at once.
class TimelineCommands : public QObject {
    Q_OBJECT
public:
    explicit TimelineCommands(TimelineContext context, QObject *parent = nullptr);

    // The timeline's and Story Time's own signals, the manuscript's opening
    // and closing, and an emptied selection.
    void attach();

public slots:
    void refreshTimeline();
    void refreshStoryTimeEntryForCurrentNode();
    void onTimelineNavigate(const larkspan::NodeRef &node);
    void onTimelinePlacementChanged(const larkspan::NodeRef &node);
    void onTimelineRenumbered();
    void onUnplacedNodeSelected(const larkspan::NodeRef &node);
    void onTimelineEntryChanged();
    // A node was loaded into the editors (or none is current any more).
    void onNodeLoaded();
    void onManuscriptOpened(const QString &manuscriptId);
    void onManuscriptClosed();
    // The outline was rebuilt after a structural change.
    void onTreeRebuilt();

private:
    TimelineContext m;
};

} // namespace larkspan
