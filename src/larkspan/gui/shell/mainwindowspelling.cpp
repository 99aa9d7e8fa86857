// The window's wiring of the inline spelling check: the controller over the
// editor, and what other areas hand it or ask of it.
#include "gui/shell/mainwindow.h"

#include "gui/analysis/analysiscommands.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/nodebackground.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/entities/entitycommands.h"
#include "gui/shell/navigationcommands.h"
#include "gui/shell/windowservices.h"

#include <QCheckBox>
#include <QMenu>

namespace larkspan {

// Needs the editor, entity, navigation and analysis commands, the editor area and the node
// background to exist already, since it calls into them or connects to them. The default text
// colour is read from the node background here, when the checker is made.
void MainWindow::createSpellCheck() {
    m_spellCheckCommands = new SpellCheckCommands({.settings = *m_services.settings,
                                                   .manuscript = *m_manuscript,
                                                   .contentEdit = *m_contentEdit,
                                                   .spellCheckBox = *m_spellCheckBox,
                                                   .ukAction = *m_spellLangUkAction,
                                                   .usAction = *m_spellLangUsAction,
                                                   .overlays = m_editorCommands->overlays(),
                                                   .colours = m_nodeBackground->defaultTextColour()},
                                                  this);
    // A local copy lets the lambdas below capture the checker itself. They are good only while it
    // lives, as nothing here clears the hooks again.
    SpellCheckCommands *spelling = m_spellCheckCommands;
    // Request and answer travel separately: this call returns nothing, and the words reach the
    // checker through the setEntityVocabulary hook set next.
    spelling->requestEntityVocabulary = [this] { m_entityCommands->refreshEntityVocabulary(); };
    m_entityCommands->hooks.setEntityVocabulary = [spelling](const QSet<QString> &words) {
        spelling->setEntityVocabulary(words);
    };
    m_editorArea->contextMenu().hooks.spellingSection = std::bind_front(&SpellCheckCommands::addMenuSection, spelling);
    connect(m_editorCommands, &EditorCommands::nodeLoadStarting, spelling, &SpellCheckCommands::nodeLoadStarting);
    connect(m_editorCommands, &EditorCommands::nodeLoadFinished, spelling, &SpellCheckCommands::nodeLoadFinished);
    m_navigationCommands->hooks.rehighlightSpelling = [spelling] { spelling->rehighlightNow(); };
    // Words may have joined the dictionary or the ignore list in the report.
    connect(m_analysisCommands, &AnalysisCommands::manuscriptReportClosed, spelling,
            &SpellCheckCommands::rehighlightNow);
    // Comes last, so that whatever attach() asks for, such as the entity vocabulary, finds its
    // hooks and connections in place.
    spelling->attach();
}

} // namespace larkspan
