#pragma once

#include "services/images/imageservice.h"

#include <QByteArray>
#include <QString>
#include <optional>

class QWidget;

namespace larkspan {

// The images area's dialogs as the editor opens them for inline images and
// node backgrounds; the frame hands over the images area's own.
class ImageDialogs {
public:
    // What the author chose in the background dialog.
    struct BackgroundLook {
        double opacity = 0.0;
        QString fit;
    };

    virtual ~ImageDialogs() = default;

    // The picture at full size, until the author closes it.
    virtual void preview(const QByteArray &data, const QString &title, QWidget &parent) = 0;
    // The image's name and details edited; true when the author saved them.
    virtual bool editDetails(ImageService *images, const QString &manuscriptId, const ImageRecord &image,
                             QWidget &parent) = 0;
    // Pasted bytes added to the library; the new image when the author accepted.
    virtual std::optional<ImageRecord> addPasted(ImageService *images, const QString &manuscriptId,
                                                 const QByteArray &bytes, QWidget &parent) = 0;
    // A placement's size set by number; true when the author accepted.
    virtual bool resizePlacement(ImageService *images, const QString &placementId, QWidget &parent) = 0;
    // A node background's opacity and fit, starting from the current ones;
    // `coverLock` keeps a cover's fit fixed.
    virtual std::optional<BackgroundLook> backgroundLook(std::optional<double> opacity,
                                                         const std::optional<QString> &fit, bool coverLock,
                                                         QWidget &parent) = 0;
};

} // namespace larkspan
