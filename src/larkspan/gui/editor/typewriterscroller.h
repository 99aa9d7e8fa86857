#pragma once

#include <QObject>
#include <functional>

class QAction;
class QCheckBox;
class QWidget;

namespace larkspan {

class OpenManuscript;
class ResizableImageTextEdit;
class SettingsService;

// Typewriter mode: the caret's line stays on a writing row 45 % down the
// content editor's viewport and the text scrolls under it. Padding on the
// document's root frame lets the last (and, when chosen, the first) line
// reach the row; the content save strips it, so it never reaches the store.
// One switch serves the ordinary editor and one focus mode.
class TypewriterScroller : public QObject {
    Q_OBJECT
public:
    struct Context {
        ResizableImageTextEdit &contentEdit;
        SettingsService &settings;
        OpenManuscript &manuscript;
        // Set while the program changes the document, so its saves ignore it.
        bool &updatingUi;
        QAction *editorAction = nullptr;
        QAction *focusAction = nullptr;
        QCheckBox *tokensCheckBox = nullptr;
    };
    // Margins closer than this to their target are left alone, so ordinary
    // caret moves never relayout the document.
    static constexpr int MARGIN_SLACK = 4;
    static int writingRow(int viewportHeight) { return int(viewportHeight * 0.45); }

    explicit TypewriterScroller(Context context, QObject *parent = nullptr);

    // Work of other areas; the window sets those built.
    struct Hooks {
        std::function<bool()> inFocusMode;
        std::function<void()> reloadNode;
    };
    Hooks hooks;

    bool editorFlag() const { return m_editorFlag; }
    bool focusFlag() const { return m_focusFlag; }
    bool topPadding() const { return m_topPadding; }
    // Whether the mode applies: the focus-mode switch in focus mode, else the editor's.
    bool isActive() const;
    // The writing-row band; null before its first update.
    QWidget *band() const { return m_band; }
    bool mousePressed() const { return m_mousePressed; }

    // Pads the root frame for the viewport and brings the caret's line to the row.
    void doScroll();
    void scheduleScroll();
    void clearPadding();
    void syncPaddingForContext();
    void updateLineHighlight();
    void applyTokensCheckboxEnabledState();
    // After a node was loaded into the editor.
    void afterNodeLoad();

    // --- the event filter's part: true when the event is consumed
    bool handleWheel(int angleDeltaY);
    void handleMousePress();
    void handleMouseRelease();

public slots:
    void syncActions();
    void toggleEditor(bool checked);
    void toggleFocus(bool checked);
    // F8: the switch of the context the author writes in.
    void toggleContextual();

private:
    void ensureBand();
    void storeFlag(const char *key, bool value);
    void afterToggle();

    Context m;
    bool m_editorFlag = false;
    bool m_focusFlag = false;
    bool m_topPadding = false;
    bool m_mousePressed = false;
    QWidget *m_band = nullptr;
};

} // namespace larkspan
