#pragma once

#include "gui/shell/windowcommands.h"
#include "services/store/nodetype.h"

#include <memory>

namespace larkspan {

class ContentSaver;

// The content editor's window commands: saving prose, tokens, spelling, grammar, typewriter scrolling.
class EditorCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit EditorCommands(MainWindow &window);
    ~EditorCommands() override;

    // Fills the three editors with the node the window has just made current.
    void updateDetailPanels(const NodeDetails &details);

public slots:
    // Writes the content editor's document into the current node when it changed.
    void saveContentChange();

private:
    ContentSaver &saver();
    // A read-only derived view (a chapter's or the book's prose): the first
    // part at once, the rest appended on later turns of the event loop.
    void loadDerivedContent(const QString &content);
    void appendDerivedChunk(const QStringList &chunks, int index, quint64 generation, const QString &nodeId);
    // Bumped by every load, so appends for a node no longer shown stop.
    quint64 m_loadGeneration = 0;

    std::unique_ptr<ContentSaver> m_saver;
};

} // namespace larkspan
