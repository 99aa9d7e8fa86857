#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QSlider;

namespace larkspan {

// Opacity and fit of a node's background picture.
class BackgroundPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int OPACITY_UI_MIN = 0;
    static constexpr int OPACITY_UI_MAX = 100;
    static constexpr int OPACITY_UI_DEFAULT = 20;
    // Fit values in the order of the box.
    static const QStringList &fitValues();

    BackgroundPropertiesDialog(std::optional<double> currentOpacity, const std::optional<QString> &currentFit,
                               QWidget *parent = nullptr, bool coverLock = false);

    double opacity() const;
    QString fit() const;

private:
    QSlider *m_slider = nullptr;
    QLabel *m_valueLabel = nullptr;
    QComboBox *m_fitBox = nullptr;
};

} // namespace larkspan
