#pragma once

#include "gui/common/contentview.h"
#include "gui/common/entityhighlights.h"
#include "gui/editor/contenteditorhost.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>


namespace larkspan {

class DBHandler;
class EditorCommands;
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
class InlineImageCommands;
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

    // The editor's parts built after it, which it ties together in attach.
    struct Parts {
        InlineImageCommands &images;
        InlineImageSelection &imageSelection;
        NodeBackground &background;
        TypewriterScroller &typewriter;
        SpanAnnotationCommands &spans;
        StrandedChips &strandedChips;
        EditorContextMenu &contextMenu;
        EditorEventFilter &eventFilter;
        // The stored anchors of span notes follow each accepted edit.
        AnnotationCards &cards;
    };
    // Node loads, the resolved view's rebuilds, the image drops and pastes,
    // the context menu's editor sections and the reloads of the editor's
    // parts; until then the image hooks do nothing.
    void attach(Parts parts);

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

private:
    Context m;
    std::unique_ptr<KeywordConversion> m_conversion;
    std::unique_ptr<EntityMentionHighlighter> m_highlighter;
    std::unique_ptr<SpanAnnotationAnchors> m_spanAnchors;
    std::optional<Parts> m_parts;
};

} // namespace larkspan
