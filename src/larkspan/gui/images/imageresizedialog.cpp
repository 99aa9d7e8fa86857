/*
 * Lets the user set the display size of one placed image through two spin boxes that can be locked
 * to the picture's own proportions. The constructor reads the placement and its image, works out
 * the natural size and ratio, and fills the fields from the stored size where there is one. While
 * the lock is on, each field's change handler sets the other field, with a shared flag keeping the
 * two from answering each other. Nothing is written until OK runs apply, which closes the dialog
 * only when the store accepts the size.
 */
#include "gui/images/imageresizedialog.h"

#include "gui/common/statuserror.h"
#include "gui/images/imageprompts.h"
#include "services/images/imageservice.h"
#include "utils/textrules.h"
#include "utils/errors.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// The other edge under the ratio lock: halves go to the even neighbour, as
// every size rule of the program rounds, and a ratio far from square stays
// inside the fields' range instead of overflowing.
int editFor(double value) {
    // Clamping comes before the conversion because a double outside int's range has no defined int
    // value. At a ratio of 40, a width of 100 gives 2.5, which becomes 32.
    const double bounded = std::clamp(value, double(ImageResizeDialog::MIN_EDGE_PX),
                                      double(ImageResizeDialog::MAX_EDGE_PX));
    return int(roundHalfEven(bounded));
}

} // namespace

ImageResizeDialog::ImageResizeDialog(ImageService *imageService, const QString &placementId, QWidget *parent,
                                     UserPrompts *prompts)
    : QDialog(parent), m_images(imageService), m_prompts(imagePromptsOr(prompts)), m_placementId(placementId) {
    setObjectName(QStringLiteral("imageResizeDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("Resize Image"));
    setMinimumWidth(360);

    std::optional<PlacementRecord> placement;
    std::optional<ImageRecord> image;
    if (m_images) {
        try {
            // The placement is assigned before its image is looked up, so if reading the image
            // throws, the stored display size is still used below.
            placement = m_images->getPlacement(placementId);
            if (placement)
                image = m_images->getImage(placement->imageId);
        } catch (const std::exception &error) {
            // The dialog still opens, without the picture's own size.
            showWindowStatusError(parent, QStringLiteral("The picture could not be read"), error);
        }
    }
    if (image && !image->data.isEmpty()) {
        QImage picture;
        // Both edges must be positive, as they go into the ratio as dividend and divisor. If the
        // bytes don't decode, the members keep their 100 x 100 defaults.
        if (picture.loadFromData(image->data) && picture.width() > 0 && picture.height() > 0) {
            m_naturalWidth = picture.width();
            m_naturalHeight = picture.height();
        }
    }
    // Taken from the natural size, not the stored one. A 600 x 300 picture stored as 300 x 300
    // opens that way, but changing its width to 400 sets the height to 200.
    m_ratio = double(m_naturalWidth) / double(m_naturalHeight);
    int width = m_naturalWidth;
    int height = m_naturalHeight;
    // Each edge is replaced on its own, so a placement with only a width stored keeps the natural
    // height. The minimum is taken in 64 bits, before the narrowing to int could wrap a huge
    // stored value.
    if (placement && placement->displayWidthPx && *placement->displayWidthPx > 0)
        width = int(std::min<qint64>(*placement->displayWidthPx, MAX_EDGE_PX));
    if (placement && placement->displayHeightPx && *placement->displayHeightPx > 0)
        height = int(std::min<qint64>(*placement->displayHeightPx, MAX_EDGE_PX));

    auto *box = new QVBoxLayout(this);
    QString name = QStringLiteral("(unnamed image)");
    if (image && image->name && !image->name->isEmpty())
        name = *image->name;
    else if (image && !image->shortId.isEmpty())
        name = image->shortId;
    // The stored name is shown as typed, in a bold font rather than markup.
    auto *nameLabel = new QLabel(name);
    nameLabel->setObjectName(QStringLiteral("imageResizeName"));
    nameLabel->setTextFormat(Qt::PlainText);
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    box->addWidget(nameLabel);
    auto *natural = new QLabel(
        QStringLiteral("Natural size: %1 \u00d7 %2 px").arg(m_naturalWidth).arg(m_naturalHeight));
    natural->setObjectName(QStringLiteral("imageResizeNatural"));
    natural->setStyleSheet(QStringLiteral("color: #666;"));
    box->addWidget(natural);
    auto *form = new QFormLayout;
    auto field = [&](const QString &objectName, int value) {
        auto *spin = new QSpinBox;
        spin->setObjectName(objectName);
        // The range must be set before the value, because a spin box starts at 0 to 99 and would
        // cut a larger number. It also raises small sizes: a natural 20 x 20 opens as 32 x 32.
        spin->setRange(MIN_EDGE_PX, MAX_EDGE_PX);
        spin->setSuffix(QStringLiteral(" px"));
        spin->setValue(value);
        return spin;
    };
    m_width = field(QStringLiteral("imageResizeWidth"), width);
    m_height = field(QStringLiteral("imageResizeHeight"), height);
    form->addRow(QStringLiteral("Width:"), m_width);
    form->addRow(QStringLiteral("Height:"), m_height);
    box->addLayout(form);
    m_lock = new QCheckBox(QStringLiteral("Lock aspect ratio"));
    m_lock->setObjectName(QStringLiteral("imageResizeLock"));
    m_lock->setChecked(true);
    box->addWidget(m_lock);
    // Connected after the starting values, so a stored size of another shape
    // opens unchanged.
    connect(m_width, &QSpinBox::valueChanged, this, &ImageResizeDialog::onWidthChanged);
    connect(m_height, &QSpinBox::valueChanged, this, &ImageResizeDialog::onHeightChanged);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImageResizeDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

void ImageResizeDialog::onWidthChanged(int width) {
    // setValue emits valueChanged before it returns, so without the flag the other handler would
    // run and overwrite what was typed. At a ratio of 1.5, a width of 101 gives a height of 67,
    // which would turn the width back into 100.
    if (m_syncing || !m_lock->isChecked())
        return;
    m_syncing = true;
    m_height->setValue(editFor(width / m_ratio));
    m_syncing = false;
}

void ImageResizeDialog::onHeightChanged(int height) {
    if (m_syncing || !m_lock->isChecked())
        return;
    m_syncing = true;
    // The inverse of the width handler: the ratio is width over height, so here it multiplies. At
    // the range limits the result is clamped and the edited field stays as typed, so the
    // proportions no longer match exactly.
    m_width->setValue(editFor(height * m_ratio));
    m_syncing = false;
}

void ImageResizeDialog::apply() {
    // Without a service there is nowhere to store the size, and OK leaves the dialog open.
    if (!m_images)
        return;
    try {
        PlacementDisplayUpdate update;
        // Both edges are stored even if only one was edited, so a placement that had no display
        // size gets an explicit one.
        update.displayWidthPx = m_width->value();
        update.displayHeightPx = m_height->value();
        m_images->updatePlacementDisplay(m_placementId, update);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Resize Image"),
                           messageText(QStringLiteral("Failed to update image size:\n") + errorText(error)));
        // Returning before accept keeps the dialog open with the entered numbers, so the user can
        // try again or cancel.
        return;
    }
    accept();
}

} // namespace larkspan
