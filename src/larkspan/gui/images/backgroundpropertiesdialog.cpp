/*
 * Builds a modal form for the opacity and fit of a background image and turns its widgets back
 * into values a caller can store. The constructor lays out the slider and fit box, then works out
 * the starting values from the arguments and puts them in. Opacity crosses the boundary as a
 * fraction and lives in the slider as a whole percentage. After the dialog is accepted, the caller
 * reads opacity() and fit(), which take their answers straight from the widgets, so the dialog
 * must still exist at that point.
 */
#include "gui/images/backgroundpropertiesdialog.h"

#include "utils/textrules.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace larkspan {

// The list is built on the first call and then shared, so the returned reference stays valid. Its
// order must match the labels in the constructor, which are paired with it by index.
const QStringList &BackgroundPropertiesDialog::fitValues() {
    static const QStringList values{QStringLiteral("cover"), QStringLiteral("contain"), QStringLiteral("tile"),
                                    QStringLiteral("center")};
    return values;
}

BackgroundPropertiesDialog::BackgroundPropertiesDialog(std::optional<double> currentOpacity,
                                                       const std::optional<QString> &currentFit, QWidget *parent,
                                                       bool coverLock)
    : QDialog(parent) {
    setObjectName(QStringLiteral("backgroundPropertiesDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("Background Image Properties"));
    setMinimumWidth(360);
    auto *box = new QVBoxLayout(this);
    auto *explanation = new QLabel(
        coverLock ? QStringLiteral("Front and back cover images use a fixed presentation: 100 % opacity, fit inside "
                                   "the page (letterbox).  Both controls are locked here because cover images ARE the "
                                   "content and never need to be a watermark or cropped.")
                  : QStringLiteral("Background images sit behind the editor text.  Use a low opacity for a subtle "
                                   "watermark or 100 % for a title-page / chapter-divider image.  The opacity is "
                                   "applied only to the image; prose stays fully readable in both cases."));
    explanation->setWordWrap(true);
    box->addWidget(explanation);
    box->addSpacing(8);
    box->addWidget(new QLabel(QStringLiteral("Opacity")));
    auto *row = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("backgroundOpacitySlider"));
    m_slider->setRange(OPACITY_UI_MIN, OPACITY_UI_MAX);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setTickInterval(10);
    m_valueLabel = new QLabel;
    m_valueLabel->setObjectName(QStringLiteral("backgroundOpacityValue"));
    m_valueLabel->setMinimumWidth(48);
    // This keeps the percentage text in step while the slider moves. It cannot be relied on for
    // the first text, because a slider that is already at the requested value sends no signal.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_valueLabel->setText(QString::number(value) + QLatin1Char('%')); });
    row->addWidget(m_slider, 1);
    row->addWidget(m_valueLabel);
    box->addLayout(row);
    box->addSpacing(8);
    auto *fitRow = new QHBoxLayout;
    fitRow->addWidget(new QLabel(QStringLiteral("Fit:")));
    m_fitBox = new QComboBox;
    m_fitBox->setObjectName(QStringLiteral("backgroundFitBox"));
    const QStringList labels{QStringLiteral("Cover (fill viewport, crop)"), QStringLiteral("Contain (fit inside, letterbox)"),
                             QStringLiteral("Tile (repeat)"), QStringLiteral("Center (natural size, centered)")};
    // Each visible label carries its stored value as item data, so the wording can change without
    // touching what fit() returns. A label added without a matching entry in fitValues() would
    // index past the end of that list.
    for (int i = 0; i < labels.size(); ++i)
        m_fitBox->addItem(labels[i], fitValues()[i]);
    fitRow->addWidget(m_fitBox, 1);
    box->addLayout(fitRow);
    box->addSpacing(8);

    int opacity = OPACITY_UI_DEFAULT;
    QString fit = QStringLiteral("cover");
    // With the cover lock the passed opacity and fit are ignored, and the controls show 100 % and
    // contain.
    if (coverLock) {
        opacity = OPACITY_UI_MAX;
        fit = QStringLiteral("contain");
    } else {
        // A missing or non-finite opacity keeps the default, since NaN would pass through the
        // clamp and has no defined conversion to int. Otherwise 0.256 becomes 25.6 and then 26,
        // while 1.7 is clamped to 100.
        if (currentOpacity && std::isfinite(*currentOpacity))
            opacity = int(roundHalfEven(std::clamp(*currentOpacity * 100.0, double(OPACITY_UI_MIN),
                                                   double(OPACITY_UI_MAX))));
        // An unknown fit keeps cover; looking it up below would give index -1 and leave the box
        // with nothing chosen.
        if (currentFit && fitValues().contains(*currentFit))
            fit = *currentFit;
    }
    m_slider->setValue(opacity);
    // Set by hand because an opacity of 0 equals the slider's initial value, so valueChanged does
    // not fire and the label would stay blank.
    m_valueLabel->setText(QString::number(opacity) + QLatin1Char('%'));
    m_fitBox->setCurrentIndex(int(fitValues().indexOf(fit)));
    m_slider->setEnabled(!coverLock);
    m_fitBox->setEnabled(!coverLock);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // Only the text changes; the button keeps its accept role, so pressing it still raises
    // accepted.
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Apply"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

// Whole percentages come back as fractions, so 26 gives 0.26. An opacity of 0.256 passed in
// therefore returns as 0.26 even if the author moves nothing.
double BackgroundPropertiesDialog::opacity() const { return m_slider->value() / 100.0; }

QString BackgroundPropertiesDialog::fit() const {
    const QString value = m_fitBox->currentData().toString();
    return value.isEmpty() ? QStringLiteral("cover") : value;
}

} // namespace larkspan
