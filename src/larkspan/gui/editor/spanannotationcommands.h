#pragma once

#include "gui/common/spanhighlights.h"
#include "gui/editor/spanannotationanchors.h"

#include <QList>
#include <QString>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <utility>

class QTextCursor;
class QTextDocument;

namespace larkspan {

class AnnotationCards;
class AnnotationService;
class DBHandler;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class ResolvedViewController;
class SettingsService;
struct EditorOverlays;

// The editor's side of span annotations: painting the open node's spans in
// the resolved view, finding a span again by its quote when the stored
// offsets no longer fit the text, and moving the annotations panel to the
// span under the caret. Offsets are always resolved-view positions.
class SpanAnnotationCommands : public SpanHighlights {
public:
    struct Context {
        DBHandler &db;
        SettingsService &settings;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        ResizableImageTextEdit &contentEdit;
        ResolvedViewController &resolved;
        EditorOverlays &overlays;
        SpanAnnotationAnchors &anchors;
        // The cards of the open node's notes and the open manuscript's service.
        AnnotationCards &cards;
    };

    explicit SpanAnnotationCommands(Context context);

    // Earlier versions stored quotes with a line feed before, between and
    // after every character; those are read back without them.
    static QString unmangleAnchorQuote(const QString &quote);
    // Paragraph separators as line feeds, the form quotes are stored in.
    static QString plainTextBetween(const QTextDocument &document, int start, int end);
    // Where the quote stands in the text: first inside 500 characters around
    // the stored range, else first anywhere.
    static std::optional<std::pair<int, int>> findQuote(const QString &text, int storedStart, int storedEnd,
                                                        const QString &quote);

    std::optional<SelectionAnchor> anchorForSelection(const QTextCursor &cursor) const override;
    // Re-found range of one span, stored when it moved; nothing when not found.
    std::optional<std::pair<int, int>> reanchorSpan(const QTextDocument &document, const QString &id, int storedStart,
                                                    int storedEnd, const QString &quote);
    // The same over the document's text read once (paragraph separators as line feeds).
    std::optional<std::pair<int, int>> reanchorSpan(const QString &documentText, const QString &id, int storedStart,
                                                    int storedEnd, const QString &quote);
    void refreshHighlights() override;
    // True when the position lies in a painted span (the panel then shows its card).
    bool maybeJumpToSpanAnnotation(int position);
    const QList<SpanAnnotationAnchors::Anchor> &lookup() const { return m.anchors.lookup(); }

private:
    void pushLayer(QList<QTextEdit::ExtraSelection> layer);

    Context m;
};

} // namespace larkspan
