/*
 * Keeps the open book's id and title apart from its session: open and close emit changed and leave
 * the session alone, while setSession only switches whose signals are passed on.
 */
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

void OpenManuscript::setSession(ManuscriptSession *session) {
    if (m_session == session)
        return;
    // Otherwise a replaced session that lives on would still be heard as the current one.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (!session)
        return;
    connect(session, &ManuscriptSession::contentSaved, this, &OpenManuscript::contentSaved);
    connect(session, &ManuscriptSession::structureChanged, this, &OpenManuscript::structureChanged);
    connect(session, &ManuscriptSession::aboutToClose, this, &OpenManuscript::aboutToClose);
}

} // namespace larkspan
