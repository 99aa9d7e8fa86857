#pragma once

#include <QByteArray>
#include <QDialog>
#include <QSize>

class QLabel;

namespace larkspan {

// One image as large as the screen allows, modal, closed by its button or
// Escape.
class ImagePreviewOverlay : public QDialog {
    Q_OBJECT
public:
    static constexpr int SCREEN_MARGIN = 80;
    static constexpr int FOOTER_HEIGHT = 48;

    explicit ImagePreviewOverlay(const QByteArray &bytes, const QString &title = QStringLiteral("Image Preview"),
                                 QWidget *parent = nullptr);

    // The picture's size within an available screen area (margins already
    // taken off): scaled down to fit, never enlarged.
    static QSize fittedPictureSize(const QSize &picture, const QSize &available);
    QLabel *pictureLabel() const { return m_label; }

private:
    QLabel *m_label = nullptr;
};

} // namespace larkspan
