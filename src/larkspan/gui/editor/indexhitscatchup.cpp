#include "gui/editor/indexhitscatchup.h"

#include "gui/common/statuserror.h"
#include "services/store/editservice.h"

#include <exception>

namespace larkspan {

IndexHitsCatchUp::IndexHitsCatchUp(EditService &edit, QStatusBar *statusBar, QObject *parent)
    : QObject(parent), m_edit(edit), m_statusBar(statusBar) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(PAUSE_MS);
    connect(&m_timer, &QTimer::timeout, this, &IndexHitsCatchUp::finish);
}

void IndexHitsCatchUp::schedule(const QString &manuscriptId) {
    // Another book's hits are stored before this one's wait begins.
    if (isPending() && m_manuscriptId != manuscriptId)
        finish();
    m_manuscriptId = manuscriptId;
    m_timer.start();
}

void IndexHitsCatchUp::finish() {
    m_timer.stop();
    if (!isPending())
        return;
    const QString manuscriptId = m_manuscriptId;
    m_manuscriptId.clear();
    // A book closed meanwhile matches what it is missing at its next save.
    if (m_edit.manuscriptId() != manuscriptId)
        return;
    try {
        m_edit.storeIndexHits();
    } catch (const std::exception &error) {
        // The next save of any prose matches what is missing again.
        showStatusError(m_statusBar, QStringLiteral("The index hits could not be stored"), error);
        return;
    }
    emit hitsStored();
}

} // namespace larkspan
