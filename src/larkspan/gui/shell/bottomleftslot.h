#pragma once

#include <QObject>
#include <functional>

class QAction;
class QSplitter;
class QWidget;

namespace larkspan {

class IndexService;
class OpenManuscript;
class SettingsService;

// What the left column's lower slot works with, handed over by the window.
// The View menu is built after the controller, so its entries are read when used.
struct BottomLeftSlotContext {
    QSplitter &leftSplitter;
    QWidget &indexPanel;
    QWidget &collectionsPanel;
    QWidget &researchTreePanel;
    QAction *const &researchLibraryAction;
    QAction *const &collectionsAction;
    SettingsService &settings;
    OpenManuscript &manuscript;
    // Whether the open book has an Index chapter decides the index panel's share.
    const IndexService &index;
};

// The lower half of the left column, shared by the research tree, the smart
// collections and the index panel: F5 and Shift+F5 walk its three states,
// View > Research Library opens and closes the research tree in it.
class BottomLeftSlot : public QObject {
    Q_OBJECT
public:
    enum State { Hidden = 0, Research = 1, Collections = 2 };

    BottomLeftSlot(BottomLeftSlotContext context, QObject *parent = nullptr) : QObject(parent), m(context) {}

    // Work of other areas; the window sets them.
    struct Hooks {
        std::function<bool()> focusModeActive;
    };
    Hooks hooks;

    // Read back from what is shown: research tree, else collections, else hidden.
    int currentState() const;

public slots:
    void cycleBottomLeftPanel() { advanceBottomLeftSlot(1); }
    void cycleBottomLeftPanelBackward() { advanceBottomLeftSlot(-1); }
    void advanceBottomLeftSlot(int step);
    void applyBottomLeftSlotState(int state);
    void toggleResearchLibrary();
    // The research tree takes the lower half.
    void openResearch() { applyBottomLeftSlotState(Research); }

signals:
    // The collections panel is to flip as View > Smart Collections does, storing the choice.
    void collectionsToggleWanted();
    // The index panel is to be shown or hidden; unheard, the slot shows or hides it itself.
    void indexPanelVisibilityWanted(bool visible);

private:
    void forceCollections(bool open);

    BottomLeftSlotContext m;
};

} // namespace larkspan
