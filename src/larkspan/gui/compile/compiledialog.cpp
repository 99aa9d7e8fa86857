/*
 * Builds the compile settings form, fills it from a preset or from the stored settings, and
 * reports what the controls hold. The controls are made and connected first, then the preset list
 * is loaded; from there each change of the selected row goes through onPresetSelected, which
 * refills the controls. The settings service is only read here: the caller takes settings() after
 * the dialog is accepted and decides what to store. Presets are saved through the preset service,
 * and the list is then loaded afresh.
 */
#include "gui/compile/compiledialog.h"

#include "gui/common/userprompts.h"
#include "gui/compile/exportdialog.h"
#include "gui/compile/presetmanagementdialog.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include "utils/jsontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// First element of the data behind each preset row, with the preset id second. It tells
// onPresetSelected which of the two lookups the id belongs to.
const QString kManuscriptScope = QStringLiteral("manuscript");
const QString kGlobalScope = QStringLiteral("global");

// One check box of the form. The name becomes the object name, and the initial value serves twice:
// when the box is built and when a preset or the settings lack its key. Rows are tied to the
// compile keys by position alone, so adding or moving one means changing both lists alike.
struct CheckRow {
    const char *label;
    const char *name;
    bool initial;
};
// In the order of ExportDialog::compileKeys().
const CheckRow kCheckRows[] = {
    {"Show chapter titles:", "showChapterTitles", true},
    {"Show scene titles:", "showSceneTitles", false},
    {"Show section titles:", "showSectionTitles", false},
    {"Include author notes:", "includeAuthorNotes", false},
    {"Include special chapters in contents:", "includeSpecialInContents", true},
    {"Contents use node title:", "contentsUseNodeTitle", true},
};

// Gives nothing for a missing key, a value that is not a number, or settings that are not an
// object, so callers supply their default with value_or. Fractions are cut off: 12.7 becomes 12.
std::optional<int> numberOf(const OrderedJson &settings, const std::string &key) {
    if (!settings.is_object() || !settings.contains(key) || !settings.at(key).is_number())
        return std::nullopt;
    return int(settings.at(key).get<double>());
}

} // namespace

// The order matters: loadPresets fills the combo box and sets the controls that buildUi creates.
// Errors from the preset service pass through to whoever constructs the dialog.
CompileDialog::CompileDialog(CompilePresetService &presets, SettingsService &settings, UserPrompts &prompts,
                             const QString &manuscriptId, const Options &options, QWidget *parent)
    : QDialog(parent), m_presets(presets), m_settings(settings), m_prompts(prompts), m_manuscriptId(manuscriptId),
      m_options(options) {
    setObjectName(QStringLiteral("compileDialog"));
    setWindowTitle(QStringLiteral("Compile Settings"));
    setModal(true);
    setMinimumSize(600, 500);
    buildUi();
    loadPresets();
}

// Widgets are created without a parent and get one when their layout is attached to the dialog or
// a group box, so Qt deletes them with the dialog.
void CompileDialog::buildUi() {
    auto *layout = new QVBoxLayout(this);
    auto *presetRow = new QHBoxLayout;
    presetRow->addWidget(new QLabel(QStringLiteral("Preset:")));
    m_presetCombo = new QComboBox;
    m_presetCombo->setObjectName(QStringLiteral("presetCombo"));
    presetRow->addWidget(m_presetCombo, 1);
    auto *manage = new QPushButton(QStringLiteral("Manage..."));
    manage->setObjectName(QStringLiteral("managePresetsButton"));
    presetRow->addWidget(manage);
    layout->addLayout(presetRow);

    auto *group = new QGroupBox(QStringLiteral("Export Settings"));
    auto *form = new QFormLayout(group);
    for (const CheckRow &row : kCheckRows) {
        auto *box = new QCheckBox;
        box->setObjectName(QString::fromLatin1(row.name));
        box->setChecked(row.initial);
        m_checks << box;
        form->addRow(QString::fromLatin1(row.label), box);
    }
    m_indexColumns = new QSpinBox;
    m_indexColumns->setObjectName(QStringLiteral("indexColumns"));
    // The spin box clamps to this range, so a stored value of 5 would show, and be returned, as 3.
    m_indexColumns->setRange(1, 3);
    m_indexColumns->setValue(2);
    form->addRow(QStringLiteral("Index columns:"), m_indexColumns);
    m_margins = new QComboBox;
    m_margins->setObjectName(QStringLiteral("pageMargins"));
    // The millimetres are kept as item data next to the label, so that stored numbers can be
    // looked up and settings() gets a plain number back.
    for (const int mm : {5, 10, 15, 20, 25})
        m_margins->addItem(QStringLiteral("%1 mm").arg(mm), mm);
    form->addRow(QStringLiteral("Page margins:"), m_margins);
    layout->addWidget(group);

    // Without print options the scope and review controls stay null, which printScope() and
    // reviewMode() check for.
    if (m_options.printOptions) {
        auto *print = new QGroupBox(QStringLiteral("Print Options"));
        auto *printForm = new QFormLayout(print);
        m_scope = new QComboBox;
        m_scope->setObjectName(QStringLiteral("printScope"));
        // Added without item data; printScope() reads that as the whole manuscript.
        m_scope->addItem(QStringLiteral("Whole manuscript"));
        // The chapter id travels as item data, so chapters with the same title, or none, stay
        // apart.
        for (const auto &[id, title] : m_options.printChapters)
            m_scope->addItem(QStringLiteral("Chapter: ") + (title.isEmpty() ? QStringLiteral("Untitled") : title), id);
        printForm->addRow(QStringLiteral("Scope:"), m_scope);
        m_review = new QCheckBox(QStringLiteral("Review copy (show annotations as numbered notes)"));
        m_review->setObjectName(QStringLiteral("reviewCopy"));
        printForm->addRow(m_review);
        layout->addWidget(print);
    }
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Save as Preset..."));
    save->setObjectName(QStringLiteral("savePresetButton"));
    auto *saveGlobal = new QPushButton(QStringLiteral("Save as Global Preset..."));
    saveGlobal->setObjectName(QStringLiteral("saveGlobalPresetButton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *accept = new QPushButton(m_options.acceptButtonText);
    accept->setObjectName(QStringLiteral("acceptButton"));
    accept->setDefault(true);
    buttons->addWidget(save);
    buttons->addWidget(saveGlobal);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    layout->addLayout(buttons);

    // Connected after the controls are filled, so the values set above do not trigger a slot.
    // Filling the preset list in loadPresets does, and relies on this connection to load the
    // default preset.
    connect(m_presetCombo, &QComboBox::currentIndexChanged, this, &CompileDialog::onPresetSelected);
    connect(manage, &QPushButton::clicked, this, &CompileDialog::onManagePresets);
    connect(save, &QPushButton::clicked, this, &CompileDialog::onSavePreset);
    connect(saveGlobal, &QPushButton::clicked, this, &CompileDialog::onSaveGlobalPreset);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
}

// What the settings service returns for each compile key at this moment, regardless of the preset
// selected or any edits in the controls.
OrderedJson CompileDialog::currentEffectiveSettings() const {
    OrderedJson values = OrderedJson::object();
    for (const QString &key : ExportDialog::compileKeys())
        values[key.toStdString()] = m_settings.get(key);
    return values;
}

// Fills the list from scratch and ends on the default preset or, if there is none, on the current
// settings row. It also runs after a preset is saved, so edits in the controls give way to the
// values of the row it ends on.
void CompileDialog::loadPresets() {
    // Each selection while the list fills runs the preset choice, so the
    // last one made (the default) is what the controls show.
    m_presetCombo->clear();
    // This row carries no data, which is how onPresetSelected recognises it. Being the first item
    // in an empty combo box, it becomes the current row at once.
    m_presetCombo->addItem(QStringLiteral("\u2014 Current Settings \u2014"));
    // These run before the listing so that any presets they add already appear in it.
    m_presets.ensureStarterPresets(m_manuscriptId);
    m_presets.ensurePublisherPresets(m_manuscriptId);
    m_presets.ensureGlobalStarterPresets();
    const QList<CompilePreset> manuscriptPresets = m_presets.listPresets(m_manuscriptId);
    const QList<CompilePreset> globalPresets = m_presets.listGlobalPresets();
    for (const CompilePreset &preset : manuscriptPresets)
        m_presetCombo->addItem(QStringLiteral("[Manuscript] ") + preset.presetName +
                                   (preset.isDefault ? QStringLiteral(" (default)") : QString()),
                               QStringList{kManuscriptScope, preset.id});
    for (const CompilePreset &preset : globalPresets)
        m_presetCombo->addItem(QStringLiteral("[Global] ") + preset.presetName +
                                   (preset.isDefault ? QStringLiteral(" (default)") : QString()),
                               QStringList{kGlobalScope, preset.id});
    // Puts the stored settings in the controls, which is what stays on show when no default preset
    // is found below.
    m_currentSettings = currentEffectiveSettings();
    updateUiFromSettings(m_currentSettings);
    // A default of the manuscript wins over a global one, which is tried only when the first
    // search gives no row. With two manuscript presets, for example, they take rows 1 and 2 and
    // the first global preset is row 3.
    int index = -1;
    if (const auto preset = m_presets.getDefaultPreset(m_manuscriptId))
        index = m_presetCombo->findData(QStringList{kManuscriptScope, preset->id});
    if (index < 0)
        if (const auto global = m_presets.getDefaultGlobalPreset())
            index = m_presetCombo->findData(QStringList{kGlobalScope, global->id});
    // A preset row is at least 1 while the current row is still 0, so this always changes the
    // selection and loads the preset through onPresetSelected.
    if (index >= 0)
        m_presetCombo->setCurrentIndex(index);
}

// Sets every control, using the default where a key is absent: the initial value for a check box,
// 2 index columns and a 5 mm margin. A preset that holds only some keys therefore does not keep
// values from the one shown before.
void CompileDialog::updateUiFromSettings(const OrderedJson &settings) {
    for (int i = 0; i < m_checks.size(); ++i)
        m_checks[i]->setChecked(
            jsonSwitchAt(settings, ExportDialog::compileKeys()[i].toStdString()).value_or(kCheckRows[i].initial));
    m_indexColumns->setValue(numberOf(settings, "index_column_count").value_or(2));
    // Matches only the widths on offer. For a stored 12 there is no entry, findData gives -1 and
    // the combo box keeps its selection.
    const int index = m_margins->findData(numberOf(settings, "page_margin_mm").value_or(5));
    if (index >= 0)
        m_margins->setCurrentIndex(index);
}

// Also called with -1 when the list is cleared; that row has no data and is treated like the
// current settings row.
void CompileDialog::onPresetSelected(int row) {
    const QStringList ref = m_presetCombo->itemData(row).toStringList();
    // Preset rows hold exactly two strings, scope and id; anything else means the stored settings.
    if (ref.size() != 2) {
        m_selectedPresetRef.reset();
        m_currentSettings = currentEffectiveSettings();
        updateUiFromSettings(m_currentSettings);
        return;
    }
    const std::optional<CompilePreset> preset =
        ref[0] == kGlobalScope ? m_presets.getGlobalPreset(ref[1]) : m_presets.getPreset(ref[1]);
    // When the lookup finds no preset, the controls and the remembered choice stay as they were.
    if (!preset)
        return;
    m_selectedPresetRef = ref;
    m_currentSettings = preset->settings;
    updateUiFromSettings(m_currentSettings);
}

// Reads the controls and not the loaded preset, so changes made by hand after choosing a preset
// are included. The same values go to the caller and into newly saved presets.
OrderedJson CompileDialog::settings() const {
    OrderedJson values = OrderedJson::object();
    for (int i = 0; i < m_checks.size(); ++i)
        values[ExportDialog::compileKeys()[i].toStdString()] = m_checks[i]->isChecked();
    values["index_column_count"] = m_indexColumns->value();
    values["page_margin_mm"] = m_margins->currentData().toInt();
    return values;
}

std::optional<QString> CompileDialog::printScope() const {
    // Covers both a dialog without print options and the first row, whose data is an invalid
    // variant.
    if (!m_scope || !m_scope->currentData().isValid())
        return std::nullopt;
    return m_scope->currentData().toString();
}

bool CompileDialog::reviewMode() const { return m_review && m_review->isChecked(); }

// Saves what the controls show now under a name the author gives; cancelling or leaving the name
// empty saves nothing.
void CompileDialog::onSavePreset() {
    const std::optional<QString> name =
        m_prompts.getText(this, QStringLiteral("Save Preset"), QStringLiteral("Preset name:"));
    if (!name || name->isEmpty())
        return;
    try {
        m_presets.createPreset(m_manuscriptId, *name, settings());
    } catch (const InvalidValue &error) {
        // A refused preset leaves the list and the controls untouched, so the author can try again
        // with another name.
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
        return;
    }
    m_prompts.information(this, QStringLiteral("Success"), QStringLiteral("Preset '%1' saved.").arg(*name));
    loadPresets();
}

// Works like onSavePreset, but the preset is stored without a manuscript id and is listed under
// the global scope.
void CompileDialog::onSaveGlobalPreset() {
    const std::optional<QString> name =
        m_prompts.getText(this, QStringLiteral("Save Global Preset"), QStringLiteral("Global preset name:"));
    if (!name || name->isEmpty())
        return;
    try {
        m_presets.createGlobalPreset(*name, settings(), false);
    } catch (const InvalidValue &error) {
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
        return;
    }
    m_prompts.information(this, QStringLiteral("Success"), QStringLiteral("Global preset '%1' saved.").arg(*name));
    loadPresets();
}

void CompileDialog::onManagePresets() {
    PresetManagementDialog dialog(m_presets, m_prompts, m_manuscriptId, this);
    // The list is reloaded only when the management dialog is accepted; any other way of closing
    // it keeps the current selection and edits.
    if (m_prompts.execDialog(dialog) == QDialog::Accepted)
        loadPresets();
}

} // namespace larkspan
