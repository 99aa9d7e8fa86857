#pragma once

#include "gui/settings/settingswindow.h"

#include <QHash>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace larkspan {

class ManuscriptService;

// The open manuscript's metadata and its own overrides of the layered
// settings, in three columns of groups. Shows effective values; Save writes
// every row as this manuscript's override (the formatting values only when
// changed, the image caps only when their box is ticked); the reset removes
// the display overrides at once.
class ManuscriptSettingsDialog : public SettingsWindow {
    Q_OBJECT
public:
    // Without the manuscript service or an id the title is shown read-only and never written.
    ManuscriptSettingsDialog(SettingsService &settings, ImageService &images, UserPrompts &prompts,
                             ManuscriptService *manuscripts = nullptr,
                             const std::optional<QString> &manuscriptId = std::nullopt, QWidget *parent = nullptr);

    QString titleValue() const;
    bool titleWasEdited() const { return m_titleChanged; }

    // The keys whose overrides the reset removes, in the order it removes them.
    static const QStringList &displayOverrideKeys();

    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *resetButton() const { return m_resetButton; }

public slots:
    void onSave();
    void onReset();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    void loadValues();
    // Rows the reset reloads: display, restore-point, panel order and typewriter rows.
    void loadDisplayRows();
    void loadImageCapRow(QCheckBox *check, QSpinBox *spin, const QString &key, int fallback);
    void saveImageCapRow(QCheckBox *check, QSpinBox *spin, const QString &key);
    void syncIndexCustomWordsEnabled();

    QGroupBox *group(QVBoxLayout *column, const QString &title);
    QLineEdit *textRow(QGroupBox *box, const QString &label, const QString &name, const QString &key);
    QPlainTextEdit *areaRow(QGroupBox *box, const QString &label, const QString &name, const QString &key,
                            int height, const QString &placeholder = {});
    QCheckBox *checkRow(QGroupBox *box, const QString &label, const QString &name, const QString &key);
    QSpinBox *spinBox(const QString &name, int minimum, int maximum, int step = 1);

    ManuscriptService *m_manuscripts = nullptr;
    std::optional<QString> m_manuscriptId;
    bool m_titleChanged = false;

    QLineEdit *m_titleEdit = nullptr;
    QHash<QString, QLineEdit *> m_textFields;
    QHash<QString, QPlainTextEdit *> m_textAreas;
    QHash<QString, QCheckBox *> m_checks;
    QSpinBox *m_wordCountSpin = nullptr;
    QComboBox *m_regionCombo = nullptr;
    QComboBox *m_workTypeCombo = nullptr;
    QSpinBox *m_copyrightYearSpin = nullptr;
    QSpinBox *m_firstPublishedSpin = nullptr;
    QComboBox *m_indexColumnsCombo = nullptr;
    QComboBox *m_indexPageSizeCombo = nullptr;
    QSpinBox *m_indexCustomWordsSpin = nullptr;
    QSpinBox *m_intervalSpin = nullptr;
    QSpinBox *m_maxCountSpin = nullptr;
    QSpinBox *m_minKeepSpin = nullptr;
    QSpinBox *m_maxSizeSpin = nullptr;
    QCheckBox *m_capHardCheck = nullptr;
    QSpinBox *m_capHardSpin = nullptr;
    QCheckBox *m_capWarnImageCheck = nullptr;
    QSpinBox *m_capWarnImageSpin = nullptr;
    QCheckBox *m_capWarnTotalCheck = nullptr;
    QSpinBox *m_capWarnTotalSpin = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace larkspan
