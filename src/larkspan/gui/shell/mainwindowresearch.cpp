// MainWindow's research area: the research commands over the tree panel and
// the detail view, and what the frame's controllers ask of the research library.
#include "gui/shell/mainwindow.h"

#include "gui/images/imagelibrarycommands.h"
#include "gui/research/researchcommands.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchtreepanel.h"
#include "gui/shell/navigationcommands.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/rightpanelstack.h"
#include "gui/shell/viewcommands.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QStatusBar>

namespace larkspan {

// The tree panel, the detail view, the open manuscript and the restore point, view and image
// library commands are dereferenced here, so they must have been created before this runs, and so
// must the settings service. The image service goes in as a plain pointer instead, without being
// dereferenced.
void MainWindow::createResearchCommands() {
    m_researchCommands = new ResearchCommands({.db = dbHandler(),
                                               .images = m_services.images.get(),
                                               .settings = *m_services.settings,
                                               .prompts = m_prompts,
                                               .dialogParent = *this,
                                               .statusBar = *statusBar(),
                                               .manuscript = *m_manuscript,
                                               .tree = *m_researchTreePanel,
                                               .detail = *m_researchDetailView,
                                               .history = *m_restorePointCommands,
                                               .views = *m_viewCommands,
                                               .imageLibrary = *m_imageLibraryCommands},
                                              this);
    // What the detail view tells other areas.
    connect(m_researchDetailView, &ResearchDetailView::bindingActivated, m_navigationCommands,
            &NavigationCommands::onResearchBindingActivated);
    // The binding signal is connected by now, but the focus mode hook and the restored-item
    // connection below are not, so attach() cannot count on either.
    m_researchCommands->attach();
    // Holds a bare pointer to the research commands: unlike the connection below, which Qt drops
    // when either object is destroyed, the hook has to go unused once the commands are gone.
    m_focusMode->hooks.researchWordCount = std::bind_front(&ResearchCommands::researchWordCount, m_researchCommands);
    connect(m_rightPanelStack, &RightPanelStack::researchItemRestored, m_researchCommands,
            &ResearchCommands::selectResearchItem);
}

} // namespace larkspan
