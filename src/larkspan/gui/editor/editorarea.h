#pragma once

#include "gui/common/contentview.h"
#include "gui/common/entityhighlights.h"
#include "gui/editor/contenteditorhost.h"
#include "gui/editor/editorcontextmenu.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QStatusBar;
class QTextEdit;
class QTimer;
class QWidget;

namespace larkspan {

class DBHandler;
class EditService;
class EditorCommands;
class FormattingCommands;
class IndexHitPreparation;
class UserPrompts;
class EntityMentionHighlighter;
class EntityService;
class KeywordConversion;
class NodeSelection;
class OpenManuscript;

class QueryService;
class ResizableImageTextEdit;
class SettingsService;
class AnnotationCards;
class EditorContextMenu;
class EditorEventFilter;
class GrammarCheckCommands;
class ImageDialogs;
class ImageLibrary;
class InlineImageCommands;
class LanguageToolServerManager;
class SpellCheckCommands;
class InlineImageSelection;
class NodeBackground;
class SpanAnnotationAnchors;
class SpanAnnotationCommands;
class StrandedChips;
class TypewriterScroller;

// The content editor's side of the window: the host its copy, paste, drops
// and double-clicks go to, and the owner of keyword conversion and mention
// highlighting. The window builds it and sets it as the editor's host.
class EditorArea : public QObject, public ContentEditorHost, public ContentView, public EntityHighlights {
    Q_OBJECT
public:
    struct Context {
        DBHandler &db;
        SettingsService &settings;
        QueryService &query;
        EntityService &entities;
        ImageService *images;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        EditorCommands &commands;
        ResizableImageTextEdit &contentEdit;
        QHash<QString, bool> &highlightEnabled;
        const QHash<QString, QString> &highlightColours;
    };

    EditorArea(Context context, QObject *parent = nullptr);
    ~EditorArea() override;

    // What the editor's parts work with from other areas, handed over once
    // those are built.
    struct Neighbours {
        EditService &edit;
        UserPrompts &prompts;
        QWidget &dialogParent;
        QStatusBar *statusBar = nullptr;
        // Set while the window fills the editors, so their change signals save nothing.
        bool &updatingUi;
        QCheckBox *tokensCheckBox = nullptr;
        QAction *typewriterEditorAction = nullptr;
        QAction *typewriterFocusAction = nullptr;
        QAction *typewriterToggleAction = nullptr;
        FormattingCommands &formatting;
        // The node's title and synopsis editors take the node's default font too.
        QTextEdit &titleEdit;
        QTextEdit &synopsisEdit;
        // The images area's dialogs and its library page, which inline
        // images and node backgrounds open.
        ImageDialogs &imageDialogs;
        ImageLibrary &imageLibrary;
        // The stored anchors of span notes follow each accepted edit.
        AnnotationCards &cards;
        // The citation chip's menu is the citation area's own.
        EditorContextMenu::MenuBuilder citationChipMenu;
        // The spelling check's status bar box and its language entries.
        QCheckBox &spellCheckBox;
        QAction &spellUkAction;
        QAction &spellUsAction;
        // The grammar check's status bar box and LanguageTool indicator,
        // Writing Tools > Grammar Rules…, and the timer its checks wait on.
        QCheckBox &grammarCheckBox;
        QLabel &languageToolStatusLabel;
        QAction &grammarRulesAction;
        QTimer &grammarCheckTimer;
        // None in a window built without one.
        LanguageToolServerManager *grammarServer = nullptr;
        int grammarRetryMs = 1000;
    };
    // Builds the editor's parts (inline images and the node background,
    // typewriter scrolling, span highlights, stranded chips, the context
    // menu, the event routing, the index hit preparation, the inline
    // spelling and grammar checks) and ties them to node loads, the resolved
    // view's rebuilds, the image drops and pastes and the reloads they ask
    // for; until then the image hooks do nothing.
    void attach(Neighbours neighbours);

    // The parts, built by attach.
    InlineImageCommands &inlineImages() const { return *m_inlineImages; }
    InlineImageSelection &imageSelection() const { return *m_imageSelection; }
    NodeBackground &background() const { return *m_background; }
    // The editor's spelling: service, underlines, the Spell box and the language menu.
    SpellCheckCommands &spelling() const { return *m_spelling; }
    // The editor's grammar: service, underlines, the Grammar box, the LanguageTool indicator, the rules dialog.
    GrammarCheckCommands &grammar() const { return *m_grammar; }
    TypewriterScroller &typewriter() const { return *m_typewriter; }
    SpanAnnotationCommands &spans() const { return *m_spans; }
    StrandedChips &strandedChips() const { return *m_strandedChips; }
    EditorContextMenu &contextMenu() const { return *m_contextMenu; }
    IndexHitPreparation &indexHitPreparation() const { return *m_indexHitPreparation; }

    KeywordConversion &keywordConversion() const { return *m_conversion; }
    EntityMentionHighlighter &mentionHighlighter() const { return *m_highlighter; }
    SpanAnnotationAnchors &spanAnnotationAnchors() const { return *m_spanAnchors; }
    // The entities the open node's merge tokens stand for (the entity panel
    // marks them): read from the markup in the resolved view, from the
    // editor's own text otherwise.
    QSet<QString> tokenDrivenEntityIds();
    QSet<QString> tokenDrivenEntityIds(const QString &markupHtml);
    // The highlight switch of one entity kind (the entity panel's buttons).
    void setEntityContentHighlightEnabled(const QString &kind, bool enabled);

    // --- ContentEditorHost
    bool hasOpenManuscript() const override;
    bool inResolvedTokenView() const override;
    QString markupForResolvedSelection(const QTextCursor &cursor) override;
    void insertMarkupFragment(const QString &fragmentHtml) override;
    void onImageInsertInlineRequested(const QString &imageId) override;
    void onInlineImageMoveDropped(const QString &placementUuid, int oldDocPos) override;
    void onClipboardImagePaste(const QByteArray &imageBytes) override;
    void clonePastedImagePlacements(int rangeStart, int rangeEnd) override;
    void reloadCurrentNodeContent() override;
    // The open node shown again after a mode switch that may change its view
    // (typewriter scrolling, focus mode): the caret, the selection and the
    // scroll position stay where the author was writing.
    void reloadCurrentNodeKeepingPlace();
    // The notice for a node without editable prose when focus mode is asked
    // for; it knows whether the author switched it off.
    void showFocusModeUnavailableWarning();
    void onImageOpenPreview(const ImageRecord &image) override;
    ImageService *imageService() override;
    QString defaultFontFamily() override;

    // --- ContentView
    bool inResolvedView() const override;
    QList<ChipSpan> chipSpans() const override;
    void reapplyTokensState() override;
    void reloadOpenNode() override { reloadCurrentNodeContent(); }

    // --- EntityHighlights
    void showEntityHighlights(const EntitiesByKind &entitiesByKind) override;

public slots:
    // A manuscript was opened: its highlight switches are read.
    void loadManuscriptPreferences();
    // Focus mode came or went: another typewriter switch applies, and the
    // padding and the band follow once the node is shown again.
    // Entering it also takes the entity marks away; leaving builds them
    // again once the node is shown (rebuildEntityHighlights).
    void followFocusMode(bool active);
    void rebuildEntityHighlights();
    // The outline changed: the leaves' numbering is read again on need.
    void forgetNodeOrder();

private:
    // The inline spelling and grammar checks, with their context menu sections.
    void attachChecks();
    Context m;
    std::unique_ptr<KeywordConversion> m_conversion;
    std::unique_ptr<EntityMentionHighlighter> m_highlighter;
    std::unique_ptr<SpanAnnotationAnchors> m_spanAnchors;
    std::optional<Neighbours> m_neighbours;
    bool m_focusModeActive = false;
    // Children of the area, so they go after the parts below that reach them.
    InlineImageSelection *m_imageSelection = nullptr;
    NodeBackground *m_background = nullptr;
    InlineImageCommands *m_inlineImages = nullptr;
    SpellCheckCommands *m_spelling = nullptr;
    GrammarCheckCommands *m_grammar = nullptr;
    // Declared in the order they are built; the event routing, which reaches
    // all the others, goes first.
    std::unique_ptr<TypewriterScroller> m_typewriter;
    std::unique_ptr<IndexHitPreparation> m_indexHitPreparation;
    std::unique_ptr<SpanAnnotationCommands> m_spans;
    std::unique_ptr<StrandedChips> m_strandedChips;
    std::unique_ptr<EditorContextMenu> m_contextMenu;
    std::unique_ptr<EditorEventFilter> m_eventFilter;
};

} // namespace larkspan
