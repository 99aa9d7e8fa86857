#include "gui/editor/contentsaver.h"

#include "gui/common/contentmarkup.h"
#include "services/store/editservice.h"
#include "utils/errors.h"

namespace larkspan {

ContentSaver::ContentSaver(EditService &editService)
    : m_writer([&editService](NodeType type, const QString &id, const QString &content) {
          editService.updateContent(type, id, content);
      }) {}

ContentSaver::ContentSaver(Writer writer) : m_writer(std::move(writer)) {}

ContentSaver::Result ContentSaver::save(NodeType nodeType, const QString &nodeId, const QString &editorHtml,
                                        const QString &editorPlainText) {
    return saveContent(nodeType, nodeId, ContentMarkup::contentToSave(editorHtml, editorPlainText));
}

ContentSaver::Result ContentSaver::saveContent(NodeType nodeType, const QString &nodeId, const QString &content) {
    Result result;
    result.content = content;
    if (content == m_lastSavedContent)
        return result;
    try {
        m_writer(nodeType, nodeId, content);
    } catch (const LarkspanError &error) {
        result.outcome = Outcome::Failed;
        result.error = error.message();
        return result;
    } catch (const std::exception &error) {
        result.outcome = Outcome::Failed;
        result.error = QString::fromUtf8(error.what());
        return result;
    }
    m_lastSavedContent = content;
    result.outcome = Outcome::Saved;
    return result;
}

} // namespace larkspan
