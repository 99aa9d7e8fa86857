#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace larkspan {

class PreferencesDialog;

class EditService;
class ImageService;
class LanguageToolServerManager;
class ManuscriptService;
class OpenManuscript;
class RestorePointCommands;
class OutlineModel;
class SettingsService;
class UserPrompts;

// What the settings commands work with, handed over by the window.
struct SettingsContext {
    SettingsService &settings;
    // The window's image store (the answer about raised image limits).
    ImageService &images;
    ManuscriptService &manuscripts;
    EditService &edit;
    UserPrompts &prompts;
    QWidget &dialogParent;
    OpenManuscript &manuscript;
    // The outline, whose root row is the manuscript.
    OutlineModel &outline;
    // The automatic restore point's interval follows both settings windows.
    RestorePointCommands &restorePoints;
    // Restarts the program after a confirmed theme change.
    std::function<void(QWidget *parent, const QString &failureMessage)> relaunch;
    // The LanguageTool server this program may start; none in a window built without one.
    LanguageToolServerManager *grammarServer = nullptr;
};

// The Preferences of the File menu and the Manuscript Settings of the Edit
// menu: each opens its window through the dialog seam and, once saved, says
// so; whatever follows a setting listens and reads it again.
class SettingsCommands : public QObject {
    Q_OBJECT
public:
    explicit SettingsCommands(SettingsContext context, QObject *parent = nullptr);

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
    // The index hits were rebuilt for the manuscript's new index settings.
    void indexHitsRebuilt();
    // The outline shows the manuscript's new title.
    void manuscriptRetitled();
    // A LanguageTool server was set up or tested in Preferences: whether
    // grammar checking is available may have changed.
    void grammarServerChanged();

private:
    void runPreferences(bool privacyPage);
    void showManuscriptTitle(const QString &title);

    SettingsContext m;
};

} // namespace larkspan
