// MainWindow's research area: the research commands over the tree panel, and
// the hooks of the frame's controllers that reach the research library.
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
    // The detail view and the tree never call each other: the commands hand
    // the tree's selection and the stores to the view, and the view's
    // signals come back to the tree, the outline and the image library.
    ResearchDetailView *view = m_researchDetailView;
    auto &detail = m_researchCommands->detail;
    detail.setStores = [view](ResearchLibraryService *research, ImageService *images, DocumentService *documents) {
        view->setService(research);
        view->setImageService(images);
        view->setDocumentService(documents);
    };
    detail.setActiveManuscript = [view](const QString &manuscriptId) { view->setActiveManuscript(manuscriptId); };
    detail.loadItem = [view](const QString &itemId) { view->loadItem(itemId); };
    detail.clear = [view] { view->clear(); };
    detail.flush = [view] { view->flush(); };
    connect(view, &ResearchDetailView::titleChanged, m_researchTreePanel, &ResearchTreePanel::refreshCurrentLabel);
    connect(view, &ResearchDetailView::navigate, m_researchCommands, &ResearchCommands::onResearchNavigate);
    connect(view, &ResearchDetailView::researchStructureChanged, m_researchTreePanel, &ResearchTreePanel::reloadTree);
    connect(view, &ResearchDetailView::bindingActivated, m_navigationCommands,
            &NavigationCommands::onResearchBindingActivated);
    connect(view, &ResearchDetailView::imageLibraryMayHaveChanged, this,
            [this] { m_imageLibraryCommands->refreshLibrary(QString()); });
    // A take-over or a termination signal quits without closing the window:
    // the event loop's end is the last moment the file is still open.
    connect(qApp, &QCoreApplication::aboutToQuit, m_researchCommands, &ResearchCommands::flushBeforeClose);
    m_researchCommands->attach();
    m_focusMode->hooks.researchWordCount = [this] { return m_researchCommands->researchWordCount(); };
    m_rightPanelStack->hooks.selectResearchItem = [this](const QString &itemId) {
        m_researchCommands->selectResearchItem(itemId);
    };
}

} // namespace larkspan
