#pragma once

#include <QList>
#include <QObject>
#include <QTextEdit>
#include <functional>

namespace larkspan {

// The content editor's overlay layers, pushed together in one order:
// entity highlights, span annotations, token underlines, grammar underlines.
// Qt's setExtraSelections replaces whatever was set before, so every layer
// goes through this one merge; a producer replaces its own list and calls
// apply.
struct EditorOverlays : public QObject {
    Q_OBJECT
public:
    QList<QTextEdit::ExtraSelection> entityHighlights;
    QList<QTextEdit::ExtraSelection> spanAnnotations;
    QList<QTextEdit::ExtraSelection> tokenUnderlines;
    QList<QTextEdit::ExtraSelection> grammarUnderlines;
    // When set, the grammar layer is asked afresh at every push (its
    // underlines follow the text as it is now), instead of the list above.
    std::function<QList<QTextEdit::ExtraSelection>()> grammarLayer;

    void clear();
    void apply(QTextEdit &editor);
    // Every layer, in the order they are pushed.
    QList<QTextEdit::ExtraSelection> merged() const;

signals:
    // After every push: the spelling marks are drawn again on the next turn
    // of the event loop, as a push may have repainted over them.
    void applied();
};

} // namespace larkspan
