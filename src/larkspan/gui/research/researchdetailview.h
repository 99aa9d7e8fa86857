#pragma once

#include "gui/research/researchpagehost.h"
#include "services/research/researchrecords.h"

#include <QWidget>
#include <optional>

class QLabel;
class QStackedWidget;

namespace larkspan {

class BreadcrumbBar;
class ResearchBindingsStrip;
class ResearchCardGrid;
class ResearchDocumentPage;
class ResearchEditableSummary;
class ResearchImagePage;
class ResearchLeafPage;
class ResearchLinkPage;
class ResearchNotePage;
class ResearchQuotationPage;

// The centre view of the research library: the root of the library or a
// folder as a grid of cards, or the page of one note, image, link,
// quotation or document, under a breadcrumb and above the bindings strip.
// It writes the author's edits to the research store when a single-line
// field's edit finishes, when another item is loaded and on flush; it
// reports titles, navigation and structure changes by signal and never
// talks to the research tree.
class ResearchDetailView : public QWidget, public ResearchPageHost {
    Q_OBJECT
public:
    ResearchDetailView(ResearchLibraryService *store, UserPrompts &prompts, QWidget *parent = nullptr);
    ~ResearchDetailView() override;

    void setService(ResearchLibraryService *store);
    void setImageService(ImageService *service);
    void setDocumentService(DocumentService *service);
    void loadItem(const QString &itemId);
    void clear();
    void flush();

    // ResearchPageHost
    ResearchLibraryService *researchStore() const override { return m_store; }
    ImageService *imageStore() const override { return m_images; }
    DocumentService *documentStore() const override { return m_documents; }
    UserPrompts &prompts() const override { return m_prompts; }
    QString loadedItemId() const override { return m_itemId; }
    QString loadedManuscriptId() const override { return m_itemManuscriptId; }
    void itemWasModified() override { emit itemModified(); }
    void imageLibraryWasChanged() override { emit imageLibraryMayHaveChanged(); }

    // What the window and tests read.
    QWidget *currentPage() const;
    QWidget *emptyPage() const { return m_emptyPage; }
    QWidget *folderPage() const { return m_folderPage; }
    ResearchNotePage *notePage() const { return m_notePage; }
    ResearchImagePage *imagePage() const { return m_imagePage; }
    ResearchLinkPage *linkPage() const { return m_linkPage; }
    ResearchQuotationPage *quotationPage() const { return m_quotationPage; }
    ResearchDocumentPage *documentPage() const { return m_documentPage; }
    BreadcrumbBar *breadcrumb() const { return m_breadcrumb; }
    ResearchBindingsStrip *bindingsStrip() const { return m_bindings; }
    ResearchCardGrid *cardGrid() const { return m_grid; }
    ResearchEditableSummary *summary() const { return m_summary; }
    QLabel *folderTitleLabel() const { return m_folderTitle; }
    QLabel *countLabel() const { return m_count; }
    QLabel *statsLabel() const { return m_stats; }

    // "2 folders  ·  1 note" for the children's kinds (documents included).
    static QString kindStats(const QList<ResearchItem> &children);
    static QString crumbTooltip(const QString &name, const QList<ResearchItem> &children);
    // Creates an item of that kind inside the loaded folder, asking its title.
    void createInFolder(const QString &kind);

signals:
    void titleChanged(const QString &id, const QString &title);
    void navigate(const QString &id);
    void bindingActivated(const QString &targetType, const QString &targetId);
    void researchStructureChanged();
    void imageLibraryMayHaveChanged();
    void itemModified();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QWidget *buildEmptyPage();
    QWidget *buildFolderPage();
    void showRootOrEmpty();
    void showEmptyPage();
    void loadIntoEditor(const ResearchItem &record);
    void populateFolderPage(const ResearchItem &record);
    QWidget *buildCard(const ResearchItem &child);
    void updateBreadcrumb(const ResearchItem &record);
    void saveCurrent();
    void saveContainerSummary(const QString &itemId, const QString &summary);
    QList<ResearchItem> childrenOf(const QString &parentId) const;
    ResearchLeafPage *pageFor(const QString &kind) const;

    ResearchLibraryService *m_store = nullptr;
    ImageService *m_images = nullptr;
    DocumentService *m_documents = nullptr;
    UserPrompts &m_prompts;
    QString m_itemId;
    QString m_itemManuscriptId;

    BreadcrumbBar *m_breadcrumb = nullptr;
    QStackedWidget *m_stack = nullptr;
    ResearchBindingsStrip *m_bindings = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_folderPage = nullptr;
    QLabel *m_folderGlyph = nullptr;
    QLabel *m_folderTitle = nullptr;
    QLabel *m_count = nullptr;
    ResearchEditableSummary *m_summary = nullptr;
    QLabel *m_stats = nullptr;
    ResearchCardGrid *m_grid = nullptr;
    ResearchNotePage *m_notePage = nullptr;
    ResearchImagePage *m_imagePage = nullptr;
    ResearchLinkPage *m_linkPage = nullptr;
    ResearchQuotationPage *m_quotationPage = nullptr;
    ResearchDocumentPage *m_documentPage = nullptr;
};

} // namespace larkspan
