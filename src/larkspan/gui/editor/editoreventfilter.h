#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

namespace larkspan {

class EditorContextMenu;
class ResizableImageTextEdit;
class ResolvedViewController;
class SpanAnnotationCommands;
class TypewriterScroller;

// Routes the content editor's wheel, resize, mouse and context-menu events
// (from the editor and its viewport) to the editor features, and follows
// its caret. Focus is the window's own filter's business.
class EditorEventFilter : public QObject {
    Q_OBJECT
public:
    struct Context {
        ResizableImageTextEdit &contentEdit;
        ResolvedViewController &resolved;
        TypewriterScroller &typewriter;
        SpanAnnotationCommands &spans;
        EditorContextMenu &contextMenu;
        // Set while the window fills the editors.
        bool &updatingUi;
    };
    // Work of other areas; the window sets those built.
    struct Hooks {
        // A left press on editable content, in viewport coordinates (the
        // inline image hit test selects or clears an image there).
        std::function<void(const QPoint &)> leftPress;
        // The viewport was resized (the image selection frame follows it).
        std::function<void()> viewportResized;
        std::function<bool()> hasManuscript;
    };
    Hooks hooks;

    explicit EditorEventFilter(Context context, QObject *parent = nullptr);

    // Installs the filter on the editor and its viewport and follows the caret.
    void install();
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // The caret moved: the span under it shows in the panel, text typed
    // right behind a chip stays prose, and typewriter mode scrolls.
    void onContentCursorMoved();

private:
    Context m;
};

} // namespace larkspan
