#pragma once

#include "gui/common/chipmap.h"
#include "gui/common/textchange.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QString>
#include <QTextDocument>
#include <functional>
#include <optional>

class QStatusBar;
class QTextCursor;
class QWidget;

namespace larkspan {

class ContentSaver;
class DBHandler;
class ImageService;
class NodeSelection;
class OpenManuscript;
class QueryService;
class ResizableImageTextEdit;
class SettingsService;
class UserPrompts;

// What the resolved view works with; the editor's controller hands it over.
struct ResolvedViewContext {
    DBHandler &db;
    SettingsService &settings;
    QueryService &query;
    ImageService *images;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    bool &updatingUi;
    ResizableImageTextEdit &contentEdit;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QStatusBar *statusBar;
    // The one saver of the content editor, so both views share what counts
    // as last saved.
    ContentSaver &saver;
};

// The resolved view ("Show Text & Images"): merge tokens shown as their
// values and citations as their text, in chips the author cannot edit,
// while every other edit is written through to the stored markup. The
// markup is kept in a document of its own, so a keystroke changes it in
// place instead of loading the whole node again.
class ResolvedViewController : public QObject {
    Q_OBJECT
public:
    ResolvedViewController(ResolvedViewContext context, QObject *parent = nullptr);
    ~ResolvedViewController() override;

    // Set by the editor's controller.
    struct Hooks {
        // Loads a node into the editors, choosing the view from the setting.
        std::function<void(const NodeDetails &)> loadNode;
        // After every successful write of the node's content.
        std::function<void(const NodeRef &, bool hasContent)> contentSaved;
        // The shown document was replaced (highlights are rebuilt).
        std::function<void()> viewRebuilt;
        // Raw-token underlines on or off (the markup view shows tokens as text).
        std::function<void(bool)> tokenUnderlines;
        // After an accepted change of the shown text (span annotations follow it).
        std::function<void(const TextChange &)> textChanged;
        // Typewriter scrolling pads the document, so a node then always opens
        // in the markup view; set by the typewriter commands.
        std::function<bool()> typewriterScrollActive;
        // Focus mode shows image tokens as text, even in the resolved view.
        std::function<bool()> focusModeActive;
        // The entity highlight covering a position (start, end), when one does.
        std::function<std::optional<std::pair<int, int>>(int)> entitySpanAt;
    };
    Hooks hooks;

    bool inResolvedView() const { return m_inResolvedView; }
    // Image tokens stand as their text in the resolved view (focus mode),
    // where they are protected as in the markup view.
    bool tokensShownAsText() const;
    bool resolveMergeInView() const { return m_resolveMergeInView; }
    const QString &markupHtml() const { return m_markupHtml; }
    const ChipMap &chipMap() const { return m_chips; }
    const QList<ChipSpan> &rawTokenSpans() const { return m_rawSpans; }
    const QString &lastDocPlainText() const { return m_lastDocPlainText; }
    bool isRestoringTokens() const { return m_restoringTokens; }
    bool tokenEditWarningSuppressed() const { return m_tokenEditWarningSuppressed; }
    bool focusModeUnavailableWarningSuppressed() const { return m_focusModeUnavailableWarningSuppressed; }
    // The notice focus mode gives on a node without editable content, unless
    // the author switched it off for the run.
    void showFocusModeUnavailableWarning();

    // --- loading a node (the editor's controller runs these in order)
    // A new node: pending restores dropped, the view chosen from the setting.
    void beginLoad();
    // Shows the resolved view of this (normalised) markup; false, with the
    // markup view to be loaded instead, when it would show nothing.
    bool showResolved(const QString &normalisedMarkup);
    // Takes the shown text as the base of the next change; a node that
    // cannot be edited needs none.
    void finishLoad(bool editable = true);
    // The manuscript was closed.
    void reset();

    // --- switching (the status bar's box)
    void applyTokensState(bool showText);
    void enterResolvedView();
    void exitResolvedView();
    // Renders the view again from the markup.
    void refreshFromMarkup();

    // --- the edit listener, connected to the document's contentsChange
    void onContentsChange(int position, int charsRemoved, int charsAdded);

    // --- writes through the markup
    QString markupForResolvedSelection(const QTextCursor &cursor);
    void insertMarkupFragment(const QString &fragmentHtml);
    void insertTokenAtCursor(const QString &token, bool asHtml);
    // Replaces the token of one chip (by its index in the chip map) in the
    // markup and stores it; false when the token is not where the chip says.
    bool replaceChipToken(int chipIndex, const QString &newText);
    // The markup view's own rewrite of the raw token at [start, end); it is
    // no damage to the token and is stored by the ordinary save.
    void replaceRawToken(int start, int end, const QString &newText);
    // F4: the next style of the merge token under the caret.
    void cycleTokenStyle();
    // After a list command changed the shown paragraphs' lists, or a style
    // or alignment command their layout: the same change in the markup.
    // Nothing outside the resolved view.
    void syncListsToMarkup();
    void syncBlockFormatsToMarkup();
    // Runs `edit` on a scratch copy of the markup and stores the copy when
    // `edit` says it changed something; the markup becomes the copy only
    // once written. False when nothing was stored (outside the resolved
    // view, no node, read-only, nothing changed, or the write failed).
    bool editMarkupCopy(const std::function<bool(QTextDocument &)> &edit);
    // Why the last editMarkupCopy could not store its copy: the store's
    // sentence; empty when it stored or did not try.
    const QString &lastStoreError() const { return m_lastStoreError; }
    // The shown text becomes the base of the next change, after the program
    // changed it under the update guard (raw-token spans follow it).
    void rebaseShownText();

    int resolvedToMarkup(int resolvedPos) const { return m_chips.resolvedToMarkup(resolvedPos); }
    int markupToResolved(int markupPos) const { return m_chips.markupToResolved(markupPos); }
    // The chip (resolved view) or raw merge token (markup view) at a position;
    // else, when an entity highlight covers it, that highlight's range with
    // the first token it overlaps.
    std::optional<ChipSpan> chipAtPosition(int pos) const;

private:
    bool currentNodeEditable();
    // Stores a scratch copy of the markup; it becomes the markup only once written.
    bool storeScratch(const QTextDocument &scratch);
    void loadMarkup(const QString &normalisedMarkup);
    // Renders the markup into the editor; false when it renders to nothing.
    bool renderIntoEditor();
    void applyProseEditToMarkup(const TextChange &change, const QString &oldText, const QString &newText);
    void copyInsertedFormatsToMarkup(QTextCursor &markupCursor, int markupPos, const TextChange &change);
    void stripLeakedChipFormat(int position, int length);
    // Writes the markup document; on failure it is read back from the store.
    bool writeMarkup(const QString &stored, const QString &documentHtml, int caretOnFailure);
    // After a failed write: the markup read back from the store and the view
    // rendered from it on the next event-loop turn, the caret at `caret`,
    // the scroll position kept, and the author told.
    void scheduleFailedWriteReload(const NodeRef &node, int caret, const QString &error);
    void reloadMarkupFromStore();
    void reportMarkupDrift(const QString &why);
    void scheduleTokenRestore(const TextChange &change, const QString &oldText);
    void doTokenRestore();
    void showTokenEditWarning();
    // A notice the author can switch off for the rest of the run.
    void showNotice(const QString &title, const QString &text, bool &suppressed);
    void placeCaret(int position);
    void restoreScrollLater(int value);
    void cycleTokenStyleInMarkupView();
    void cycleTokenStyleInResolvedView();

    ResolvedViewContext m;
    bool m_inResolvedView = false;
    bool m_resolveMergeInView = true;
    QString m_lastStoreError;
    QString m_markupHtml;
    QTextDocument m_markupDoc;
    ChipMap m_chips;
    QList<ChipSpan> m_rawSpans;
    QString m_lastDocPlainText;
    bool m_restoringTokens = false;
    bool m_tokenEditWarningSuppressed = false;
    bool m_focusModeUnavailableWarningSuppressed = false;
    // Bumped whenever the shown document is replaced, so a listener that
    // caused a re-render does not overwrite the new base text.
    quint64 m_shownGeneration = 0;
    struct FailedWrite {
        NodeRef node;
        int caret = 0;
        QString error;
    };
    std::optional<FailedWrite> m_failedWrite;
    // The damaging change awaiting its undo.
    TextChange m_pendingRestore;
    QString m_pendingRestoreText;
};

} // namespace larkspan
