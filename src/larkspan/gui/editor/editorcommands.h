#pragma once

#include "gui/app/windowcommands.h"
#include "services/nodetype.h"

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
    void _updateDetailPanels(const NodeDetails &details);

public slots:
    // Writes the content editor's document into the current node when it changed.
    void _saveContentChange();

private:
    ContentSaver &saver();

    std::unique_ptr<ContentSaver> m_saver;
};

} // namespace larkspan
