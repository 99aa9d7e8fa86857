#pragma once

#include "utils/jsontext.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QFontComboBox;
class QPushButton;
class QSpinBox;

namespace larkspan {

class ImageService;
class SettingsService;
class UserPrompts;

// What the two settings windows share: the modal frame (exec gives Accepted
// only after a successful save), the entity-panel order chooser, the text and
// background colour buttons, the rule that the four formatting values are
// written only when changed, and the one-time acknowledgement of raised image
// caps. A QDialog, so the window's one dialog seam runs both windows
// application-modal and tests drive them without blocking.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    // An order is the four orderable entity kinds, each exactly once.
    using EntityOrder = QStringList;

    static const QStringList &entityPanelTypes();
    static QString entityPanelLabel(const QString &kind);
    // All 24 orders, depth-first over the base order.
    static QList<EntityOrder> buildEntityOrderOptions();
    static QString formatEntityOrderLabel(const EntityOrder &order);
    // Keeps the known kinds once each, in stored order, then the missing ones.
    static EntityOrder normalizeEntityOrder(const OrderedJson &stored);
    // White on a dark background, black on a light one (brightness 128 is light).
    static QColor contrastingColor(const QColor &background);

    // Picks the colour for a button; nothing when the author cancels.
    using ColorPicker = std::function<std::optional<QColor>(QWidget *parent, const QColor &current, const QString &title)>;
    void setColorPicker(ColorPicker picker) { m_colorPicker = std::move(picker); }

    QColor textColor() const { return m_textColor; }
    QColor backgroundColor() const { return m_bgColor; }
    QPushButton *textColorButton() const { return m_textColorButton; }
    QPushButton *bgColorButton() const { return m_bgColorButton; }
    QComboBox *entityPanelOrderCombo() const { return m_entityOrderCombo; }
    QFontComboBox *fontCombo() const { return m_fontCombo; }
    QSpinBox *sizeSpinBox() const { return m_sizeSpin; }

public slots:
    void chooseTextColor();
    void chooseBgColor();

protected:
    // The window's image store remembers the answer about raised image limits.
    SettingsWindow(SettingsService &settings, ImageService &images, UserPrompts &prompts, QWidget *parent);

    // --- reading effective values
    OrderedJson read(const QString &key) const;
    // True for a true, non-zero or non-empty value.
    bool readFlag(const QString &key) const;
    // The value as a whole number; `fallback` for an empty, zero or unreadable one.
    int readWhole(const QString &key, int fallback) const;
    QString readText(const QString &key) const;
    static std::optional<qint64> wholeNumber(const OrderedJson &value);

    // --- the shared controls, built by the subclass where its layout wants them
    QComboBox *createEntityOrderCombo();
    QFontComboBox *createFontCombo();
    QSpinBox *createFontSizeSpin();
    QPushButton *createTextColorButton();
    QPushButton *createBgColorButton();

    void loadEntityOrder();
    void loadFormatting();
    void updateColorButtons();
    EntityOrder selectedEntityOrder() const;
    int findOrderComboIndex(const EntityOrder &order) const;

    // The formatting keys whose shown value differs from what was loaded,
    // with the value to store (the size as `sizeValue` gives it).
    QList<std::pair<QString, OrderedJson>> changedFormatting(const std::function<OrderedJson(int)> &sizeValue) const;

    // Asks once before caps above twice their defaults are stored; false
    // abandons the save.
    bool confirmImageCapAcknowledgement(const QList<std::pair<QString, qint64>> &proposals);

    SettingsService &m_settings;
    ImageService &m_images;
    UserPrompts &m_prompts;

private:
    QColor pickColor(const QColor &current, const QString &title);

    ColorPicker m_colorPicker;
    QComboBox *m_entityOrderCombo = nullptr;
    QFontComboBox *m_fontCombo = nullptr;
    QSpinBox *m_sizeSpin = nullptr;
    QPushButton *m_textColorButton = nullptr;
    QPushButton *m_bgColorButton = nullptr;
    QColor m_textColor{0, 0, 0};
    QColor m_bgColor{255, 255, 255};
    std::optional<QString> m_loadedFontFamily;
    std::optional<int> m_loadedFontSize;
    std::optional<QString> m_loadedTextColor;
    std::optional<QString> m_loadedBgColor;
};

} // namespace larkspan
