/*
 * Declares the resize dialog, which keeps the natural size and ratio found at construction for as
 * long as it is open and uses them whenever a locked field changes.
 */
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QSpinBox;

namespace larkspan {

class ImageService;
class UserPrompts;

// Display width and height of one inline placement, by number; stores them
// on OK.
class ImageResizeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MIN_EDGE_PX = 32;
    static constexpr int MAX_EDGE_PX = 10000;

    ImageResizeDialog(ImageService *imageService, const QString &placementId, QWidget *parent = nullptr,
                      UserPrompts *prompts = nullptr);

    int naturalWidth() const { return m_naturalWidth; }
    int naturalHeight() const { return m_naturalHeight; }

private:
    void onWidthChanged(int width);
    void onHeightChanged(int height);
    void apply();

    // May be null; the dialog then opens with default sizes.
    ImageService *m_images;
    // Held by reference, so prompts passed in must outlive the dialog.
    UserPrompts &m_prompts;
    QString m_placementId;
    // Stand for the natural size when the picture can't be read, which also keeps the ratio's
    // divisor from being zero.
    int m_naturalWidth = 100;
    int m_naturalHeight = 100;
    double m_ratio = 1.0;
    // True only while one handler is setting the other field.
    bool m_syncing = false;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_height = nullptr;
    QCheckBox *m_lock = nullptr;
};

} // namespace larkspan
