/*
 * Switches the lower left slot between hidden, research tree and collections, and shares out the
 * column's height to match. No state is stored in the object: it is read back from the panels.
 * Each change closes both panels first and then opens the wanted one. The collections panel is
 * flipped by a signal, so a listener must do that work at once for the sizes to fit.
 */
#include "gui/shell/bottomleftslot.h"

#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/shell/viewcommands.h"
#include "services/store/settingsservice.h"
#include "services/structure/indexservice.h"
#include "utils/errorlog.h"

#include <QAction>
#include <QMetaMethod>
#include <QSplitter>
#include <algorithm>

namespace larkspan {

int BottomLeftSlot::currentState() const {
    if (!m.researchTreePanel.isHidden())
        return Research;
    if (!m.collectionsPanel.isHidden())
        return Collections;
    return Hidden;
}

void BottomLeftSlot::advanceBottomLeftSlot(int step) {
    // An unset hook counts as focus mode being off.
    if (hooks.focusModeActive && hooks.focusModeActive())
        return;
    // The remainder can be negative in C++, so 3 is added: from Hidden, a step of -1 gives -1,
    // then 2, which is Collections.
    applyBottomLeftSlotState(((currentState() + step) % 3 + 3) % 3);
}

void BottomLeftSlot::forceCollections(bool open) {
    // Equal values mean the panel is not as wanted. The signal only flips, so sending it without
    // this test would close an open panel.
    if (m.collectionsPanel.isHidden() == open)
        emit collectionsToggleWanted();
    if (m.collectionsAction)
        m.collectionsAction->setChecked(open);
}

void BottomLeftSlot::applyBottomLeftSlotState(int state) {
    m.researchTreePanel.hide();
    if (m.researchLibraryAction)
        m.researchLibraryAction->setChecked(false);
    forceCollections(false);
    bool hasIndex = false;
    try {
        const std::optional<QString> &id = m.manuscript.id();
        hasIndex = id && m.index.hasIndexChapter(*id);
    } catch (const std::exception &error) {
        ignoreError(error, "an index chapter that cannot be looked up is offered as none; the button adds one");
        hasIndex = false;
    }
    // A column not laid out yet (or a short one) is shared out from 400
    // pixels; the splitter scales the sizes to its real height.
    const int height = std::max(m.leftSplitter.height(), 400);
    // The listener gets the first say; without one the panel is set directly.
    const auto showIndex = [this](bool shown) {
        if (isSignalConnected(QMetaMethod::fromSignal(&BottomLeftSlot::indexPanelVisibilityWanted)))
            emit indexPanelVisibilityWanted(shown);
        else
            m.indexPanel.setVisible(shown);
    };
    if (state == Research) {
        m.researchTreePanel.show();
        if (m.researchLibraryAction)
            m.researchLibraryAction->setChecked(true);
        // The index panel gives way to the research tree even when the book has an index chapter.
        showIndex(false);
        m.leftSplitter.setSizes(ViewCommands::leftSplitterSizes(height, false, false, true));
    } else if (state == Collections) {
        forceCollections(true);
        showIndex(hasIndex);
        m.leftSplitter.setSizes(ViewCommands::leftSplitterSizes(height, hasIndex, true, false));
    } else {
        showIndex(hasIndex);
        m.leftSplitter.setSizes(ViewCommands::leftSplitterSizes(height, hasIndex, false, false));
    }
    if (!m.manuscript.isOpen())
        return;
    try {
        // Only the research tree's flag is stored here.
        m.settings.setManuscript(QStringLiteral("research_tree_panel_visible"), state == Research);
    } catch (const std::exception &error) {
        // The slot opens as the collections setting says next time.
        showWindowStatusError(&m.leftSplitter, QStringLiteral("The panel shown at the bottom left could not be saved"),
                              error);
    }
}

void BottomLeftSlot::toggleResearchLibrary() {
    // Closing leads to Hidden, not back to collections that were open before.
    applyBottomLeftSlotState(m.researchTreePanel.isHidden() ? Research : Hidden);
}

} // namespace larkspan
