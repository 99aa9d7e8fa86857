#pragma once

#include "gui/common/tokeninserter.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QStatusBar;
class QTextEdit;
class QTimer;
class QWidget;

namespace larkspan {

class ContentSaver;
class DBHandler;
class EditService;
class IncrementalHtml;
class IndexHitsCatchUp;
class ImageService;
class NodeSelection;
class OpenManuscript;
class QueryService;
class ResizableImageTextEdit;
class ResolvedViewController;
class SaveFollowUp;
class SettingsService;
class TokenUnderlines;
class UserPrompts;
struct EditorOverlays;

// What the content editor's commands work with, handed over by the window.
struct EditorContext {
    EditService &edit;
    UserPrompts &prompts;
    QWidget &dialogParent;
    // The node the editors show.
    NodeSelection &selection;
    // Set while the window fills the editors, so their signals write nothing.
    bool &updatingUi;
    QTextEdit &titleEdit;
    QTextEdit &synopsisEdit;
    ResizableImageTextEdit &contentEdit;
    QLabel *descPanelLabel = nullptr;
    // Read-only views of a whole book are loaded in parts of about this many characters.
    int derivedChunkChars = 256 * 1024;
    // What the resolved view renders and writes with; without them the
    // editor shows the markup view only.
    DBHandler *db = nullptr;
    SettingsService *settings = nullptr;
    QueryService *query = nullptr;
    ImageService *images = nullptr;
    OpenManuscript *manuscript = nullptr;
    QStatusBar *statusBar = nullptr;
    QCheckBox *tokensCheckBox = nullptr;
    // Rebuilds the raw-token underlines once typing pauses.
    QTimer *tokenUnderlineTimer = nullptr;
};

// The content editor's window commands: saving prose, tokens, spelling, grammar, typewriter scrolling.
class EditorCommands : public QObject, public TokenInserter {
    Q_OBJECT
public:
    EditorCommands(EditorContext context, QObject *parent = nullptr);
    ~EditorCommands() override;

    // Fills the three editors with the node the window has just made current.
    void updateDetailPanels(const NodeDetails &details);
    // The prose of the current node cut at the content editor's cursor, as
    // stored markup; nothing when it cannot be cut faithfully.
    std::optional<std::pair<QString, QString>> splitCurrentContent();
    // The manuscript was closed: the token view and its markup are forgotten.
    void reset();

    // The resolved view and its write-through; null without its services.
    ResolvedViewController *resolvedView() const { return m_resolved; }
    EditorOverlays &overlays() const { return *m_overlays; }
    TokenUnderlines &tokenUnderlines() const { return *m_tokenUnderlines; }
    // The Index chapter's hits, stored when typing in it pauses.
    IndexHitsCatchUp &indexHitsCatchUp() const { return *m_indexHits; }
    // The saves' follow-up that waits for a pause in the typing.
    SaveFollowUp &saveFollowUp() const { return *m_saveFollowUp; }
    // Puts a token (or, as HTML, a markup fragment) at the caret; in the
    // resolved view it is written into the markup and shown as a chip.
    void insertTokenAtCursor(const QString &token, bool asHtml);
    void insertTokenAtCursor(const QString &token) override { insertTokenAtCursor(token, false); }
    // The resolved view is asked again for the state the Show Tokens box shows.
    void reapplyTokensState();
    // What is about to replace the editors' text, or take the window away.
    enum class LeaveReason { NodeSwitch, Rebuild, Close };
    // Writes the content editor into its node before it is left. A failed
    // write is not dropped: the author retries, or goes on with the text put
    // on the clipboard, or (closing the window only) stays. False only when
    // the author chose to stay.
    bool saveBeforeLeaving(LeaveReason reason);

    // Work of other areas the editor asks for; the window sets those built.
    struct Hooks {
        std::function<int(int)> markupPositionForViewPosition;
        std::function<QString(const QString &)> imageElementsToTokens;
        // At the end of every node load (image selection, background, default font).
        std::function<void(const NodeDetails &)> nodeLoaded;
        // Before the editors are filled (their fonts, so the text is laid out in them).
        std::function<void()> loadStarting;
    };
    Hooks hooks;

public slots:
    // Writes the content editor's document into the current node when it changed.
    void saveContentChange();
    // The status bar's "Show Tokens" box: ticked shows text and images.
    void onTokensCheckToggled(bool checked);
    // F4: the next style of the merge token under the caret, in either view.
    void cycleTokenStyle();
    // The content document's contentsChange: chips and raw tokens are
    // protected, and in the resolved view the edit is written to the markup.
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void scheduleTokenUnderlineUpdate();
    void updateTokenExtraSelections();

    // The write road of a node's content stored by the editor or beside it
    // (find and replace): the open book announces it to every follower,
    // then contentSaved follows.
    void announceContentSaved(const NodeRef &node, bool hasContent);

signals:
    // After every successful write of a node's content by the editor;
    // `hasContent` tells whether the text written counts as content for the
    // automatic status. The book's followers listen to its session instead.
    void contentSaved(const larkspan::NodeRef &node, bool hasContent);
    // Around every fill of the editors with a node (a switch between the
    // markup and the resolved view included): spelling waits for the end.
    void nodeLoadStarting();
    void nodeLoadFinished();

private:
    // A read-only derived view (a chapter's or the book's prose): the first
    // part at once, the rest appended on later turns of the event loop. The
    // book's may be only its beginning (`maybeBeginning`): see below.
    void loadDerivedContent(const QString &content, bool maybeBeginning);
    // Reads the whole book's prose once `shown` is painted and appends what
    // follows it, or shows the whole anew when it no longer begins so.
    void continueBookAfterPaint(const QString &shown, quint64 generation, const QString &nodeId);
    // Appends the part of `content` from `from` to the next blank line past
    // a part's length, and queues the one after it.
    void appendDerivedChunk(const QString &content, qsizetype from, quint64 generation, const QString &nodeId);

    // The saver's write: the Index chapter's new terms are matched once the typing pauses.
    void writeContent(const NodeRef &node, const QString &content);

    EditorContext m;
    IndexHitsCatchUp *m_indexHits = nullptr;
    SaveFollowUp *m_saveFollowUp = nullptr;
    IncrementalHtml *m_html = nullptr;
    std::unique_ptr<ContentSaver> m_saver;
    // Bumped by every load, so appends for a node no longer shown stop.
    quint64 m_loadGeneration = 0;
    std::unique_ptr<EditorOverlays> m_overlays;
    TokenUnderlines *m_tokenUnderlines = nullptr;
    ResolvedViewController *m_resolved = nullptr;
};

} // namespace larkspan
