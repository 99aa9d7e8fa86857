#include "gui/common/openmanuscript.h"

namespace larkspan {

void OpenManuscript::open(const QString &id, const QString &title) {
    m_id = id;
    m_title = title;
    emit changed();
}

void OpenManuscript::close() {
    if (!m_id && !m_title)
        return;
    m_id.reset();
    m_title.reset();
    emit changed();
}

} // namespace larkspan
