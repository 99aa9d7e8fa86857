#pragma once

#include <QDialog>
#include <QString>

class QTableWidget;

namespace larkspan {

class CompilePresetService;
struct CompilePreset;
class UserPrompts;

// The manuscript's presets in a table, each with Rename, Set Default,
// Duplicate and Delete; every action writes at once. Close accepts, which
// tells the caller to reload its preset list.
class PresetManagementDialog : public QDialog {
    Q_OBJECT
public:
    PresetManagementDialog(CompilePresetService &presets, UserPrompts &prompts, const QString &manuscriptId,
                           QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    void loadPresets();
    QWidget *createActionWidget(const CompilePreset &preset);
    void onRename(const CompilePreset &preset);
    void onSetDefault(const CompilePreset &preset);
    void onDuplicate(const CompilePreset &preset);
    void onDelete(const CompilePreset &preset);

    CompilePresetService &m_presets;
    UserPrompts &m_prompts;
    QString m_manuscriptId;
    QTableWidget *m_table = nullptr;
};

} // namespace larkspan
