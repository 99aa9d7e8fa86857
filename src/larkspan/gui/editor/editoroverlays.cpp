#include "gui/editor/editoroverlays.h"

namespace larkspan {

void EditorOverlays::clear() {
    entityHighlights.clear();
    spanAnnotations.clear();
    tokenUnderlines.clear();
    grammarUnderlines.clear();
}

QList<QTextEdit::ExtraSelection> EditorOverlays::merged() const {
    QList<QTextEdit::ExtraSelection> all;
    all.reserve(entityHighlights.size() + spanAnnotations.size() + tokenUnderlines.size() + grammarUnderlines.size());
    all << entityHighlights << spanAnnotations << tokenUnderlines << grammarUnderlines;
    return all;
}

void EditorOverlays::apply(QTextEdit &editor) {
    editor.setExtraSelections(merged());
    emit applied();
}

} // namespace larkspan
