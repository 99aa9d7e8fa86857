#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class QAction;
class QFrame;
class QLabel;
class QMainWindow;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QToolBar;
class QWidget;

namespace larkspan {

class EditorArea;
class MainViews;

class NodeSelection;
class OpenManuscript;
class QueryService;
class SettingsService;

// What focus mode works with, handed over by the window. The View menu is
// built after the controller, so its entry is read when used.
struct FocusModeContext {
    QMainWindow &window;
    QWidget &centralWidget;
    QSplitter &leftSplitter;
    // Outline tree panel, index panel, smart collections, research tree.
    std::array<QWidget *, 4> leftSections;
    QStackedWidget &rightStack;
    QTextEdit &contentEdit;
    QAction *const &focusModeAction;
    SettingsService &settings;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    QueryService &query;
    // The main view focus mode keeps or switches to.
    MainViews &views;
    // The content editor's side: its notice for a node without editable
    // prose, its reload keeping the place, its entity marks.
    EditorArea &editor;
};

// Focus mode: the frame (tool bars, menu bar, status bar) and the side
// columns give way to the one section the main view needs, a small overlay
// counts the words, and leaving puts back exactly what was there.
class FocusMode : public QObject {
    Q_OBJECT
public:
    explicit FocusMode(FocusModeContext context, QObject *parent = nullptr);

    // Work of other areas; the window sets them.
    struct Hooks {
        // Words and kind of the research item on screen.
        std::function<std::pair<int, QString>()> researchWordCount;
    };
    Hooks hooks;

    bool isActive() const { return m_active; }
    QFrame *overlay() const { return m_overlay; }

    // Runs of non-whitespace characters.
    static int countWords(const QString &text);
    // 12345 -> "12,345".
    static QString groupedNumber(int number);
    // The count the overlay shows in a view other than the content editor, and its scope.
    std::pair<int, QString> scopedWordCount(int view) const;

signals:
    // Focus mode came or went; the editor's typewriter switch and token view follow.
    void activeChanged(bool active);

public slots:
    void toggleFocusMode();
    void enterFocusMode();
    void exitFocusMode(bool persist = true);
    // A view change in focus mode: leave without storing, switch, enter again.
    void transitionFocusToView(int view);
    void updateFocusOverlayWordCount();
    void repositionFocusOverlay();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SavedLayout {
        int mainView = 0;
        bool leftVisible = true;
        QList<int> leftSizes;
        bool rightVisible = true;
        int rightIndex = 0;
        QList<std::pair<QPointer<QToolBar>, bool>> toolBars;
        bool menuBarVisible = true;
        bool statusBarVisible = true;
        std::array<bool, 4> sectionsVisible{};
    };

    void buildFocusOverlay();
    void storeFocusSetting(bool active);

    FocusModeContext m;
    bool m_active = false;
    std::optional<SavedLayout> m_saved;
    QFrame *m_overlay = nullptr;
    QLabel *m_wordCountLabel = nullptr;
};

} // namespace larkspan
