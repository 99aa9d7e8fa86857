#pragma once

#include "gui/shell/windowcommands.h"

#include <QList>
#include <functional>

class QActionGroup;

namespace larkspan {

// Switching the centre column's main view and the right-hand page, and the
// View menu's radio groups that follow them.
class ViewCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ViewCommands(MainWindow &window) : WindowCommands(window) {}

    // A ticked entry cannot be clicked off: it is disabled, as is one whose
    // "applicable" property is false; the others are enabled.
    static void syncRadioActiveDisabled(QActionGroup *group);

    // Heights of the left splitter's sections (tree, index, collections,
    // research) for a column `height` high: a shown research tree takes the
    // lower half, else the index and collections panels share it, else the
    // tree takes the whole column.
    static QList<int> leftSplitterSizes(int height, bool indexShown, bool collectionsShown, bool researchShown);

    // Work of other areas a view switch asks for; the window sets those built.
    struct Hooks {
        std::function<void()> refreshCorkboard;
        std::function<void()> refreshTimeline;
        std::function<void()> refreshCitationsPanel;
        std::function<void()> updateFocusOverlayWordCount;
        std::function<void(int)> transitionFocusToView;
    };
    Hooks hooks;

public slots:
    void setMainView(int index);
    void setRightPanelView(int index);
    void cycleMainViewForward();
    void cycleMainViewBackward();
    void showStoryTimePanel();
    void restoreCyclePanelAfterTimeline();
    // Re-sizes the left splitter by the sections now shown; nothing before it is laid out.
    void redistributeLeftSplitter();

private:
    int currentMainView() const;
};

} // namespace larkspan
