/*
 * Works out where a half-open span lands after one edit by trying the cases in a fixed order, from
 * edits wholly outside the span to edits within it; the later tests rely on the earlier ones
 * having failed.
 */
#include "gui/editor/spananchorrules.h"

namespace larkspan {

SpanAnchorRules::Outcome SpanAnchorRules::apply(int start, int end, const TextChange &change) {
    const int delta = change.delta();
    const int editStart = change.position;
    const int editEnd = change.removedEnd();
    auto kept = [](Rule rule, int newStart, int newEnd) {
        Outcome outcome{rule, std::nullopt};
        if (newEnd > newStart)
            outcome.anchors = std::pair{newStart, newEnd};
        return outcome;
    };
    // An insertion exactly at the start pushes the span along and does not join it.
    if (editEnd <= start)
        return Outcome{Rule::EditBefore, std::pair{start + delta, end + delta}};
    if (editStart >= end)
        return Outcome{Rule::EditAfter, std::pair{start, end}};
    if (change.removed == 0 && start < editStart && editStart < end)
        return Outcome{Rule::InsertionInside, std::pair{start, end + change.added}};
    if (editStart <= start && editEnd >= end && change.removed > 0)
        return Outcome{Rule::DeletionCovering, std::nullopt};
    // With [10, 20), replacing 8 to 13 by two characters gives delta -3 and the range [8, 17).
    if (editStart < start)
        return kept(Rule::OverlapLeft, editStart, end + delta);
    if (editEnd > end)
        return kept(Rule::OverlapRight, start, editStart);
    return kept(Rule::EditInside, start, end + delta);
}

} // namespace larkspan
