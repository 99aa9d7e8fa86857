#pragma once

#include <QString>
#include <optional>

class QTextCursor;

namespace larkspan {

// The content editor's painting of span annotations, as the annotations
// area asks for it: repaint after a note changed, and the stored anchor of a
// selection. Offsets are resolved-view positions.
class SpanHighlights {
public:
    // A selection's anchor as it is stored.
    struct SelectionAnchor {
        int start = 0;
        int end = 0;
        QString quote;
        bool operator==(const SelectionAnchor &other) const = default;
    };

    virtual ~SpanHighlights() = default;

    virtual void refreshHighlights() = 0;
    // The selection's range and quote in resolved-view positions, in either
    // view: the markup view's offsets are mapped over the tokens there.
    virtual std::optional<SelectionAnchor> anchorForSelection(const QTextCursor &cursor) const = 0;
};

} // namespace larkspan
