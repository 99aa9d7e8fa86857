/*
 * Joins the overlay layers into one list and hands it to the editor.
 */
#include "gui/editor/editoroverlays.h"

namespace larkspan {

// Empties the stored lists only: the editor shows the old marks until apply runs, and a set
// grammarLayer still supplies its own.
void EditorOverlays::clear() {
    entityHighlights.clear();
    spanAnnotations.clear();
    tokenUnderlines.clear();
    grammarUnderlines.clear();
}

QList<QTextEdit::ExtraSelection> EditorOverlays::merged() const {
    const QList<QTextEdit::ExtraSelection> grammar = grammarLayer ? grammarLayer() : grammarUnderlines;
    QList<QTextEdit::ExtraSelection> all;
    all.reserve(entityHighlights.size() + spanAnnotations.size() + tokenUnderlines.size() + grammar.size());
    all << entityHighlights << spanAnnotations << tokenUnderlines << grammar;
    return all;
}

void EditorOverlays::apply(QTextEdit &editor) {
    editor.setExtraSelections(merged());
    emit applied();
}

} // namespace larkspan
