#include "gui/citations/citationcommands.h"

#include "gui/common/nodeselection.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"

namespace larkspan {

CitationCommands::CitationCommands(CitationContext context, QObject *parent) : QObject(parent), m(std::move(context)) {}

void CitationCommands::setBibliographyLabel(const QString &label) {
    try {
        m.settings.setManuscript(QStringLiteral("bibliography_label"), label.toStdString());
    } catch (const std::exception &) {
        // The heading is still changed for this session's outline.
    }
    try {
        m.structure.setBibliographyChapterTitle(label.isEmpty() ? std::nullopt : std::optional<QString>(label));
    } catch (const std::exception &) {
        // No Bibliography chapter, or the file refused: the setting holds.
    }
    // The rebuild keeps the open node and loads it again, so an open
    // Bibliography page shows its new heading.
    if (m.refreshTree)
        m.refreshTree(m.selection.nodeId().value_or(QString()));
}

} // namespace larkspan
