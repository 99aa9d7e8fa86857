#pragma once

#include "gui/shell/windowcommands.h"
#include "utils/jsontext.h"

#include <QPointer>
#include <functional>
#include <optional>

class QMessageBox;

namespace larkspan {

// The window's commands that create, open, import, export, close and delete
// manuscript files, and the activation that brings the window onto the file
// the manuscript service has open.
class ManuscriptFileCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ManuscriptFileCommands(MainWindow &window) : WindowCommands(window) {}

    using DeleteFunction = std::function<bool(const QString &)>;
    // The modal choice of a registered manuscript; nothing when cancelled or
    // when "New Manuscript" was chosen (which then runs the new command).
    std::optional<QString> runSelectionDialog(const OrderedJson &manuscripts,
                                               const DeleteFunction &onDeleteRequested = {});

public slots:
    void newManuscript();
    void openManuscript();
    void importManuscriptFile();
    void openAndActivateByIdAfterImport(const QString &manuscriptId);
    void exportManuscriptFile();
    void deleteCurrentOrSelectManuscript();
    bool deleteManuscriptById(const QString &manuscriptId);
    // Offers, one by one, manuscript files found in the projects folder.
    void processPendingDiscoveredManuscripts();
    // The notice after an open that upgraded the file; once per file and window.
    void reportCompatibilityMigration();
    // The manuscript must already be open in the manuscript service.
    void activateManuscript(const QString &manuscriptId, const QString &title);
    // As above, for callers that know only the title of the open file.
    void activateManuscript(const QString &title);
    // Fills the outline for the open manuscript; the index panel follows.
    void populateTree(const QString &title);
    // Rebuilds the outline and selects `selectNodeId` (the root when empty or gone).
    void refreshTree(const QString &selectNodeId);
    // Run once, on the turn after the window first appears.
    void autoOpenOnStartup();
    void endCurrentSession();
    void closeManuscript();
    // Asked before an older file is changed; true only for "Upgrade & Open".
    bool confirmSchemaMigration(int fromVersion, int toVersion);

signals:
    // The manuscript the service has open became the window's, before its outline is built.
    void manuscriptOpened(const QString &manuscriptId);
    // The outline was rebuilt from the file.
    void treeRebuilt();
    void manuscriptClosed();

private:
    // Opens by id and activates; false when the open failed or was declined.
    bool openChosenManuscript(const QString &manuscriptId, const QString &failureTitle = QStringLiteral("Error"),
                              const QString &failureText = QStringLiteral("Failed to open manuscript:"));
    // The status bar's Spell, Grammar and Show Tokens boxes for the open
    // manuscript, or reset and disabled when none is open.
    void syncStatusChecks();
    QString m_lastMigrationNoticePath;
    QPointer<QMessageBox> m_migrationNoticeBox;
    // Legacy citation style ids become the style ids of today.
    void normaliseCitationStyle();
};

} // namespace larkspan
