// MainWindow's research area: the research commands over the tree panel, and
// the hooks of the frame's controllers that reach the research library.
#include "gui/shell/mainwindow.h"

#include "gui/research/researchcommands.h"
#include "gui/research/researchtreepanel.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/rightpanelstack.h"
#include "gui/shell/viewcommands.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QStatusBar>

namespace larkspan {

void MainWindow::createResearchCommands() {
    m_researchCommands = new ResearchCommands({.db = dbHandler(),
                                               .images = m_services.images.get(),
                                               .settings = *m_services.settings,
                                               .prompts = m_prompts,
                                               .dialogParent = *this,
                                               .statusBar = *statusBar(),
                                               .manuscript = *m_manuscript,
                                               .tree = *m_researchTreePanel,
                                               .history = *m_restorePointCommands,
                                               .views = *m_viewCommands},
                                              this);
    // The detail view joins through m_researchCommands->detail (its stores,
    // loadItem, clear, flush); its titleChanged reaches the tree's
    // refreshCurrentLabel, navigate onResearchNavigate and its structure
    // changes the tree's reloadTree.
    m_researchCommands->attach();
    m_focusMode->hooks.researchWordCount = [this] { return m_researchCommands->researchWordCount(); };
    m_rightPanelStack->hooks.selectResearchItem = [this](const QString &itemId) {
        m_researchCommands->selectResearchItem(itemId);
    };
}

} // namespace larkspan
