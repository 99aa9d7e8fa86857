#include "gui/editor/editoroverlays.h"

namespace larkspan {

void EditorOverlays::clear() {
    entityHighlights.clear();
    spanAnnotations.clear();
    tokenUnderlines.clear();
    grammarUnderlines.clear();
}

void EditorOverlays::apply(QTextEdit &editor) const {
    QList<QTextEdit::ExtraSelection> all;
    all.reserve(entityHighlights.size() + spanAnnotations.size() + tokenUnderlines.size() + grammarUnderlines.size());
    all << entityHighlights << spanAnnotations << tokenUnderlines << grammarUnderlines;
    editor.setExtraSelections(all);
}

} // namespace larkspan
