/*
 * Builds a modal window around one picture given as encoded bytes. The constructor lays out the
 * label and footer first, then identifies the format, decodes, shrinks the picture if needed and
 * sizes the window to the result. Each failing step leaves its message in the label and returns
 * early, so the Close button works in every case.
 */
#include "gui/images/imagepreviewoverlay.h"

#include "services/images/imageservice.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace larkspan {

ImagePreviewOverlay::ImagePreviewOverlay(const QByteArray &bytes, const QString &title, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("imagePreviewOverlay"));
    setWindowTitle(title);
    setModal(true);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_label = new QLabel;
    m_label->setObjectName(QStringLiteral("previewPicture"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("QLabel { background: #222; }"));
    box->addWidget(m_label, 1);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(8, 6, 8, 8);
    footer->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("previewClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(close);
    box->addLayout(footer);

    QString format;
    try {
        // Throws for bytes of no supported format; the name it returns is then passed to Qt as the
        // decoder to use.
        format = sniffImageFormat(bytes);
    } catch (const FormatNotSupportedError &) {
        m_label->setText(QStringLiteral("<span style='color:#aaa'>(unsupported image)</span>"));
        resize(420, 200);
        return;
    }
    QImage picture;
    if (!picture.loadFromData(bytes, format.toUpper().toLatin1().constData())) {
        m_label->setText(QStringLiteral("<span style='color:#aaa'>(decode failed)</span>"));
        resize(420, 200);
        return;
    }
    QSize available(1024, 768);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The floors keep the area usable on a tiny screen: 1920 x 1080 gives 1760 x 920, while a
        // width of 400 gives 320 rather than 240.
        available = QSize(std::max(320, area.width() - 2 * SCREEN_MARGIN), std::max(240, area.height() - 2 * SCREEN_MARGIN));
    }
    const QSize size = fittedPictureSize(picture.size(), available);
    if (size != picture.size())
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_label->setPixmap(QPixmap::fromImage(picture));
    resize(picture.width(), picture.height() + FOOTER_HEIGHT);
}

QSize ImagePreviewOverlay::fittedPictureSize(const QSize &picture, const QSize &available) {
    // The footer's height comes off first, since the window adds it back below the picture. In an
    // area of 1760 x 920 the target is 1760 x 872, so a 4000 x 2000 picture becomes 1744 x 872.
    const QSize target(available.width(), available.height() - FOOTER_HEIGHT);
    if (picture.width() <= target.width() && picture.height() <= target.height())
        return picture;
    return picture.scaled(target, Qt::KeepAspectRatio);
}

} // namespace larkspan
