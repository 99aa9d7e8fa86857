#include "gui/settings/settingscommands.h"

#include "services/structure/outlinemodel.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/settings/manuscriptsettingsdialog.h"
#include "gui/settings/preferencesdialog.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"

#include <QTimer>

namespace larkspan {

namespace {

void run(const std::function<void()> &hook) {
    if (hook)
        hook();
}

} // namespace

SettingsCommands::SettingsCommands(SettingsContext context, SettingsHooks hooks, QObject *parent)
    : QObject(parent), m(context), m_hooks(std::move(hooks)) {}

void SettingsCommands::editPreferences() { runPreferences(false); }

void SettingsCommands::editPrivacyPreferences() { runPreferences(true); }

void SettingsCommands::runPreferences(bool privacyPage) {
    PreferencesDialog dialog(m.settings, m.prompts, m_hooks.relaunch, &m.dialogParent);
    if (privacyPage)
        QTimer::singleShot(0, &dialog, &PreferencesDialog::showPrivacyPage);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    run(m_hooks.configureRestorePointTimer);
    run(m_hooks.applyEntityPanelOrder);
    run(m_hooks.refreshEntityPanel);
    run(m_hooks.applyCollectionsPanelVisibility);
    run(m_hooks.configureProfiling);
    run(m_hooks.refreshGrammarAvailability);
    emit preferencesAccepted();
}

void SettingsCommands::showManuscriptTitle(const QString &title) {
    if (const std::optional<NodeRef> root = m.outline.nodeAt(m.outline.rootIndex()))
        m.outline.setNodeTitle(*root, title.isEmpty() ? QStringLiteral("Untitled Manuscript") : title);
    run(m_hooks.updateWindowTitle);
}

void SettingsCommands::editManuscriptSettings() {
    if (!m.manuscript.id()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Manuscript Settings"),
                              QStringLiteral("No manuscript is open."));
        return;
    }
    const QString manuscriptId = *m.manuscript.id();
    ManuscriptSettingsDialog dialog(m.settings, m.prompts, &m.manuscripts, manuscriptId, &m.dialogParent);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    if (dialog.titleWasEdited()) {
        const QString title = dialog.titleValue();
        m.manuscript.open(manuscriptId, title);
        showManuscriptTitle(title);
    }
    run(m_hooks.configureRestorePointTimer);
    run(m_hooks.applyEntityPanelOrder);
    run(m_hooks.updateWordCounts);
    run(m_hooks.refreshEntityPanel);
    run(m_hooks.applyCollectionsPanelVisibility);
    try {
        m.edit.rebuildIndexHits(manuscriptId);
        run(m_hooks.refreshIndexPanel);
    } catch (const std::exception &) {
        // The index keeps its earlier hits until the next rebuild.
    }
    emit manuscriptSettingsAccepted();
}

} // namespace larkspan
