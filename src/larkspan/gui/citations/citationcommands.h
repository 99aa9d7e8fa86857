#pragma once

#include "services/citations/cslstyles.h"

#include <QObject>
#include <QString>
#include <functional>

namespace larkspan {

class NodeSelection;
class SettingsService;
class StructureService;

// What the citation commands work with.
struct CitationContext {
    SettingsService &settings;
    StructureService &structure;
    NodeSelection &selection;
    // Rebuilds the outline and selects this node (the root when empty).
    std::function<void(const QString &selectNodeId)> refreshTree;
};

// Citations, bibliography sources, citation styles and the Zotero probe.
class CitationCommands : public QObject {
    Q_OBJECT
public:
    explicit CitationCommands(CitationContext context, QObject *parent = nullptr);

    // Whether styles can be rendered through a CSL processor in this build.
    static bool cslProcessorAvailable() { return citeprocAvailable; }

public slots:
    // The heading of the Bibliography chapter: empty follows the citation
    // style, otherwise "Bibliography" or "References".
    void setBibliographyLabel(const QString &label);

private:
    CitationContext m;
};

} // namespace larkspan
