/*
 * Connects the image library page to the open manuscript and the edited node, and relays the
 * page's requests as signals of its own. The page is made lazily, so attach() registers work to
 * run once it exists, and the other handlers check for it first. Whatever happens before then is
 * not queued: the page reads the current manuscript and node when it is made.
 */
#include "gui/images/imagelibrarycommands.h"

#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/windowconstants.h"
#include "gui/images/imagelibrarypanel.h"

#include <QTextEdit>

namespace larkspan {

ImageLibraryCommands::ImageLibraryCommands(ImageLibraryContext context, QObject *parent)
    : QObject(parent), m(context) {}

// Meant to be called once, since a second call would connect everything again and deliver each
// request twice.
void ImageLibraryCommands::attach() {
    m.panel.whenBuilt([this] {
        ImageLibraryPanel *library = m.panel.built();
        // Signals are connected to signals, so the panel's requests pass straight through without
        // a handler here.
        connect(library, &ImageLibraryPanel::insertInlineRequested, this,
                &ImageLibraryCommands::insertInlineRequested);
        connect(library, &ImageLibraryPanel::setBackgroundRequested, this,
                &ImageLibraryCommands::setBackgroundRequested);
        connect(library, &ImageLibraryPanel::libraryChanged, this, &ImageLibraryCommands::libraryChanged);
    });
    // The library follows the manuscript and the node only once it is made;
    // it then starts from the open manuscript and the node being edited.
    m.panel.whenBuilt([this] {
        if (const std::optional<QString> id = m.manuscript.id())
            openIn(m.panel.get(), *id);
        followNode();
    });
    connect(&m.manuscript, &OpenManuscript::opened, this, [this](const QString &manuscriptId) {
        // If the page is not made yet nothing is lost, because the callback above opens the
        // current manuscript later.
        if (ImageLibraryPanel *library = m.panel.built())
            openIn(*library, manuscriptId);
    });
    connect(&m.manuscript, &OpenManuscript::closed, this, [this] {
        // An empty id makes the panel clear its grid and list nothing.
        if (ImageLibraryPanel *library = m.panel.built())
            library->setManuscript(QString());
    });
    connect(&m.selection, &NodeSelection::changed, this, [this] {
        // Only an emptied selection is handled here; for a selected node, followNode() has to be
        // called separately.
        if (m.selection.isEmpty())
            followNode();
    });
}

// The services go in first because setManuscript() lists the images at once and would otherwise
// use the previous service, or none.
void ImageLibraryCommands::openIn(ImageLibraryPanel &library, const QString &manuscriptId) {
    library.setImageService(m.images);
    library.setEntityService(m.entities);
    library.setManuscript(manuscriptId);
}

void ImageLibraryCommands::followNode() {
    ImageLibraryPanel *library = m.panel.built();
    if (!library)
        return;
    const std::optional<NodeRef> node = m.selection.node();
    // Without a node there is no content to filter by and no place for an inline image, so both
    // are withdrawn.
    if (!node) {
        library->setContentScope(std::nullopt);
        library->setAllowsInlineImage(false);
        return;
    }
    library->setContentScope(node);
    library->setAllowsInlineImage(!m.contentEdit.isReadOnly());
}

void ImageLibraryCommands::showImage(const QString &imageId) {
    // The page is brought forward before the image is selected. An image hidden by the page's
    // search or filter is not selected, and the result is ignored.
    m.views.setRightPanelView(PANEL_IMAGES);
    m.panel.get().selectImageById(imageId);
}

void ImageLibraryCommands::refreshLibrary(const QString &imageId) {
    if (ImageLibraryPanel *library = m.panel.built())
        library->refresh(imageId);
}

} // namespace larkspan
