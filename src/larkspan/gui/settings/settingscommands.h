#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace larkspan {

class EditService;
class ManuscriptService;
class OpenManuscript;
class OutlineModel;
class SettingsService;
class UserPrompts;

// What the settings commands work with, handed over by the window.
struct SettingsContext {
    SettingsService &settings;
    ManuscriptService &manuscripts;
    EditService &edit;
    UserPrompts &prompts;
    QWidget &dialogParent;
    OpenManuscript &manuscript;
    // The outline, whose root row is the manuscript.
    OutlineModel &outline;
};

// What the window re-applies after a settings window was saved. Each hook
// may be empty while the part of the window it reaches is not built.
struct SettingsHooks {
    std::function<void()> configureRestorePointTimer;
    std::function<void()> applyEntityPanelOrder;
    std::function<void()> updateWordCounts;
    std::function<void()> refreshEntityPanel;
    std::function<void()> applyCollectionsPanelVisibility;
    std::function<void()> refreshIndexPanel;
    std::function<void()> configureProfiling;
    std::function<void()> refreshGrammarAvailability;
    std::function<void()> updateWindowTitle;
    // Restarts the program after a confirmed theme change.
    std::function<void(QWidget *parent, const QString &failureMessage)> relaunch;
};

// The Preferences of the File menu and the Manuscript Settings of the Edit
// menu: each opens its window through the dialog seam and, once saved, brings
// the running window in line with the new values.
class SettingsCommands : public QObject {
    Q_OBJECT
public:
    SettingsCommands(SettingsContext context, SettingsHooks hooks, QObject *parent = nullptr);

public slots:
    void editPreferences();
    // The preferences opened at the privacy group (where the consent question points).
    void editPrivacyPreferences();
    void editManuscriptSettings();

signals:
    // The preferences were saved; usage information follows the new choice.
    void preferencesAccepted();
    // The manuscript settings were saved; whatever follows a manuscript
    // setting (typewriter switches, ...) reads it again.
    void manuscriptSettingsAccepted();

private:
    void runPreferences(bool privacyPage);
    void showManuscriptTitle(const QString &title);

    SettingsContext m;
    SettingsHooks m_hooks;
};

} // namespace larkspan
