#pragma once

#include "gui/common/deferredpage.h"
#include "services/structure/annotationservice.h"

#include <QObject>
#include <QTextCursor>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QStatusBar;
class QTextEdit;
class QWidget;

namespace larkspan {

class AnnotationsPanel;
class DBHandler;
class NodeSelection;
class OpenManuscript;
class SettingsService;
class OutlineModel;
class UserPrompts;

// What the annotations' window commands work with, handed over by the window.
struct AnnotationContext {
    DBHandler &db;
    SettingsService &settings;
    // Made when first shown; it then takes the manuscript and the node.
    DeferredPage<AnnotationsPanel> &panel;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    const OutlineModel &outline;
    QTextEdit &contentEdit;
    QStatusBar &statusBar;
    UserPrompts &prompts;
    QWidget &dialogParent;
};

// The annotations panel in the window: a service per manuscript, the panel
// following the current node, span notes from the editor's selection, and
// jumps from a span note back to its text.
class AnnotationCommands : public QObject {
    Q_OBJECT
public:
    explicit AnnotationCommands(AnnotationContext context, QObject *parent = nullptr);
    ~AnnotationCommands() override;

    AnnotationService *service() const { return m_service.get(); }

    // Work of other areas; the window sets those built.
    struct Hooks {
        std::function<void()> showContentView;
        // Repaints the span highlights in the editor's resolved view.
        std::function<void()> refreshSpanHighlights;
        // The selection's anchor (start, end, quote) in resolved-view
        // positions, whichever view shows it; without it the editor's own.
        std::function<std::optional<std::tuple<qint64, qint64, QString>>(const QTextCursor &)> spanAnchorFor;
    };
    Hooks hooks;

public slots:
    void onManuscriptOpened(const QString &manuscriptId);
    void onManuscriptClosed();
    void onNodeLoaded();
    void onAnnotationsChanged();
    void onJumpToSpanSource(const larkspan::AnnotationRecord &record);
    void onAddSpanAnnotationFromPanel();
    void onSpanHighlightToggled(bool enabled);
    // Asks for the note and stores it for the content editor's selection.
    void addSpanCommentFromCursor();
    // The same for a selection taken earlier (the context menu's, as it was built).
    void addSpanCommentFor(const QTextCursor &cursor);

private:
    void loadCurrentNode();
    // The open manuscript's service, id and highlight switch, then the node.
    void preparePanel(AnnotationsPanel &panel);
    void placeCaret(qint64 position);

    AnnotationContext m;
    std::unique_ptr<AnnotationService> m_service;
    std::optional<QString> m_manuscriptId;
};

} // namespace larkspan
