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
class SpanAnnotationAnchors;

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

    // The inline image commands, set once they are built; nothing happens without them.
    struct ImageHooks {
        std::function<void(const QString &)> insertInline;
        std::function<void(const QString &, int)> moveDropped;
        std::function<void(const QByteArray &)> pasteImage;
        std::function<void(int, int)> clonePlacements;
        std::function<void(const ImageRecord &)> openPreview;
    };
    ImageHooks imageHooks;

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
};

} // namespace larkspan
