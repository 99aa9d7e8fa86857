/*
 * Opens the two settings dialogs and, once one is accepted, passes the change on: the restore
 * point timer is set up again first, then signals tell the listeners. A dialog that is not
 * accepted ends its command there, with nothing retitled or rebuilt.
 */
#include "gui/settings/settingscommands.h"

#include "services/structure/outlinemodel.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/settings/grammarserversetup.h"
#include "gui/settings/manuscriptsettingsdialog.h"
#include "gui/settings/preferencesdialog.h"
#include "gui/settings/restorepointcommands.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"

#include <QTimer>

namespace larkspan {

// The context holds references and a raw pointer, so what it names must outlive this object.
SettingsCommands::SettingsCommands(SettingsContext context, QObject *parent) : QObject(parent), m(std::move(context)) {}

void SettingsCommands::editPreferences() { runPreferences(false); }

void SettingsCommands::editPrivacyPreferences() { runPreferences(true); }

void SettingsCommands::runPreferences(bool privacyPage) {
    PreferencesDialog dialog(m.settings, m.images, m.prompts, m.relaunch, &m.dialogParent);
    // The callback is in place while the dialog runs, so grammarServerChanged does not depend on
    // the preferences being accepted afterwards.
    dialog.grammarSetup().setServerManager(m.grammarServer, [this] { emit grammarServerChanged(); });
    // The dialog's run blocks this method, so the page switch is queued for its event loop; with
    // the dialog as context, it is dropped if the dialog goes first.
    if (privacyPage)
        QTimer::singleShot(0, &dialog, &PreferencesDialog::showPrivacyPage);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    m.restorePoints.configureRestorePointTimer();
    emit preferencesAccepted();
}

// An empty title becomes the placeholder in the outline only; the open manuscript is given the
// title unchanged.
void SettingsCommands::showManuscriptTitle(const QString &title) {
    if (const std::optional<NodeRef> root = m.outline.nodeAt(m.outline.rootIndex()))
        m.outline.setNodeTitle(*root, title.isEmpty() ? QStringLiteral("Untitled Manuscript") : title);
    emit manuscriptRetitled();
}

void SettingsCommands::editManuscriptSettings() {
    if (!m.manuscript.id()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Manuscript Settings"),
                              QStringLiteral("No manuscript is open."));
        return;
    }
    const QString manuscriptId = *m.manuscript.id();
    ManuscriptSettingsDialog dialog(m.settings, m.images, m.prompts, &m.manuscripts, manuscriptId, &m.dialogParent);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    if (dialog.titleWasEdited()) {
        const QString title = dialog.titleValue();
        m.manuscript.open(manuscriptId, title);
        showManuscriptTitle(title);
    }
    m.restorePoints.configureRestorePointTimer();
    emit manuscriptSettingsAccepted();
    // The rebuild comes last because it may throw: the title, the timer and the accepted signal
    // are done by then, and indexHitsRebuilt follows only a success.
    try {
        m.edit.rebuildIndexHits();
        emit indexHitsRebuilt();
    } catch (const std::exception &error) {
        // The index keeps its earlier hits until the next rebuild.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The index could not be rebuilt"), error);
    }
}

} // namespace larkspan
