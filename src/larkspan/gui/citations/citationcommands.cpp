#include "gui/citations/citationcommands.h"

#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "services/store/settingsservice.h"
#include "services/citations/zoteroservice.h"
#include "services/structure/structureservice.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>

namespace larkspan {

CitationCommands::CitationCommands(CitationContext context, QObject *parent) : QObject(parent), m(std::move(context)) {
    connect(this, &CitationCommands::zoteroStatusChecked, this, &CitationCommands::onZoteroStatusChecked);
}

void CitationCommands::checkZoteroStatusAsync() {
    if (m_zoteroCheckInProgress)
        return;
    m_zoteroCheckInProgress = true;
    // The answer comes back through the application object, which outlives
    // the window: a window closed during a probe is simply not told.
    QPointer<CitationCommands> self(this);
    const QString baseUrl = m.zoteroBaseUrl.isEmpty() ? ZoteroService::DEFAULT_BASE_URL : m.zoteroBaseUrl;
    QThreadPool::globalInstance()->start([self, baseUrl] {
        bool running = false;
        try {
            running = ZoteroService(baseUrl).isAvailable();
        } catch (const std::exception &) {
            running = false;
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, running] {
                    if (self)
                        emit self->zoteroStatusChecked(running);
                },
                Qt::QueuedConnection);
    });
}

void CitationCommands::onZoteroStatusChecked(bool running) {
    m_zoteroCheckInProgress = false;
    m_zoteroAvailable = running;
    setIntegrationStatus(&m.zoteroStatusLabel, QStringLiteral("Zotero"), running,
                         running ? QStringLiteral("Zotero is running \u2014 import references via Citation \u2192 "
                                                  "Insert Citation.")
                                 : QStringLiteral("Zotero is not running (or its local API is off). Start Zotero and "
                                                  "enable Settings \u2192 Advanced \u2192 'Allow other applications "
                                                  "on this computer to communicate with Zotero'."));
}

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
