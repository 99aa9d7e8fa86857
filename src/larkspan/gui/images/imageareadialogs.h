#pragma once

#include "gui/common/imagedialogs.h"

namespace larkspan {

class UserPrompts;

// The images area's dialogs for other areas, each run through the window's
// prompts so a scripted run answers them as it answers every other box.
class ImageAreaDialogs : public ImageDialogs {
public:
    explicit ImageAreaDialogs(UserPrompts &prompts) : m_prompts(prompts) {}

    void preview(const QByteArray &data, const QString &title, QWidget &parent) override;
    bool editDetails(ImageService *images, const QString &manuscriptId, const ImageRecord &image,
                     QWidget &parent) override;
    std::optional<ImageRecord> addPasted(ImageService *images, const QString &manuscriptId, const QByteArray &bytes,
                                         QWidget &parent) override;
    bool resizePlacement(ImageService *images, const QString &placementId, QWidget &parent) override;
    std::optional<BackgroundLook> backgroundLook(std::optional<double> opacity, const std::optional<QString> &fit,
                                                 bool coverLock, QWidget &parent) override;

private:
    UserPrompts &m_prompts;
};

} // namespace larkspan
