/*
 * Runs each image dialog modally for callers elsewhere in the window and reduces the outcome to a
 * plain result. Every method builds its dialog on the stack, hands it to the prompts object to be
 * run, and reads what it needs before the dialog is destroyed on return. Cancelling gives false or
 * an empty optional, so callers can tell it from an accepted result.
 */
#include "gui/images/imageareadialogs.h"

#include "gui/common/userprompts.h"
#include "gui/images/addimagedialog.h"
#include "gui/images/backgroundpropertiesdialog.h"
#include "gui/images/imagepreviewoverlay.h"
#include "gui/images/imageresizedialog.h"

namespace larkspan {

void ImageAreaDialogs::preview(const QByteArray &data, const QString &title, QWidget &parent) {
    ImagePreviewOverlay preview(data, title, &parent);
    m_prompts.execDialog(preview);
}

bool ImageAreaDialogs::editDetails(ImageService *images, const QString &manuscriptId, const ImageRecord &image,
                                   QWidget &parent) {
    // The empty byte array fills the preset slot, as this mode works on the existing record
    // instead.
    AddImageDialog dialog(images, manuscriptId, AddImageDialog::Mode::EditMeta, {}, image, &parent);
    return m_prompts.execDialog(dialog) == QDialog::Accepted;
}

std::optional<ImageRecord> ImageAreaDialogs::addPasted(ImageService *images, const QString &manuscriptId,
                                                       const QByteArray &bytes, QWidget &parent) {
    AddImageDialog dialog(images, manuscriptId, AddImageDialog::Mode::Paste, bytes, std::nullopt, &parent);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    // insertedImage() refers to a member of the local dialog, so the record is copied out by the
    // return value before the dialog goes away.
    return dialog.insertedImage();
}

bool ImageAreaDialogs::resizePlacement(ImageService *images, const QString &placementId, QWidget &parent) {
    ImageResizeDialog dialog(images, placementId, &parent);
    return m_prompts.execDialog(dialog) == QDialog::Accepted;
}

std::optional<ImageDialogs::BackgroundLook> ImageAreaDialogs::backgroundLook(std::optional<double> opacity,
                                                                             const std::optional<QString> &fit,
                                                                             bool coverLock, QWidget &parent) {
    BackgroundPropertiesDialog dialog(opacity, fit, &parent, coverLock);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    // The values are read from the widgets of the closed but still living dialog, and only after
    // acceptance, so a cancelled change is never handed on.
    return BackgroundLook{dialog.opacity(), dialog.fit()};
}

} // namespace larkspan
