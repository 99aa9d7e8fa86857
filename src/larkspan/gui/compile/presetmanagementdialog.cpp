/*
 * Shows one manuscript's presets in a table and carries out the row buttons' actions through the
 * preset service. loadPresets fills the table from the service, and createActionWidget gives each
 * row its buttons, tied to a copy of that row's preset. A click leads to one of the four handlers,
 * which asks the user where needed, calls the service and then loads the whole table again. The
 * dialog keeps no preset list of its own, so the service remains the one source of what is shown.
 */
#include "gui/compile/presetmanagementdialog.h"

#include "gui/common/userprompts.h"
#include "services/compile/compilepresetservice.h"
#include "utils/errors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace larkspan {

// The service and the prompts are kept by reference and must outlive the dialog. The table and the
// Close button are made without a parent; adding them to the layout hands them to the dialog.
PresetManagementDialog::PresetManagementDialog(CompilePresetService &presets, UserPrompts &prompts,
                                               const QString &manuscriptId, QWidget *parent)
    : QDialog(parent), m_presets(presets), m_prompts(prompts), m_manuscriptId(manuscriptId) {
    setObjectName(QStringLiteral("presetManagementDialog"));
    setWindowTitle(QStringLiteral("Manage Presets"));
    setModal(true);
    setMinimumSize(600, 400);
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 4);
    m_table->setObjectName(QStringLiteral("presetTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Preset Name"), QStringLiteral("Default"), QStringLiteral("Created"), QStringLiteral("Actions")});
    m_table->setColumnWidth(0, 200);
    m_table->setColumnWidth(1, 80);
    m_table->setColumnWidth(2, 150);
    m_table->setColumnWidth(3, 150);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Comes last because it fills m_table, which must exist with its four columns.
    loadPresets();
}

// Safe to call again at any time after construction: the rows are dropped first, along with their
// items and button widgets, so no button from an earlier load is left in the table.
void PresetManagementDialog::loadPresets() {
    m_table->setRowCount(0);
    const QList<CompilePreset> presets = m_presets.listPresets(m_manuscriptId);
    m_table->setRowCount(int(presets.size()));
    for (int row = 0; row < presets.size(); ++row) {
        const CompilePreset &preset = presets[row];
        m_table->setItem(row, 0,
                         new QTableWidgetItem(preset.presetName +
                                              (preset.isBuiltin ? QStringLiteral("  (built-in)") : QString())));
        auto *flag = new QTableWidgetItem(preset.isDefault ? QStringLiteral("\u2713") : QString());
        flag->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 1, flag);
        // Keeps the part before the first "T", which is the date of an ISO timestamp. Text without
        // a "T" is shown whole.
        m_table->setItem(row, 2, new QTableWidgetItem(preset.createdAt.section(QLatin1Char('T'), 0, 0)));
        m_table->setCellWidget(row, 3, createActionWidget(preset));
    }
}

// Builds the button row for one preset; which buttons are enabled is fixed here and changes only
// when the table is loaded again.
QWidget *PresetManagementDialog::createActionWidget(const CompilePreset &preset) {
    auto *widget = new QWidget;
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(2, 0, 2, 0);
    // Takes the handler as a member function pointer and runs it on this dialog, which is also the
    // connection's context, so the connection ends with the dialog. The button is returned so that
    // the caller can disable it or add a tooltip.
    const auto addButton = [&](const QString &text, const QString &name, int width, auto slot) {
        auto *button = new QPushButton(text);
        button->setObjectName(name);
        button->setMaximumWidth(width);
        // The table is rebuilt after every action, so each click runs on a copy.
        connect(button, &QPushButton::clicked, this, [this, slot, preset] { (this->*slot)(preset); });
        row->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("Rename"), QStringLiteral("renameButton"), 80, &PresetManagementDialog::onRename);
    // The current default has nothing to gain from this action, so its button is disabled.
    addButton(QStringLiteral("Set Default"), QStringLiteral("setDefaultButton"), 100, &PresetManagementDialog::onSetDefault)
        ->setEnabled(!preset.isDefault);
    addButton(QStringLiteral("Duplicate"), QStringLiteral("duplicateButton"), 90, &PresetManagementDialog::onDuplicate);
    QPushButton *remove =
        addButton(QStringLiteral("Delete"), QStringLiteral("deleteButton"), 80, &PresetManagementDialog::onDelete);
    if (preset.isBuiltin) {
        remove->setEnabled(false);
        remove->setToolTip(QStringLiteral("Built-in presets cannot be deleted. Duplicate to customise."));
    }
    row->addStretch(1);
    return widget;
}

// The box starts with the current name. A missing or empty answer ends the method before the
// service is called or the table reloaded.
void PresetManagementDialog::onRename(const CompilePreset &preset) {
    const std::optional<QString> name =
        m_prompts.getText(this, QStringLiteral("Rename Preset"),
                          QStringLiteral("New name for '%1':").arg(preset.presetName), preset.presetName);
    if (!name || name->isEmpty())
        return;
    try {
        m_presets.updatePreset(preset.id, name->trimmed());
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
    }
    // Runs after a failure too, so the table shows what the service holds rather than what was
    // asked for.
    loadPresets();
}

// Reloads the whole table, since moving the default can change the tick and the button state of
// another row as well as this one.
void PresetManagementDialog::onSetDefault(const CompilePreset &preset) {
    try {
        m_presets.setDefaultPreset(preset.id);
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
    }
    loadPresets();
}

// Copies the settings held in the row's preset, as they were when the table was last loaded. A
// preset named "Print" suggests "Print copy".
void PresetManagementDialog::onDuplicate(const CompilePreset &preset) {
    const std::optional<QString> name = m_prompts.getText(
        this, QStringLiteral("Duplicate Preset"), QStringLiteral("Name for the copy of '") + preset.presetName +
                                                      QStringLiteral("':"),
        preset.presetName + QStringLiteral(" copy"));
    // The name is tested after trimming, so one made only of spaces creates nothing.
    if (!name || name->trimmed().isEmpty())
        return;
    try {
        m_presets.createPreset(m_manuscriptId, name->trimmed(), preset.settings, false, false);
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
    }
    loadPresets();
}

// No is the preselected answer, and anything other than Yes leaves the preset and the table
// untouched. The service can still refuse, which brings a warning.
void PresetManagementDialog::onDelete(const CompilePreset &preset) {
    if (m_prompts.question(this, QStringLiteral("Delete Preset"),
                           QStringLiteral("Are you sure you want to delete preset '") + preset.presetName +
                               QStringLiteral("'?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m_presets.deletePreset(preset.id);
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Error"), error.message());
    }
    loadPresets();
}

} // namespace larkspan
