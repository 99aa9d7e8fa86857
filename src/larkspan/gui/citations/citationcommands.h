#pragma once

#include "services/citations/cslstyles.h"

#include <QObject>
#include <QString>
#include <functional>

class QLabel;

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
    // The status bar's Zotero indicator and where the probe asks.
    QLabel &zoteroStatusLabel;
    QString zoteroBaseUrl;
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
    // Starts one probe of the local Zotero on a worker thread, unless one is
    // still running; its answer arrives through zoteroStatusChecked.
    void checkZoteroStatusAsync();
    void onZoteroStatusChecked(bool running);

public:
    bool zoteroAvailable() const { return m_zoteroAvailable; }
    bool zoteroCheckInProgress() const { return m_zoteroCheckInProgress; }

signals:
    void zoteroStatusChecked(bool running);

private:
    CitationContext m;
    bool m_zoteroCheckInProgress = false;
    bool m_zoteroAvailable = false;
};

} // namespace larkspan
