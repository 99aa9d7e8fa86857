#pragma once

#include "gui/common/annotationcards.h"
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
class MainViews;
class SpanHighlights;
class NodeSelection;
class OpenManuscript;
class SettingsService;
class OutlineModel;
class UserPrompts;

// What the annotations' window commands work with, handed over by the window.
struct AnnotationContext {
    SettingsService &settings;
    // Made when first shown; it then takes the manuscript and the node.
    DeferredPage<AnnotationsPanel> &panel;
    NodeSelection &selection;
    // Its session holds the book's annotations.
    OpenManuscript &manuscript;
    const OutlineModel &outline;
    QTextEdit &contentEdit;
    QStatusBar &statusBar;
    UserPrompts &prompts;
    QWidget &dialogParent;
    // A jump to a span's text shows the content view.
    MainViews &views;
};

// What the annotations follow in the content editor, there once it is built.
struct AnnotationLinks {
    SpanHighlights &spans;
};

// The annotations panel in the window: the open book's service, the panel
// following the current node, span notes from the editor's selection, and
// jumps from a span note back to its text.
class AnnotationCommands : public QObject, public AnnotationCards {
    Q_OBJECT
public:
    explicit AnnotationCommands(AnnotationContext context, QObject *parent = nullptr);
    ~AnnotationCommands() override;

    AnnotationService *service() const override;
    void reloadCards() override;
    void showCard(const QString &annotationId) override;

    // The panel's signals, the manuscript's opening and closing, an emptied
    // selection, and the editor's span painting.
    void attach(AnnotationLinks links);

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
    void addSpanCommentFor(const QTextCursor &cursor) override;

private:
    void loadCurrentNode();
    // The open manuscript's service, id and highlight switch, then the node.
    void preparePanel(AnnotationsPanel &panel);
    void placeCaret(qint64 position);
    void refreshSpanHighlights();

    AnnotationContext m;
    std::optional<QString> m_manuscriptId;
    SpanHighlights *m_spans = nullptr;
};

} // namespace larkspan
