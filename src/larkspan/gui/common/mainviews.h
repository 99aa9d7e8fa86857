#pragma once

namespace larkspan {

// The window's main views and right-hand pages as the areas switch them: a
// board card opens its node in the editor, a token panel shows itself.
// View and page numbers are those of gui/common/windowconstants.h.
class MainViews {
public:
    virtual ~MainViews() = default;

    virtual int currentMainView() const = 0;
    virtual void setMainView(int index) = 0;
    virtual void setRightPanelView(int index) = 0;
    // The right-hand page the cycle shows last (the one to go back to).
    virtual int lastCyclePanel() const = 0;
    // Shares the left column out anew after a panel there was shown or hidden.
    virtual void redistributeLeftSplitter() = 0;
};

} // namespace larkspan
