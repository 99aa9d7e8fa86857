#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCursor>

#include "services/images/imageservice.h"

namespace larkspan {

// What the content editor routes to the window: copy, paste, drops and
// image double-clicks. The editor never writes the manuscript itself.
class ContentEditorHost {
public:
    virtual ~ContentEditorHost() = default;

    virtual bool hasOpenManuscript() const = 0;
    virtual bool inResolvedTokenView() const = 0;
    // The stored markup behind a selection of the resolved view; empty in
    // every other case.
    virtual QString markupForResolvedSelection(const QTextCursor &cursor) = 0;
    virtual void insertMarkupFragment(const QString &fragmentHtml) = 0;
    virtual void onImageInsertInlineRequested(const QString &imageId) = 0;
    virtual void onInlineImageMoveDropped(const QString &placementUuid, int oldDocPos) = 0;
    virtual void onClipboardImagePaste(const QByteArray &imageBytes) = 0;
    virtual void clonePastedImagePlacements(int rangeStart, int rangeEnd) = 0;
    virtual void reloadCurrentNodeContent() = 0;
    // Opens the full-size preview of an image.
    virtual void onImageOpenPreview(const ImageRecord &image) = 0;
    // The image service of the open manuscript, or null.
    virtual ImageService *imageService() = 0;
    // The manuscript's default_font_family setting; empty when unset.
    virtual QString defaultFontFamily() = 0;
};

} // namespace larkspan
