/*
 * Supplies the controls and reading rules for settings shown in a dialog: the entity panel order,
 * the default font and size, and the text and background colours. Stored values are JSON that may
 * be missing or of the wrong kind, so the read helpers convert what they can and otherwise fall
 * back. The create methods for the order, font and size controls must run before the loaders,
 * which use those widgets unchecked. loadFormatting remembers what was stored, and
 * changedFormatting compares the controls with it to find what needs saving.
 */
#include "gui/settings/settingswindow.h"

#include "database/dbhandler.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>

namespace larkspan {

namespace {

const QString FONT_FAMILY_KEY = QStringLiteral("default_font_family");
const QString FONT_SIZE_KEY = QStringLiteral("default_font_size");
const QString TEXT_COLOR_KEY = QStringLiteral("default_text_color");
const QString BG_COLOR_KEY = QStringLiteral("default_background_color");

// Appends every ordering of `remaining` to `out`, depth first. Each level puts one kind on the
// shared prefix, recurses with the rest and takes it off again, so the prefix is unchanged on
// return. Four kinds give 4 x 3 x 2 x 1 = 24 orderings, and the first is the input order itself.
void permute(const QStringList &remaining, QStringList &prefix, QList<QStringList> &out) {
    if (remaining.isEmpty()) {
        out.append(prefix);
        return;
    }
    for (const QString &kind : remaining) {
        QStringList rest = remaining;
        rest.removeOne(kind);
        prefix.append(kind);
        permute(rest, prefix, out);
        prefix.removeLast();
    }
}

} // namespace

SettingsWindow::SettingsWindow(SettingsService &settings, ImageService &images, UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_images(images), m_prompts(prompts) {
    setWindowModality(Qt::ApplicationModal);
    setResult(QDialog::Rejected);
    // A resizable window with the ordinary title-bar buttons, like a main window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
}

// This sequence is also the default order and the order in which normalizeEntityOrder adds missing
// kinds. A kind added here multiplies the entries of the order combo: five kinds would make 120.
const QStringList &SettingsWindow::entityPanelTypes() {
    static const QStringList types = {QStringLiteral("location"), QStringLiteral("organisation"),
                                      QStringLiteral("character"), QStringLiteral("item")};
    return types;
}

QString SettingsWindow::entityPanelLabel(const QString &kind) {
    if (kind == QLatin1String("location"))
        return QStringLiteral("Locations");
    if (kind == QLatin1String("organisation"))
        return QStringLiteral("Organisations/Factions");
    if (kind == QLatin1String("character"))
        return QStringLiteral("Characters");
    if (kind == QLatin1String("item"))
        return QStringLiteral("Items");
    // A kind without a label of its own gets its first letter raised, so "vehicle" would read
    // "Vehicle".
    return kind.isEmpty() ? kind : kind.left(1).toUpper() + kind.mid(1);
}

QList<SettingsWindow::EntityOrder> SettingsWindow::buildEntityOrderOptions() {
    QList<EntityOrder> out;
    QStringList prefix;
    permute(entityPanelTypes(), prefix, out);
    return out;
}

QString SettingsWindow::formatEntityOrderLabel(const EntityOrder &order) {
    QStringList labels;
    for (const QString &kind : order)
        labels << entityPanelLabel(kind);
    return labels.join(QStringLiteral(" -> "));
}

// Turns whatever is stored into a full order with each known kind exactly once, as the combo
// lookup needs. Unknown, repeated and non-text entries are dropped and missing kinds go to the
// end: ["item", "item", "x", "character"] becomes item, character, location, organisation.
SettingsWindow::EntityOrder SettingsWindow::normalizeEntityOrder(const OrderedJson &stored) {
    if (!stored.is_array())
        return entityPanelTypes();
    EntityOrder order;
    for (const OrderedJson &entry : stored) {
        if (!entry.is_string())
            continue;
        const QString kind = QString::fromStdString(entry.get<std::string>());
        if (entityPanelTypes().contains(kind) && !order.contains(kind))
            order << kind;
    }
    for (const QString &kind : entityPanelTypes())
        if (!order.contains(kind))
            order << kind;
    return order;
}

// Weighs the channels by how bright they look to the eye and picks white text below 128, black
// from there on. Pure red gives 299 * 255 / 1000 = 76.2 and so white; pure green gives 149.7 and
// so black.
QColor SettingsWindow::contrastingColor(const QColor &background) {
    const double brightness =
        (299.0 * background.red() + 587.0 * background.green() + 114.0 * background.blue()) / 1000.0;
    return brightness < 128.0 ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

// Lets a failure through to the caller, which decides between a message in the window and a log
// entry.
OrderedJson SettingsWindow::read(const QString &key) const { return m_settings.get(key); }

// Accepts a flag stored as any JSON kind: a number is on unless zero, and text, a list or an
// object is on unless empty. The text "false" therefore counts as on, while null is off.
bool SettingsWindow::readFlag(const QString &key) const {
    try {
        const OrderedJson value = read(key);
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number())
            return value.get<double>() != 0.0;
        if (value.is_string())
            return !value.get<std::string>().empty();
        if (value.is_array() || value.is_object())
            return !value.empty();
    } catch (const std::exception &error) {
        // It shows as unticked, as an empty one does.
        showWindowStatusError(this, QStringLiteral("The setting %1 could not be read").arg(key), error);
    }
    return false;
}

// Yields nothing when the value has no usable whole number, so callers can tell that from a real
// 0. Fractions are cut towards zero, 2.9 to 2 and -2.9 to -2, but only for JSON numbers: the text
// " 42 " gives 42 and the text "4.5" gives nothing.
std::optional<qint64> SettingsWindow::wholeNumber(const OrderedJson &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converting a double outside the target's range is undefined behaviour in C++, so
        // infinities, NaN and huge values are turned away before the cast.
        if (!std::isfinite(number) || std::abs(number) > 1e15)
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        bool ok = false;
        const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

int SettingsWindow::readWhole(const QString &key, int fallback) const {
    try {
        const auto number = wholeNumber(read(key));
        // Zero counts as not set and shows the fallback; so does 0.5, which wholeNumber cuts to 0.
        if (!number || *number == 0)
            return fallback;
        // The value is clamped before it is narrowed to int, so 3000000000 becomes 2147483647
        // instead of wrapping to a negative number.
        return int(std::clamp<qint64>(*number, -2147483647, 2147483647));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a number setting; its default is shown"), error);
        return fallback;
    }
}

// Text comes back as it is, null as empty, and any other kind as its JSON text, so a value of an
// unexpected kind can still be seen.
QString SettingsWindow::readText(const QString &key) const {
    try {
        const OrderedJson value = m_settings.getAsWritten(key);
        if (value.is_null())
            return {};
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : jsonDumps(value);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a setting; it is shown empty"), error);
        return {};
    }
}

// Each entry carries its order as item data, which findOrderComboIndex and selectedEntityOrder
// read back; the label is for display only. The combo has no parent yet, so the caller's layout
// has to take it over.
QComboBox *SettingsWindow::createEntityOrderCombo() {
    m_entityOrderCombo = new QComboBox;
    m_entityOrderCombo->setObjectName(QStringLiteral("entityPanelOrderCombo"));
    for (const EntityOrder &order : buildEntityOrderOptions())
        m_entityOrderCombo->addItem(formatEntityOrderLabel(order), order);
    return m_entityOrderCombo;
}

QFontComboBox *SettingsWindow::createFontCombo() {
    m_fontCombo = new QFontComboBox;
    m_fontCombo->setObjectName(QStringLiteral("fontCombo"));
    return m_fontCombo;
}

QSpinBox *SettingsWindow::createFontSizeSpin() {
    m_sizeSpin = new QSpinBox;
    m_sizeSpin->setObjectName(QStringLiteral("sizeSpinBox"));
    // QSpinBox forces values into this range, so a stored size outside it is shown as 8 or 72.
    m_sizeSpin->setRange(8, 72);
    return m_sizeSpin;
}

QPushButton *SettingsWindow::createTextColorButton() {
    m_textColorButton = new QPushButton(QStringLiteral("Choose Color..."));
    m_textColorButton->setObjectName(QStringLiteral("textColorButton"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise open the colour picker.
    m_textColorButton->setAutoDefault(false);
    connect(m_textColorButton, &QPushButton::clicked, this, &SettingsWindow::chooseTextColor);
    return m_textColorButton;
}

QPushButton *SettingsWindow::createBgColorButton() {
    m_bgColorButton = new QPushButton(QStringLiteral("Choose Color..."));
    m_bgColorButton->setObjectName(QStringLiteral("bgColorButton"));
    m_bgColorButton->setAutoDefault(false);
    connect(m_bgColorButton, &QPushButton::clicked, this, &SettingsWindow::chooseBgColor);
    return m_bgColorButton;
}

// Falls back to entry 0, which is the default order because permute produces that one first.
int SettingsWindow::findOrderComboIndex(const EntityOrder &order) const {
    for (int i = 0; i < m_entityOrderCombo->count(); ++i)
        if (m_entityOrderCombo->itemData(i).toStringList() == order)
            return i;
    return 0;
}

void SettingsWindow::loadEntityOrder() {
    OrderedJson stored;
    try {
        stored = read(QStringLiteral("entity_panel_order"));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entity panel order; the default order is shown"), error);
        // Null is not an array, so normalizeEntityOrder answers with the default order.
        stored = nullptr;
    }
    m_entityOrderCombo->setCurrentIndex(findOrderComboIndex(normalizeEntityOrder(stored)));
}

SettingsWindow::EntityOrder SettingsWindow::selectedEntityOrder() const {
    return m_entityOrderCombo->currentData().toStringList();
}

// Fills the controls and records a loaded value only for settings that were stored in the expected
// kind. An empty record makes changedFormatting report the setting even when the user leaves the
// control alone.
void SettingsWindow::loadFormatting() {
    // The records are cleared first, so a read that throws midway leaves none from an earlier
    // load.
    m_loadedFontFamily.reset();
    m_loadedFontSize.reset();
    m_loadedTextColor.reset();
    m_loadedBgColor.reset();
    try {
        const OrderedJson family = read(FONT_FAMILY_KEY);
        if (family.is_string()) {
            m_fontCombo->setCurrentFont(QFont(QString::fromStdString(family.get<std::string>())));
            // The family is read back from the combo, not taken from the stored text, so a name
            // the combo resolves differently does not look like a change by the user.
            m_loadedFontFamily = m_fontCombo->currentFont().family();
        }
        const OrderedJson size = read(FONT_SIZE_KEY);
        if (size.is_number_integer()) {
            m_sizeSpin->setValue(size.get<int>());
            // The stored size is kept here, not the one shown: a stored 100 is displayed as 72 and
            // is therefore reported as changed.
            m_loadedFontSize = size.get<int>();
        }
        const OrderedJson text = read(TEXT_COLOR_KEY);
        m_textColor = QColor(text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString());
        if (!m_textColor.isValid())
            m_textColor = QColor(0, 0, 0);
        // The record is the normalised name of the colour shown, so a stored "red" is compared as
        // "#ff0000". Stored text that is no colour is recorded as the black fallback and does not
        // count as changed.
        if (text.is_string())
            m_loadedTextColor = m_textColor.name();
        const OrderedJson background = read(BG_COLOR_KEY);
        m_bgColor = QColor(background.is_string() ? QString::fromStdString(background.get<std::string>()) : QString());
        if (!m_bgColor.isValid())
            m_bgColor = QColor(255, 255, 255);
        if (background.is_string())
            m_loadedBgColor = m_bgColor.name();
    } catch (const std::exception &error) {
        // What could not be read keeps its fallback and counts as changed.
        showWindowStatusError(this, QStringLiteral("The colours could not be read"), error);
    }
    updateColorButtons();
}

void SettingsWindow::updateColorButtons() {
    if (m_textColorButton)
        m_textColorButton->setStyleSheet(QStringLiteral("background-color: %1; color: %2;")
                                             .arg(m_textColor.name(), contrastingColor(m_textColor).name()));
    if (m_bgColorButton)
        m_bgColorButton->setStyleSheet(QStringLiteral("background-color: %1;").arg(m_bgColor.name()));
}

// An invalid colour means that nothing was chosen, both from m_colorPicker, which replaces the
// standard dialog when set, and from QColorDialog on cancel. Callers must test for it before
// storing the result.
QColor SettingsWindow::pickColor(const QColor &current, const QString &title) {
    if (m_colorPicker) {
        const auto chosen = m_colorPicker(this, current, title);
        return chosen ? *chosen : QColor();
    }
    return QColorDialog::getColor(current, this, title);
}

void SettingsWindow::chooseTextColor() {
    const QColor chosen = pickColor(m_textColor, QStringLiteral("Choose Text Color"));
    if (!chosen.isValid())
        return;
    m_textColor = chosen;
    updateColorButtons();
}

void SettingsWindow::chooseBgColor() {
    const QColor chosen = pickColor(m_bgColor, QStringLiteral("Choose Background Color"));
    if (!chosen.isValid())
        return;
    m_bgColor = chosen;
    updateColorButtons();
}

// Lists only the settings whose control differs from the loaded record or that have no record.
// `sizeValue` lets the caller decide the JSON form in which the size is stored; it must not be
// empty, since it is called without a check.
QList<std::pair<QString, OrderedJson>>
SettingsWindow::changedFormatting(const std::function<OrderedJson(int)> &sizeValue) const {
    QList<std::pair<QString, OrderedJson>> out;
    const QString family = m_fontCombo->currentFont().family();
    if (!m_loadedFontFamily || *m_loadedFontFamily != family)
        out.append({FONT_FAMILY_KEY, toStd(family)});
    if (!m_loadedFontSize || *m_loadedFontSize != m_sizeSpin->value())
        out.append({FONT_SIZE_KEY, sizeValue(m_sizeSpin->value())});
    if (!m_loadedTextColor || *m_loadedTextColor != m_textColor.name())
        out.append({TEXT_COLOR_KEY, toStd(m_textColor.name())});
    if (!m_loadedBgColor || *m_loadedBgColor != m_bgColor.name())
        out.append({BG_COLOR_KEY, toStd(m_bgColor.name())});
    return out;
}

// Returns whether the proposed limits may be saved. The question appears only when at least one
// exceeds its warning threshold and the warning has not been acknowledged before; Cancel is the
// default button, so a stray Enter does not accept.
bool SettingsWindow::confirmImageCapAcknowledgement(const QList<std::pair<QString, qint64>> &proposals) {
    bool raised = false;
    for (const auto &[key, valueMb] : proposals)
        raised = raised || ImageService::capExceedsWarningThreshold(key, valueMb);
    if (!raised)
        return true;
    if (m_images.hasAcknowledgedCapWarning())
        return true;
    const auto answer = m_prompts.question(this, QStringLiteral("Image Limits \u2014 Confirm"), CAP_WARNING_TEXT,
                                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return false;
    try {
        m_images.acknowledgeCapWarning();
    } catch (const std::exception &error) {
        // The author said yes; a failure to remember it only means asking again.
        showWindowStatusError(this, QStringLiteral("The answer could not be remembered"), error);
    }
    return true;
}

} // namespace larkspan
