#pragma once

#include "gui/common/deferredpage.h"
#include "gui/common/imagelibrary.h"

#include <QObject>
#include <QString>

class QTextEdit;

namespace larkspan {

class EntityService;
class ImageLibraryPanel;
class ImageService;
class MainViews;
class NodeSelection;
class OpenManuscript;

// What the image library's commands work with, handed over by the window.
struct ImageLibraryContext {
    // Made when first shown; it then starts from the open manuscript and node.
    DeferredPage<ImageLibraryPanel> &panel;
    // Nothing when the window stores no pictures.
    ImageService *images;
    EntityService *entities;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    // Inline images are offered only while the content editor takes typing.
    const QTextEdit &contentEdit;
    // Showing an image brings the library page forward.
    MainViews &views;
};

// The image library page in the window: it follows the open manuscript and
// the node being edited once it is made, and passes on what the author asks
// of the editor (an inline image, a background) as signals.
class ImageLibraryCommands : public QObject, public ImageLibrary {
    Q_OBJECT
public:
    explicit ImageLibraryCommands(ImageLibraryContext context, QObject *parent = nullptr);

    // The panel's requests, the manuscript's opening and closing, and an emptied selection.
    void attach();

    void showImage(const QString &imageId) override;
    void refreshLibrary(const QString &imageId) override;

public slots:
    // The library's scope: the node being edited, and whether it takes inline images.
    void followNode();

signals:
    void insertInlineRequested(const QString &imageId);
    void setBackgroundRequested(const QString &imageId);
    // Images were added, renamed or removed in the library.
    void libraryChanged();

private:
    void openIn(ImageLibraryPanel &library, const QString &manuscriptId);

    ImageLibraryContext m;
};

} // namespace larkspan
