#pragma once

#include "gui/common/mainviews.h"

#include <QList>
#include <QObject>
#include <functional>

class QAction;
class QActionGroup;
class QSplitter;
class QStatusBar;
class QStackedWidget;
class QWidget;

namespace larkspan {

class DeferredWidget;
class OpenManuscript;
class SettingsService;

// What the view commands work with, handed over by the window. The View
// menu's entries are built after the controller, so they are read when used.
struct ViewContext {
    QWidget &editorPanel;
    // Both are made when first shown.
    DeferredWidget &corkboard;
    DeferredWidget &timelinePanel;
    QWidget &researchDetailView;
    QStackedWidget &rightStack;
    QSplitter &leftSplitter;
    QWidget &indexPanel;
    QWidget &collectionsPanel;
    QWidget &researchTreePanel;
    QAction *const &contentEditorAction;
    QAction *const &corkboardAction;
    QAction *const &timelineViewAction;
    QAction *const &researchMainAction;
    QActionGroup *const &mainViewActionGroup;
    QActionGroup *const &rightPanelActionGroup;
    // The View entry of a right-hand page; null for Story Time.
    std::function<QAction *(int)> rightPanelAction;
    // The open manuscript keeps its main view and right-hand page; a write
    // that fails is told on the status bar.
    SettingsService &settings;
    OpenManuscript &manuscript;
    QStatusBar &statusBar;
};

// Switching the centre column's main view and the right-hand page, and the
// View menu's radio groups that follow them.
class ViewCommands : public QObject, public MainViews {
    Q_OBJECT
public:
    ViewCommands(ViewContext context, QObject *parent = nullptr) : QObject(parent), m(std::move(context)) {}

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
        std::function<void(int)> transitionFocusToView;
        // Whether focus mode strips the frame: F6 then moves through the focus layouts.
        std::function<bool()> focusModeActive;
    };
    Hooks hooks;

    // The right-hand page the cycle last chose (Description when none was).
    int lastCyclePanel() const override { return m_lastCyclePanel; }
    // The main view on screen, read back from which of the four is shown.
    int currentMainView() const override;

public slots:
    void setMainView(int index) override;
    void setRightPanelView(int index) override;
    void cycleMainViewForward();
    void cycleMainViewBackward();
    void showStoryTimePanel();
    void restoreCyclePanelAfterTimeline();
    // Re-sizes the left splitter by the sections now shown; nothing before it is laid out.
    void redistributeLeftSplitter() override;

signals:
    // The corkboard or the timeline became the main view: it reads the book again.
    void corkboardShown();
    void timelineShown();
    // The citations page came to the front.
    void citationsPanelShown();
    // The Research view came up with the research tree closed: the bottom-left slot opens it.
    void researchSlotWanted();
    // Another main view is shown (focus mode's word count follows).
    void mainViewShown();

private:
    // Stores a per-manuscript view choice; nothing without an open manuscript.
    void storeViewSetting(const QString &key, int value);
    // Whether a main view is built (its View entry is not pending).
    bool isMainViewBuilt(int view) const;
    // The next built view from `from` in the direction of `step`, wrapping.
    int nextBuiltMainView(int from, int step) const;

    ViewContext m;
    // The right-hand page the cycle returns to after the timeline's Story Time.
    int m_lastCyclePanel = 0;
};

} // namespace larkspan
