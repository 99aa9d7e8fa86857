#include "gui/common/pendingcommands.h"

#include <QAction>
#include <QDebug>

namespace larkspan {

const QStringList &PendingCommands::table() {
    static const QStringList commands = {
        // File
        QStringLiteral("ResearchCommands::importResearch"),
        QStringLiteral("ResearchCommands::exportResearch"),
        QStringLiteral("ResearchCommands::showResearchView"),
        // Reports, Writing Tools, Tools
        QStringLiteral("AnalysisCommands::openWritingCoach"),
        QStringLiteral("AnalysisCommands::openStyleCheck"),
        QStringLiteral("AnalysisCommands::openContinuityCheck"),
        QStringLiteral("AnalysisCommands::openReferenceAudit"),
        QStringLiteral("AnalysisCommands::openProjectHealth"),
        // View
        // Help
        QStringLiteral("SampleCommands::createSample"),
        QStringLiteral("SampleCommands::createSampleFromCurrent"),
        QStringLiteral("SampleCommands::selectSample"),
        QStringLiteral("SampleCommands::saveSampleToResources"),
        QStringLiteral("SampleCommands::deleteSample"),
        QStringLiteral("SampleCommands::downloadLatestSamples"),
        // Window shortcuts
        // Start-up and shutdown of the window
        // Timers
        // Signals of the editors and the status bar
    };
    return commands;
}

bool PendingCommands::contains(const QString &name) { return table().contains(name); }

QString PendingCommands::check(const char *name) {
    const QString command = QString::fromLatin1(name);
    if (!contains(command))
        qWarning().noquote() << "no such command:" << command
                             << "(neither built nor listed among the pending commands)";
    return command;
}

void PendingCommands::markAction(QAction *action, const char *name) {
    action->setEnabled(false);
    action->setProperty(PENDING_COMMAND_PROPERTY, check(name));
}

} // namespace larkspan
