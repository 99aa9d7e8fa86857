// The window's wiring of the inline grammar check: the controller over the
// editor, and what other areas hand it or ask of it.
#include "gui/shell/mainwindow.h"

#include "gui/analysis/analysiscommands.h"
#include "gui/common/userprompts.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/grammarcheckcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/settings/grammarserversetup.h"
#include "gui/settings/preferencesdialog.h"
#include "gui/settings/settingscommands.h"
#include "gui/shell/windowservices.h"

#include <QMenu>

namespace larkspan {

// Sets up the inline grammar check and ties it into the neighbouring areas. The controller is
// built from dereferenced members, so the editor, the status bar's box and label, the rules
// action, the check timer and the editor commands must exist before this runs. The editor area and
// the analysis and settings commands must exist too, because they receive hooks here. Calls come
// in through those hooks and through the editor's node-load signals.
void MainWindow::createGrammarCheck() {
    m_grammarCheckCommands =
        new GrammarCheckCommands({.settings = *m_services.settings,
                                  .manuscript = *m_manuscript,
                                  .selection = *m_selection,
                                  .contentEdit = *m_contentEdit,
                                  .grammarCheckBox = *m_grammarCheckBox,
                                  .languageToolStatusLabel = *m_languageToolStatusLabel,
                                  .rulesAction = *m_grammarRulesAction,
                                  .checkTimer = *m_grammarCheckTimer,
                                  .overlays = m_editorCommands->overlays(),
                                  .prompts = m_prompts,
                                  .dialogParent = *this,
                                  .serverManager = m_services.grammarServer,
                                  .retryMs = m_options.grammarRetryMs},
                                 this);
    GrammarCheckCommands *grammar = m_grammarCheckCommands;
    m_editorArea->contextMenu().hooks.grammarSection = std::bind_front(&GrammarCheckCommands::addMenuSection, grammar);
    // Both ends of a node load are reported, so the check can tell text being filled in from text
    // being typed.
    connect(m_editorCommands, &EditorCommands::nodeLoadStarting, grammar, &GrammarCheckCommands::nodeLoadStarting);
    connect(m_editorCommands, &EditorCommands::nodeLoadFinished, grammar, &GrammarCheckCommands::nodeLoadFinished);
    m_analysisCommands->grammarAvailabilityHook =
        std::bind_front(&GrammarCheckCommands::refreshGrammarAvailability, grammar);
    // Only stored here: the body runs when a preferences dialog is prepared, and it hands that
    // dialog the same refresh the analysis hook uses.
    m_settingsCommands->preparePreferences = [this, grammar](PreferencesDialog &dialog) {
        dialog.grammarSetup().setServerManager(m_services.grammarServer,
                                               std::bind_front(&GrammarCheckCommands::refreshGrammarAvailability,
                                                               grammar));
    };
    // Attaching comes last, when the hooks and node-load connections are in place.
    grammar->attach();
}

} // namespace larkspan
