#pragma once

#include "gui/settings/settingswindow.h"

#include <QHash>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace larkspan {

class GrammarServerSetup;

// The application-wide layer of the settings: every value goes into the
// "defaults" of config.json and counts for each manuscript without an
// override of its own. Shows effective values, so saving with a manuscript
// open carries that manuscript's overrides into the global values.
class PreferencesDialog : public SettingsWindow {
    Q_OBJECT
public:
    static constexpr int Accepted = QDialog::Accepted;
    static constexpr int Rejected = QDialog::Rejected;

    // Restarts the program after a confirmed theme change; the window's
    // opener supplies it, since only the launcher knows how.
    using Relaunch = std::function<void(QWidget *parent, const QString &failureMessage)>;

    PreferencesDialog(SettingsService &settings, ImageService &images, UserPrompts &prompts, Relaunch relaunch = {},
                      QWidget *parent = nullptr);

    // Brings the privacy group into view (where the consent question points).
    void showPrivacyPage();

    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *resetButton() const { return m_resetButton; }
    QGroupBox *privacyGroup() const { return m_privacyGroup; }
    // The grammar server's Browse, Check setup and Set up buttons.
    GrammarServerSetup &grammarSetup() const { return *m_grammarSetup; }
    // The explanatory text of the privacy group, as shown.
    static QString privacyText();

public slots:
    void onSave();
    void onResetAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    void loadValues();
    QGroupBox *group(const QString &title);
    QCheckBox *checkRow(QGroupBox *box, const QString &label, const QString &key);
    QSpinBox *spinRow(QGroupBox *box, const QString &label, const QString &key, int minimum, int maximum,
                      int shownWhenEmpty);
    QLabel *note(QGroupBox *box, const QString &text, bool rich = false);
    void offerRelaunchForTheme();

    Relaunch m_relaunch;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_body = nullptr;
    QHash<QString, QCheckBox *> m_checks;
    QHash<QString, QSpinBox *> m_spins;
    QHash<QString, int> m_spinFallbacks;
    QComboBox *m_indexColumnsCombo = nullptr;
    QComboBox *m_themeCombo = nullptr;
    QLineEdit *m_serverUrlEdit = nullptr;
    QLineEdit *m_installPathEdit = nullptr;
    GrammarServerSetup *m_grammarSetup = nullptr;
    QGroupBox *m_privacyGroup = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace larkspan
