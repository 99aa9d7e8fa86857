#pragma once

#include "utils/jsontext.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace larkspan {

class CompilePresetService;
class SettingsService;
class UserPrompts;

// "Compile Settings": a manuscript or global preset, the eight compile
// settings, saving them as a preset of the manuscript or of the profile,
// and for the print preview a scope and the review copy.
class CompileDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString acceptButtonText = QStringLiteral("Export");
        bool printOptions = false;
        // (chapter id, title) in the order offered.
        QList<QPair<QString, QString>> printChapters;
    };

    // Seeding and listing errors reach the caller.
    CompileDialog(CompilePresetService &presets, SettingsService &settings, UserPrompts &prompts,
                  const QString &manuscriptId, const Options &options, QWidget *parent = nullptr);

    // The eight keys with the values of the controls.
    OrderedJson settings() const;
    // The chosen chapter; nothing for the whole manuscript.
    std::optional<QString> printScope() const;
    bool reviewMode() const;
    // (scope, id) of the chosen preset, or nothing.
    const std::optional<QStringList> &selectedPresetRef() const { return m_selectedPresetRef; }

private:
    void buildUi();
    void loadPresets();
    OrderedJson currentEffectiveSettings() const;
    void updateUiFromSettings(const OrderedJson &settings);
    void onPresetSelected(int row);
    void onSavePreset();
    void onSaveGlobalPreset();
    void onManagePresets();

    CompilePresetService &m_presets;
    SettingsService &m_settings;
    UserPrompts &m_prompts;
    QString m_manuscriptId;
    Options m_options;
    OrderedJson m_currentSettings = OrderedJson::object();
    std::optional<QStringList> m_selectedPresetRef;

    QComboBox *m_presetCombo = nullptr;
    QList<QCheckBox *> m_checks;
    QSpinBox *m_indexColumns = nullptr;
    QComboBox *m_margins = nullptr;
    QComboBox *m_scope = nullptr;
    QCheckBox *m_review = nullptr;
};

} // namespace larkspan
