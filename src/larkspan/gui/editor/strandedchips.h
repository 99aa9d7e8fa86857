#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QStatusBar;
class QTextDocument;
class QWidget;

namespace larkspan {

class EditService;
class NodeSelection;
class ResizableImageTextEdit;
class ResolvedViewController;
class UserPrompts;

// Text painted in a chip's colour that has no token behind it, usually a
// chip pasted back as formatted prose: it looks protected and live, yet it
// can never update or export as a token. Found under a right-click in the
// resolved view and made plain prose again in the stored markup.
class StrandedChips {
public:
    struct Context {
        ResizableImageTextEdit &contentEdit;
        ResolvedViewController &resolved;
        EditService &edit;
        NodeSelection &selection;
        UserPrompts &prompts;
        QWidget &dialogParent;
        QStatusBar *statusBar = nullptr;
    };
    // One run of chip-coloured characters inside one paragraph, [start, end).
    struct Run {
        int start = 0;
        int end = 0;
        QString text;
        bool operator==(const Run &other) const = default;
    };

    explicit StrandedChips(Context context);

    // Shows the node again once the markup changed; set by the window.
    std::function<void()> reloadNode;

    // The run containing pos, both ends counted, so a click just behind it finds it.
    static std::optional<std::pair<int, int>> chipRunAt(const QTextDocument &document, int pos);
    static QList<Run> chipRunsIn(const QTextDocument &document);

    // The stranded chip at a position of the shown document, if one is there.
    std::optional<Run> strandedChipAt(int pos) const;
    // The one-entry menu for a right-click at this global position; null
    // when there is no stranded chip under it (or nothing to offer here).
    std::unique_ptr<QMenu> buildMenu(const QPoint &globalPos);
    // Every copy of the chip's text in the node's markup loses the chip colour.
    void convertToPlainText(const Run &chip);

private:
    Context m;
};

} // namespace larkspan
