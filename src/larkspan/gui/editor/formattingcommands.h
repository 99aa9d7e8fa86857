#pragma once

#include <QColor>
#include <QObject>
#include <QTextBlock>
#include <QTextListFormat>
#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QFont;
class QMainWindow;
class QStatusBar;
class QTextCharFormat;
class QTextBlockFormat;
class QTextDocument;
class QTextEdit;

namespace larkspan {

class EditorCommands;

class FormattingToolbar;
class NodeSelection;
class ResizableImageTextEdit;
class ResolvedViewController;
class SettingsService;
class UserPrompts;

// What the formatting commands work with, handed over by the window.
struct FormattingContext {
    QMainWindow &window;
    UserPrompts &prompts;
    NodeSelection &selection;
    // Set while the program changes an editor itself, so the editors' save
    // handlers and change listeners do nothing meanwhile.
    bool &updatingUi;
    // The editor the toolbar acts on: the content or the planning editor.
    QTextEdit *&activeEditor;
    ResizableImageTextEdit &contentEdit;
    QTextEdit &synopsisEdit;
    QCheckBox &tokensCheckBox;
    SettingsService *settings = nullptr;
    // The resolved view's write-through; null without its services.
    ResolvedViewController *resolved = nullptr;
    // The content editor's save handler and F4's token style.
    EditorCommands *editor = nullptr;
};

struct FormattingHooks {
    // The planning editor's save handler.
    std::function<void()> savePlanning;
    std::function<void()> openSearchReplace;
    // The help window, once there is one.
    std::function<void()> openHelpContents;
    // Asks for a colour; an invalid colour is a cancel. By default the colour dialog.
    std::function<QColor(const QString &title, const QColor &initial)> chooseColor;
};

// The formatting toolbar's commands: character formats, fonts, paragraph
// styles (with title case for headings), colours, lists and alignment, in
// both views of the content editor and in the planning editor. Every
// change the program makes under the update guard is stored right after
// it, so closing the manuscript next loses nothing.
class FormattingCommands : public QObject {
    Q_OBJECT
public:
    FormattingCommands(FormattingContext context, FormattingHooks hooks, QObject *parent = nullptr);

    // Adds the "Format" toolbar to the window and the window's four
    // formatting shortcuts (Replace, F9, F4, F1); once.
    FormattingToolbar *buildFormattingToolbar();
    FormattingToolbar *toolbar() const { return m_toolbar; }
    // The size the paragraph styles scale from.
    double baseSize() const;

    // The context menu's list commands, on a block of the content editor.
    void continueListNumbering(const QTextBlock &block);
    void resetListNumbering(const QTextBlock &block);
    // Re-cases the blocks numbered start to end of the markup view's document in place.
    void applyTitleCaseToLiveMarkup(QTextDocument &document, int startBlock, int endBlock);

public slots:
    void updateToolbarState();
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    void changeFontFamily(const QFont &font);
    void changeFontSize(int size);
    void chooseTextColor();
    void chooseBgColor();
    void changeBlockStyle(int index);
    void alignLeft();
    void alignCenter();
    void alignRight();
    void toggleBulletList();
    void toggleNumberedList();
    void openHelpContents();

protected:
    // Return at the end of a heading opens a body paragraph.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A paragraph's alignment changed in the content editor: what sits over
    // its text (the image frame) follows once it is laid out again.
    void contentBlockAlignmentChanged();

private:
    bool openBodyParagraphAfterHeading();
    // The base size read at the start of the node load in progress.
    std::optional<double> m_loadBaseSize;
    bool inResolvedView() const;
    bool activeIsContent() const;
    void applyCharFormat(const QTextCharFormat &format);
    void syncCharFormatToMarkup(int resolvedStart, int resolvedEnd, const QTextCharFormat &format);
    void applyBlockAlignment(Qt::Alignment alignment);
    void toggleList(QTextListFormat::Style style);
    void afterListChange();
    void applyParagraphStyleToMarkup(const QTextCharFormat &chars, const QTextBlockFormat &layout, int charStart,
                                     int charEnd, int startBlock, int endBlock, bool titleCase);
    // Stores the active editor after a change made under the guard.
    void saveActiveEditor();

    FormattingContext m;
    FormattingHooks m_hooks;
    FormattingToolbar *m_toolbar = nullptr;
};

} // namespace larkspan
