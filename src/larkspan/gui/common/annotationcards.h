#pragma once

#include <QString>

class QTextCursor;

namespace larkspan {

class AnnotationService;

// The annotation cards as the editor reaches them: it paints the spans of
// the open node, repairs their anchors and moves the cards to the span under
// the caret, without knowing the panel that shows them.
class AnnotationCards {
public:
    virtual ~AnnotationCards() = default;

    // The open manuscript's service; null while none is open.
    virtual AnnotationService *service() const = 0;
    // The cards read their notes again; a panel not made yet reads them when it is.
    virtual void reloadCards() = 0;
    // Shows the annotation's card, making the panel first when needed.
    virtual void showCard(const QString &annotationId) = 0;
    // Asks for a note on the selection and anchors it there.
    virtual void addSpanCommentFor(const QTextCursor &cursor) = 0;
};

} // namespace larkspan
