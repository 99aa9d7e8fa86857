/*
 * Calls the edit service's prepareIndexHits in small timed steps, from start until it returns
 * true, the manuscript is no longer the one given, or an exception ends it.
 */
#include "gui/editor/indexhitpreparation.h"

#include "services/store/editservice.h"
#include "utils/errorlog.h"

#include <exception>

namespace larkspan {

IndexHitPreparation::IndexHitPreparation(EditService &edit, QObject *parent) : QObject(parent), m_edit(edit) {
    connect(&m_timer, &QTimer::timeout, this, &IndexHitPreparation::step);
}

void IndexHitPreparation::start(const QString &manuscriptId) {
    m_manuscriptId = manuscriptId;
    // The window settles first; then short steps with room for events
    // between them.
    m_timer.start(FIRST_STEP_DELAY_MS);
}

void IndexHitPreparation::stop() {
    m_timer.stop();
    m_manuscriptId.clear();
}

void IndexHitPreparation::step() {
    m_timer.setInterval(STEP_INTERVAL_MS);
    try {
        // The manuscript is compared first, so no step is spent on a different one than start was
        // given.
        if (m_edit.manuscriptId() != m_manuscriptId || m_edit.prepareIndexHits(LEAVES_PER_STEP))
            stop();
    } catch (const std::exception &error) {
        ignoreError(error, "only a head start: the save matches what is missing and reports its own errors");
        stop();
    }
}

} // namespace larkspan
