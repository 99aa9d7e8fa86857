/*
 * Decodes image bytes into a pixmap, shrinks it if it exceeds 85% of the primary screen's
 * available area, and shows it centred in a scrolling modal dialog sized around it.
 */
#include "gui/entities/imagepreviewdialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace larkspan {

ImagePreviewDialog::ImagePreviewDialog(const QByteArray &bytes, const QString &title, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("imagePreviewDialog"));
    setWindowTitle(title);
    setModal(true);
    auto *box = new QVBoxLayout(this);
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("previewPicture"));
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pixmap;
    pixmap.loadFromData(bytes);
    // With 1920x1000 available the room is 1632x850, so a 3264x850 picture becomes 1632x425; one
    // that fits is never enlarged.
    if (const QScreen *screen = QGuiApplication::primaryScreen(); screen && !pixmap.isNull()) {
        const QSize room = screen->availableSize() * 0.85;
        if (pixmap.width() > room.width() || pixmap.height() > room.height())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    picture->setPixmap(pixmap);
    auto *scroll = new QScrollArea;
    scroll->setWidget(picture);
    scroll->setWidgetResizable(true);
    box->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
    // Bytes that do not decode leave the pixmap null, so the dialog opens with an empty label and
    // its default size.
    if (!pixmap.isNull())
        resize(pixmap.size() + QSize(40, 80));
}

} // namespace larkspan
