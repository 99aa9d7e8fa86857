#pragma once

#include "gui/common/textchange.h"

#include <optional>
#include <utility>

namespace larkspan {

// Where an annotated span [start, end) stands after an edit of the text.
class SpanAnchorRules {
public:
    enum class Rule { EditBefore, EditAfter, InsertionInside, DeletionCovering, OverlapLeft, OverlapRight, EditInside };
    struct Outcome {
        Rule rule = Rule::EditAfter;
        // Nothing when the span is gone (the annotation is orphaned).
        std::optional<std::pair<int, int>> anchors;
    };
    static Outcome apply(int start, int end, const TextChange &change);
};

} // namespace larkspan
