#include "gui/analysis/analysiscommands.h"

#include "gui/common/framecolours.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace larkspan {

AnalysisCommands::AnalysisCommands(AnalysisContext context, QObject *parent) : QObject(parent), m(context) {}

QString AnalysisCommands::spellCheckPendingToolTip() {
    return QStringLiteral("Inline spell checking is not available in this version yet.");
}

QString AnalysisCommands::grammarCheckPendingToolTip() {
    return QStringLiteral("Inline grammar checking is not available in this version yet.");
}

void AnalysisCommands::refreshGrammarAvailability() {
    bool available = false;
    try {
        const OrderedJson url = m.settings.get(QStringLiteral("grammar_languagetool_server_url"));
        available = url.is_string() && !QString::fromStdString(url.get<std::string>()).trimmed().isEmpty();
        if (!available && m.grammarServerManager)
            available = !m.grammarServerManager->effectiveUrl().isEmpty();
    } catch (const std::exception &) {
        available = false;
    }
    m_grammarAvailable = available;
    setIntegrationStatus(&m.languageToolStatusLabel, QStringLiteral("LanguageTool"), available,
                         available ? QStringLiteral("LanguageTool detected \u2014 inline grammar checking is available.")
                                   : QStringLiteral("LanguageTool not detected. Click 'Set up LanguageTool' in "
                                                    "Preferences \u2192 Grammar to install it, or point at a running "
                                                    "server URL."));
    // Inline checking itself is still to come: both boxes stay off and say why.
    for (QCheckBox *box : {&m.grammarCheckBox, &m.spellCheckBox}) {
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        box->setEnabled(false);
    }
    m.spellCheckBox.setToolTip(spellCheckPendingToolTip());
    m.grammarCheckBox.setToolTip(available ? grammarCheckPendingToolTip()
                                           : QStringLiteral("Grammar checking unavailable \u2014 LanguageTool was not "
                                                            "detected (configure it in Preferences \u2192 Grammar)."));
}

} // namespace larkspan
