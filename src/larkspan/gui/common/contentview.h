#pragma once

#include "gui/common/chipmap.h"

#include <QList>

namespace larkspan {

// The content editor's view of the open node as the areas that rewrite its
// text ask about it: which view is shown, where its chips stand, and loading
// the node again once its stored text changed.
class ContentView {
public:
    virtual ~ContentView() = default;

    // The resolved view (values and chips, not the stored markup) is shown.
    virtual bool inResolvedView() const = 0;
    // The resolved view's chips as it shows them now; empty without it.
    virtual QList<ChipSpan> chipSpans() const = 0;
    // The view the Show Tokens box chose is asked for again.
    virtual void reapplyTokensState() = 0;
    // Loads the open node again from the store, its editor content dropped.
    virtual void reloadOpenNode() = 0;
};

} // namespace larkspan
