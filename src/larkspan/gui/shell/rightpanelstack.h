#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QStackedWidget;
class QWidget;

namespace larkspan {

class BottomLeftSlot;
class FocusMode;
class MainViews;

class OpenManuscript;
class SettingsService;

// What the right-hand column's cycle works with, handed over by the window.
// The View menu is built after the controller, so its entries are read when used.
struct RightPanelStackContext {
    QStackedWidget &rightStack;
    QLabel *const &descPanelLabel;
    QAction *const &descAction;
    QAction *const &builtinTokensAction;
    QActionGroup *const &rightPanelActionGroup;
    SettingsService &settings;
    OpenManuscript &manuscript;
    // The main view and the right-hand page it switches.
    MainViews &views;
    // The lower half of the left column and focus mode, as the manuscript
    // stored them; F7 rests while focus mode is on.
    BottomLeftSlot &bottomLeft;
    const QWidget &collectionsPanel;
    FocusMode &focus;
};

// F7 and Shift+F7 through the right-hand pages, widened or pinned by the
// special chapter the current node belongs to; the View menu's page entries
// that follow the node; and the panel and view choices a manuscript brings
// back when it is opened.
class RightPanelStack : public QObject {
    Q_OBJECT
public:
    RightPanelStack(RightPanelStackContext context, QObject *parent = nullptr) : QObject(parent), m(context) {}

    // The pages F7 visits for a node of a chapter of this special type (empty: none).
    static QList<int> effectiveCyclePanels(const QString &specialType);

    // Work of other areas; the window sets them.
    struct Hooks {
        // The special type of the chapter the current node is or lies under; empty for none.
        std::function<QString()> currentSpecialType;
        // Whether a page is built (its View entry is not pending); F7 passes the others by.
        std::function<bool(int)> isPageBuilt;
        // The timeline scrolls to the current node and Story Time reloads it.
        std::function<void()> timelineFollowsNode;
    };
    Hooks hooks;

signals:
    // The research view came back on opening; the research area selects the
    // item stored for the manuscript, which loads it.
    void researchItemRestored(const QString &itemId);

public slots:
    void cycleRightPanelView() { stepCyclePanel(1); }
    void cycleRightPanelBackward() { stepCyclePanel(-1); }
    void stepCyclePanel(int step);
    // The Description entry reads like the page's header; the Built-in
    // Tokens entry is offered only on special chapters.
    void syncViewMenuNodeContext();
    void restoreRightPanelIndex();
    // Right page, bottom-left slot, main view and focus mode, each as the
    // manuscript stored it; each step fails on its own.
    void restoreSessionPanelState();

    // The F7 cycle for the current node, less the pages still to be built
    // (unless nothing else is left, as on a cover).
    QList<int> currentCycle() const;

private:
    RightPanelStackContext m;
};

} // namespace larkspan
