/*
 * Moves stored anchors along with an edit: each span in the lookup is run through the rules, and
 * one whose range changes is written back through the supplied callback.
 */
#include "gui/editor/spanannotationanchors.h"

#include "gui/editor/spananchorrules.h"

namespace larkspan {

void SpanAnnotationAnchors::onTextChanged(const TextChange &change) {
    if (m_lookup.isEmpty() || !writeAnchor)
        return;
    QList<Anchor> moved;
    bool written = false;
    for (const Anchor &anchor : m_lookup) {
        const SpanAnchorRules::Outcome outcome = SpanAnchorRules::apply(anchor.start, anchor.end, change);
        if (outcome.anchors && outcome.anchors->first == anchor.start && outcome.anchors->second == anchor.end) {
            moved.append(anchor);
            continue;
        }
        const bool ok = writeAnchor(anchor.id, outcome.anchors);
        written = written || ok;
        // An orphaned annotation leaves the lookup; its quote finds it again.
        if (outcome.anchors)
            moved.append({anchor.id, outcome.anchors->first, outcome.anchors->second});
    }
    // The refresh refills m_lookup itself, so returning here keeps the moved list from overwriting
    // it. If no write succeeded, moved still keeps the ranges in step with the text.
    if (written && refreshHighlights) {
        refreshHighlights();
        return;
    }
    m_lookup = moved;
}

} // namespace larkspan
