#pragma once

#include <QList>
#include <QTextEdit>

namespace larkspan {

// The content editor's overlay layers, pushed together in one order:
// entity highlights, span annotations, token underlines, grammar underlines.
struct EditorOverlays {
    QList<QTextEdit::ExtraSelection> entityHighlights;
    QList<QTextEdit::ExtraSelection> spanAnnotations;
    QList<QTextEdit::ExtraSelection> tokenUnderlines;
    QList<QTextEdit::ExtraSelection> grammarUnderlines;

    void clear();
    void apply(QTextEdit &editor) const;
};

} // namespace larkspan
