/*
 * Writes the editor's content through a replaceable writer, skipping text equal to the last saved
 * content and reporting failures in the result instead of throwing LarkspanError or standard
 * exceptions. ShortLockWait separately shortens a connection's lock wait for the length of a
 * scope.
 */
#include "gui/editor/contentsaver.h"

#include "gui/common/contentmarkup.h"
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "services/store/editservice.h"
#include "utils/errors.h"

#include <algorithm>

namespace larkspan {

// Without a handler or an open connection the object does nothing, and neither does its
// destructor.
ShortLockWait::ShortLockWait(DBHandler *db) {
    if (!db || !db->connection)
        return;
    m_connection = db->connection;
    m_previous = m_connection->busyTimeout();
    // The smaller value wins, so a wait of 5000 ms drops to 150 while one of 50 stays.
    m_connection->setBusyTimeout(std::min(m_previous, WAIT_MS));
}

ShortLockWait::~ShortLockWait() {
    if (m_connection)
        m_connection->setBusyTimeout(m_previous);
}

ContentSaver::ContentSaver(EditService &editService)
    : m_writer(
          [&editService](const NodeRef &node, const QString &content) { editService.updateContent(node, content); }) {}

ContentSaver::ContentSaver(Writer writer) : m_writer(std::move(writer)) {}

ContentSaver::Result ContentSaver::save(const NodeRef &node, const QString &editorHtml,
                                        const QString &editorPlainText) {
    return saveContent(node, ContentMarkup::contentToSave(editorHtml, editorPlainText));
}

// The comparison ignores the node, so setLastSavedContent must be called when another node is
// opened.
ContentSaver::Result ContentSaver::saveContent(const NodeRef &node, const QString &content) {
    Result result;
    result.content = content;
    if (content == m_lastSavedContent)
        return result;
    try {
        m_writer(node, content);
    } catch (const LarkspanError &error) {
        result.outcome = Outcome::Failed;
        result.error = error.message();
        return result;
    } catch (const std::exception &error) {
        result.outcome = Outcome::Failed;
        result.error = errorText(error);
        return result;
    }
    m_lastSavedContent = content;
    result.outcome = Outcome::Saved;
    return result;
}

} // namespace larkspan
