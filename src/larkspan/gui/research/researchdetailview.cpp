/*
 * Shows one research item at a time on a stack of pages and writes its edits back to the store.
 * loadItem() first saves the item being left, then reads the new one, and loadIntoEditor() picks
 * the folder page or the leaf page for its kind. Leaf edits go through saveCurrent(), reached from
 * a page's saveRequested, from flush() and from loadItem(), while a folder's summary has its own
 * callback. m_itemId names the item those edits belong to, so it may change only after they are
 * saved. With an empty id the view shows the top level or the empty page, and saveCurrent() does
 * nothing.
 */
#include "gui/research/researchdetailview.h"

#include "gui/common/breadcrumbbar.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/research/researchbindingsstrip.h"
#include "gui/research/researchcard.h"
#include "gui/research/researchcardgrid.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchdocumentmount.h"
#include "gui/research/researchdocumentpage.h"
#include "gui/research/researcheditablesummary.h"
#include "gui/research/researchimagemount.h"
#include "gui/research/researchimagepage.h"
#include "gui/research/researchlinkpage.h"
#include "gui/research/researchnotepage.h"
#include "gui/research/researchquotationpage.h"
#include "services/research/researchlibraryservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The kinds the stats line counts, in order, with their words.
struct KindWords {
    const char *kind;
    const char *singular;
    const char *plural;
};
// A kind that is not in this table is left out of the stats line, although the folder's item count
// still includes it.
constexpr KindWords STATS_KINDS[] = {{"folder", "folder", "folders"},       {"note", "note", "notes"},
                                     {"image", "image", "images"},          {"link", "link", "links"},
                                     {"quotation", "quote", "quotes"},      {"document", "document", "documents"}};

QString kindWord(const QString &kind) {
    if (kind == RESEARCH_KIND_QUOTATION)
        return QStringLiteral("quotation");
    return kind;
}

} // namespace

ResearchDetailView::ResearchDetailView(ResearchLibraryService *store, UserPrompts &prompts, QWidget *parent)
    : QWidget(parent), m_store(store), m_prompts(prompts) {
    // The style text is built once, with the palette of this moment, and reaches the child widgets
    // through the view.
    setStyleSheet(ResearchDetailLook::styleSheet());
    // The look's root is a widget of the view's own: the window names the
    // view itself for its layout, which would leave the root rule without
    // its widget.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *root = new QWidget(this);
    root->setObjectName(QStringLiteral("researchArchival"));
    root->setAttribute(Qt::WA_StyledBackground, true);
    outer->addWidget(root);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    m_breadcrumb = new BreadcrumbBar(QStringLiteral("Research"), this);
    m_breadcrumb->setObjectName(QStringLiteral("researchBreadcrumb"));
    layout->addWidget(m_breadcrumb);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    m_bindings = new ResearchBindingsStrip(*this, this);
    layout->addWidget(m_bindings);

    m_emptyPage = buildEmptyPage();
    m_folderPage = buildFolderPage();
    m_notePage = new ResearchNotePage(*this, m_stack);
    m_imagePage = new ResearchImagePage(*this, m_stack);
    m_linkPage = new ResearchLinkPage(*this, m_stack);
    m_quotationPage = new ResearchQuotationPage(*this, m_stack);
    m_documentPage = new ResearchDocumentPage(*this, m_stack);
    // Pages are brought up by pointer with setCurrentWidget(), so their order in the stack carries
    // no meaning. The casts give the list a single element type.
    for (QWidget *page : {m_emptyPage, m_folderPage, static_cast<QWidget *>(m_notePage),
                          static_cast<QWidget *>(m_imagePage), static_cast<QWidget *>(m_linkPage),
                          static_cast<QWidget *>(m_quotationPage), static_cast<QWidget *>(m_documentPage)})
        m_stack->addWidget(page);
    // The folder page is not among these: its summary is saved through the callback set in
    // populateFolderPage().
    for (ResearchLeafPage *page : {static_cast<ResearchLeafPage *>(m_notePage),
                                   static_cast<ResearchLeafPage *>(m_imagePage),
                                   static_cast<ResearchLeafPage *>(m_linkPage),
                                   static_cast<ResearchLeafPage *>(m_quotationPage),
                                   static_cast<ResearchLeafPage *>(m_documentPage)})
        connect(page, &ResearchLeafPage::saveRequested, this, &ResearchDetailView::saveCurrent);

    // Clicks on the path or a binding are passed on rather than loaded here, so whoever listens
    // decides what is selected and calls loadItem().
    connect(m_breadcrumb, &BreadcrumbBar::navigate, this, &ResearchDetailView::navigate);
    connect(m_bindings, &ResearchBindingsStrip::bindingActivated, this, &ResearchDetailView::bindingActivated);
    // Has to come last, since it uses the breadcrumb, the stack with its empty page and the
    // bindings strip.
    showEmptyPage();
}

ResearchDetailView::~ResearchDetailView() = default;

// Besides standing for "nothing selected", this page appears when the library has no top-level
// items, when no manuscript is set and when an item's kind has no page. Its text colour is fixed
// as the page is built.
QWidget *ResearchDetailView::buildEmptyPage() {
    auto *page = new QWidget(m_stack);
    page->setObjectName(QStringLiteral("researchEmptyPage"));
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(
        QStringLiteral("The Research Library is a place for the reference material that shapes your writing -- "
                       "character sketches, location photographs, source quotations, useful links.\n\nSelect a "
                       "folder or item on the left, or use the toolbar to start a new one."),
        page);
    label->setObjectName(QStringLiteral("researchEmptyText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; padding: 24px; font-size: 13px;")
                             .arg(ResearchDetailLook::colour(QStringLiteral("text_muted"))));
    layout->addWidget(label);
    return page;
}

// Built once and refilled by populateFolderPage() for each folder, so the parts that change are
// kept in members. The title goes through plainLabel() because the author typed it; the count and
// stats hold the view's own words.
QWidget *ResearchDetailView::buildFolderPage() {
    auto *page = new QWidget(m_stack);
    page->setObjectName(QStringLiteral("researchFolderPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);
    auto *container = new QFrame(page);
    container->setObjectName(QStringLiteral("researchContainer"));
    auto *chrome = new QVBoxLayout(container);
    chrome->setContentsMargins(14, 12, 14, 12);
    chrome->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    titleRow->addStretch(1);
    m_folderGlyph = new QLabel(container);
    m_folderGlyph->setObjectName(QStringLiteral("researchChromeGlyph"));
    m_folderTitle = ResearchDetailLook::plainLabel(QString(), container);
    m_folderTitle->setObjectName(QStringLiteral("researchContainerTitle"));
    m_count = new QLabel(container);
    m_count->setObjectName(QStringLiteral("researchContainerCount"));
    titleRow->addWidget(m_folderGlyph);
    titleRow->addWidget(m_folderTitle);
    titleRow->addWidget(m_count);
    titleRow->addStretch(1);
    chrome->addLayout(titleRow);
    m_summary = new ResearchEditableSummary(container);
    chrome->addWidget(m_summary);
    m_stats = new QLabel(container);
    m_stats->setObjectName(QStringLiteral("researchChromeStats"));
    m_stats->setAlignment(Qt::AlignCenter);
    m_stats->setWordWrap(true);
    chrome->addWidget(m_stats);
    layout->addWidget(container);

    auto *drawer = new QFrame(page);
    drawer->setObjectName(QStringLiteral("researchDrawerInterior"));
    auto *drawerLayout = new QVBoxLayout(drawer);
    drawerLayout->setContentsMargins(6, 6, 6, 6);
    auto *scroll = new QScrollArea(drawer);
    scroll->setFrameShape(QFrame::NoFrame);
    // The grid follows the width of the scroll area instead of staying at its own size hint.
    scroll->setWidgetResizable(true);
    m_grid = new ResearchCardGrid(scroll);
    scroll->setWidget(m_grid);
    drawerLayout->addWidget(scroll);
    layout->addWidget(drawer, 1);
    return page;
}

QWidget *ResearchDetailView::currentPage() const { return m_stack->currentWidget(); }

// Swaps the pointer and nothing more: the page is neither saved nor reloaded, and m_itemId stays.
// Call flush() while the old store is still set, and clear() or loadItem() afterwards, or an old
// id would be looked up in the new store.
void ResearchDetailView::setService(ResearchLibraryService *store) { m_store = store; }

// The service is held twice, here and in the page's mount, so both are changed together.
// setDocumentService() does the same for documents.
void ResearchDetailView::setImageService(ImageService *service) {
    m_images = service;
    m_imagePage->mount()->setImageService(service);
}

void ResearchDetailView::setDocumentService(DocumentService *service) {
    m_documents = service;
    m_documentPage->mount()->setDocumentService(service);
}

// An empty parent id asks for the top level. A failed listing gives an empty list, so callers
// cannot tell it from an empty folder: a card then reads "empty", and a failed top level leads to
// the empty page.
QList<ResearchItem> ResearchDetailView::childrenOf(const QString &parentId) const {
    if (!m_store)
        return {};
    try {
        return m_store->listChildren(parentId);
    } catch (const LarkspanError &error) {
        ignoreError(error, "children that cannot be listed count as none");
        return {};
    }
}

// Null for a folder and for an unknown kind. loadIntoEditor() deals with folders before asking and
// shows the empty page on null; saveCurrent() takes null as nothing to save.
ResearchLeafPage *ResearchDetailView::pageFor(const QString &kind) const {
    if (kind == RESEARCH_KIND_NOTE)
        return m_notePage;
    if (kind == RESEARCH_KIND_IMAGE)
        return m_imagePage;
    if (kind == RESEARCH_KIND_LINK)
        return m_linkPage;
    if (kind == RESEARCH_KIND_QUOTATION)
        return m_quotationPage;
    if (kind == RESEARCH_KIND_DOCUMENT)
        return m_documentPage;
    return nullptr;
}

// The order matters: the open summary and the leaf page still hold the old item's text, so both
// are dealt with while m_itemId names that item. Loading the id already shown saves it first and
// then reads it back.
void ResearchDetailView::loadItem(const QString &itemId) {
    m_summary->finishEditing(); // before the page is filled anew
    if (!m_itemId.isEmpty())
        saveCurrent();
    std::optional<ResearchItem> record;
    if (!itemId.isEmpty() && m_store) {
        try {
            record = m_store->get(itemId);
        } catch (const LarkspanError &error) {
            ignoreError(error, "an item that cannot be read is shown as gone");
        }
    }
    // Reached for an empty id, without a store, for an item no longer there and after a failed
    // read. Clearing the ids keeps a later saveCurrent() from writing to the item just left.
    if (!record) {
        m_itemId.clear();
        m_itemManuscriptId.clear();
        showRootOrEmpty();
        return;
    }
    // From here on saveCurrent() writes to the new item.
    m_itemId = itemId;
    m_itemManuscriptId = record->manuscriptId;
    loadIntoEditor(*record);
}

void ResearchDetailView::loadIntoEditor(const ResearchItem &record) {
    updateBreadcrumb(record);
    const QString kind = record.kind;
    if (kind == RESEARCH_KIND_FOLDER) {
        populateFolderPage(record);
        m_stack->setCurrentWidget(m_folderPage);
        m_bindings->refresh();
        return;
    }
    ResearchLeafPage *page = pageFor(kind);
    // An unknown kind keeps its m_itemId, but pageFor() gives saveCurrent() null as well, so
    // nothing is written to it. showEmptyPage() also empties the path set above.
    if (!page) {
        showEmptyPage();
        return;
    }
    m_stack->setCurrentWidget(page);
    m_bindings->refresh();
    page->fill(record);
}

// Forgets the item without saving it; a caller that wants the edits kept calls flush() first.
void ResearchDetailView::clear() {
    m_itemId.clear();
    m_itemManuscriptId.clear();
    showRootOrEmpty();
}

// Both steps are needed: saveCurrent() finds no leaf page for a folder, so an open summary has to
// be finished on its own.
void ResearchDetailView::flush() {
    // The folder summary's line may be open with no edit finished yet.
    m_summary->finishEditing();
    saveCurrent();
}

void ResearchDetailView::showEmptyPage() {
    m_breadcrumb->setPath({});
    m_stack->setCurrentWidget(m_emptyPage);
    m_bindings->refresh();
}

// Callers clear m_itemId first, so the top level is shown with no item to save to.
void ResearchDetailView::showRootOrEmpty() {
    if (!m_store || m_store->manuscriptId().isEmpty()) {
        showEmptyPage();
        return;
    }
    const QList<ResearchItem> topLevel = childrenOf(QString());
    if (topLevel.isEmpty()) {
        showEmptyPage();
        return;
    }
    m_breadcrumb->setPath({});
    // A made-up folder record stands for the top level. Its id stays empty, which makes
    // populateFolderPage() list the top-level items.
    ResearchItem root;
    root.manuscriptId = m_store->manuscriptId();
    root.title = QStringLiteral("Research");
    root.kind = RESEARCH_KIND_FOLDER;
    populateFolderPage(root);
    // Must follow populateFolderPage(), which shows the summary again. The top level has no stored
    // record that could take one.
    m_summary->hide();
    m_stack->setCurrentWidget(m_folderPage);
    m_bindings->refresh();
}

// The order is that of STATS_KINDS, not of the children: note, folder, note gives "1 folder  ·  2
// notes". Kinds with no children are skipped, so an empty folder gives an empty string, which
// callers test for.
QString ResearchDetailView::kindStats(const QList<ResearchItem> &children) {
    QStringList parts;
    for (const KindWords &words : STATS_KINDS) {
        qsizetype count = 0;
        for (const ResearchItem &child : children)
            count += child.kind == QLatin1String(words.kind);
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? words.singular : words.plural));
    }
    return parts.join(QStringLiteral("  \u00b7  "));
}

// Also used to refresh the page after createInFolder(), and with the made-up record of the top
// level. The children are listed anew at each call.
void ResearchDetailView::populateFolderPage(const ResearchItem &record) {
    const QString id = record.id;
    m_folderGlyph->setPixmap(ResearchDetailLook::kindPixmap(RESEARCH_KIND_FOLDER, 28));
    m_folderTitle->setText(record.title);
    m_summary->setText(record.description.value_or(QString()));
    // The callback holds its own copy of the id, so a summary finished late still goes to the
    // folder it was typed for, whatever m_itemId says by then.
    m_summary->setSaveCallback([this, id](const QString &summary) { saveContainerSummary(id, summary); });
    m_summary->show();
    const QList<ResearchItem> children = childrenOf(id);
    // Counts direct children only: "0 items", "1 item", "2 items".
    m_count->setText(QStringLiteral("%1 item%2").arg(children.size()).arg(children.size() == 1 ? "" : "s"));
    const QString stats = kindStats(children);
    m_stats->setText(stats);
    m_stats->setVisible(!stats.isEmpty());
    QList<QWidget *> cards;
    for (const ResearchItem &child : children)
        cards << buildCard(child);
    m_grid->setCards(cards);
}

// The card is made without a parent and handed to the grid by populateFolderPage(). It carries
// only the child's id, so a press navigates by id and the record is read afresh when loaded.
QWidget *ResearchDetailView::buildCard(const ResearchItem &child) {
    const QString kind = child.kind;
    const bool folder = kind == RESEARCH_KIND_FOLDER;
    auto *card = new ResearchCard(child.id);
    card->setObjectName(folder ? QStringLiteral("researchCoverCard") : QStringLiteral("researchCoverCardWhite"));
    card->setMinimumWidth(260);
    card->setMaximumWidth(760);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(3);
    auto *head = new QFrame(card);
    head->setObjectName(folder ? QStringLiteral("researchFolderTab") : QStringLiteral("researchCardHead"));
    auto *headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(6, 4, 6, 4);
    auto *glyph = new QLabel(head);
    glyph->setPixmap(ResearchDetailLook::kindPixmap(kind, 22));
    glyph->setObjectName(QStringLiteral("researchCardGlyph"));
    const QString titleText = child.title;
    auto *title = ResearchDetailLook::plainLabel(titleText.isEmpty() ? QStringLiteral("(untitled)") : titleText, head);
    title->setObjectName(QStringLiteral("researchCardTitle"));
    headLayout->addWidget(glyph);
    headLayout->addWidget(title, 1);
    layout->addWidget(head);
    // A blank description gives way to the source citation; when both are blank the card has no
    // summary line at all.
    QString summary = child.description.value_or(QString()).trimmed();
    if (summary.isEmpty())
        summary = child.sourceCitation.value_or(QString()).trimmed();
    if (!summary.isEmpty()) {
        auto *label = ResearchDetailLook::plainLabel(summary, card);
        label->setObjectName(QStringLiteral("researchCardSummary"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // Lists the subfolder's own children, so a page with ten subfolders asks the store ten more
    // times.
    if (folder) {
        const QString stats = kindStats(childrenOf(child.id));
        auto *label = new QLabel(stats.isEmpty() ? QStringLiteral("empty") : stats, card);
        label->setObjectName(QStringLiteral("researchCardStats"));
        layout->addWidget(label);
    }
    // Presses on a label pass through to what lies beneath and so reach the card. The search goes
    // down into the head frame too, and the loop has to run after the last label is made.
    for (QLabel *label : card->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The height is taken from the finished content and then fixed, so anything added to the card
    // later would not make it grow.
    card->setFixedHeight(card->sizeHint().height());
    connect(card, &ResearchCard::pressed, this, &ResearchDetailView::navigate);
    return card;
}

// Names at most 20 children. With 23 there are the heading, 20 lines and "… and 3 more"; with
// exactly 20 the last line is left out.
QString ResearchDetailView::crumbTooltip(const QString &name, const QList<ResearchItem> &children) {
    if (children.isEmpty())
        return name + QStringLiteral(" is empty");
    QStringList lines{name + QStringLiteral(" contains:")};
    for (qsizetype i = 0; i < std::min<qsizetype>(20, children.size()); ++i) {
        const QString title = children[i].title;
        // A tool tip is text: the kind in words, since an emoji glyph is an
        // empty box on a system without an emoji font.
        lines << QStringLiteral("  %1 (%2)").arg(title.isEmpty() ? QStringLiteral("(untitled)") : title,
                                                 children[i].kind);
    }
    if (children.size() > 20)
        lines << QStringLiteral("  \u2026 and %1 more").arg(children.size() - 20);
    return lines.join(QLatin1Char('\n'));
}

void ResearchDetailView::updateBreadcrumb(const ResearchItem &record) {
    // The item alone is the path when there is no store to ask.
    QList<ResearchItem> path{record};
    if (m_store) {
        try {
            // pathToRoot() starts at the item, while the bar wants the outermost folder first:
            // note, B, A becomes A, B, note.
            path = m_store->pathToRoot(record.id);
            std::reverse(path.begin(), path.end());
        } catch (const LarkspanError &error) {
            ignoreError(error, "a path that cannot be read shows the item alone");
            path = {record};
        }
    }
    QList<BreadcrumbBar::Segment> segments;
    for (qsizetype i = 0; i < path.size(); ++i) {
        BreadcrumbBar::Segment segment{path[i].id, path[i].title, QString()};
        // The last segment is the shown item itself and gets no tool tip. Each folder before it
        // costs one listing.
        if (i + 1 < path.size())
            segment.tooltip = crumbTooltip(segment.title, childrenOf(segment.id));
        segments << segment;
    }
    // The second argument is the tool tip of the bar's fixed "Research" root, which is not among
    // the segments.
    m_breadcrumb->setPath(segments, crumbTooltip(QStringLiteral("Research"), childrenOf(QString())));
}

// The stored record is read first for two reasons: its kind tells which page holds the edits, and
// its title shows later whether the name changed. If the item is gone, there is nothing to write
// to and the call ends quietly.
void ResearchDetailView::saveCurrent() {
    if (m_itemId.isEmpty() || !m_store)
        return;
    std::optional<ResearchItem> stored;
    try {
        stored = m_store->get(m_itemId);
    } catch (const LarkspanError &error) {
        // The edits stay in the page, so the next pause or flush tries again.
        showWindowStatusError(this, QStringLiteral("The research item's edits could not be saved"), error);
        return;
    }
    if (!stored)
        return;
    ResearchLeafPage *page = pageFor(stored->kind);
    if (!page)
        return; // a folder's summary saves itself
    // Collected once, so that update() and wasSaved() get the same values and the page learns
    // exactly what was stored. After a refusal wasSaved() is not called.
    const ResearchItemUpdate changes = page->changes();
    try {
        m_store->update(m_itemId, changes);
    } catch (const LarkspanError &error) {
        page->typingPause()->stop(); // one refusal per pause, not one per keystroke
        m_prompts.warning(this, QStringLiteral("Research"), error.message());
        return;
    }
    page->wasSaved(changes);
    const QString title = changes.title.value_or(QString()).trimmed();
    // The title is compared as typed but announced trimmed. A page that leaves the title unset
    // causes no signal.
    if (changes.title && *changes.title != stored->title) {
        emit titleChanged(m_itemId, title);
        try {
            // The item is read again because `stored` still has the old title. A failure here
            // leaves the save itself valid, so it is not reported to the author.
            if (const auto fresh = m_store->get(m_itemId))
                updateBreadcrumb(*fresh);
        } catch (const LarkspanError &error) {
            ignoreError(error, "the breadcrumb keeps the old title until the next load");
        }
    }
    // Sent after each accepted update, including those made by loadItem() and flush(). A receiver
    // that answered by calling either for the same item would save again and set off another
    // signal.
    emit itemModified();
}

// Takes the folder's id from the callback instead of m_itemId. The top level has an empty id and
// is turned away here.
void ResearchDetailView::saveContainerSummary(const QString &itemId, const QString &summary) {
    if (itemId.isEmpty() || !m_store)
        return;
    try {
        ResearchItemUpdate update;
        update.description = summary;
        m_store->update(itemId, update);
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Research"), error.message());
        logError(QStringLiteral("Saving the folder's summary"), error);
        // The author has been told and the log written by now, so the receiver of the exception
        // need not report it again.
        throw; // the summary keeps what was typed, unsaved
    }
}

void ResearchDetailView::contextMenuEvent(QContextMenuEvent *event) {
    // The menu adds to a stored folder, so leaf pages, the empty page and the top level, which has
    // no id, fall back to the default handling.
    if (m_stack->currentWidget() != m_folderPage || m_itemId.isEmpty()) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    const QList<std::pair<QString, QString>> entries{{QStringLiteral("New folder"), RESEARCH_KIND_FOLDER},
                                                     {QString(), QString()},
                                                     {QStringLiteral("New note"), RESEARCH_KIND_NOTE},
                                                     {QStringLiteral("New image"), RESEARCH_KIND_IMAGE},
                                                     {QStringLiteral("New link"), RESEARCH_KIND_LINK},
                                                     {QStringLiteral("New quotation"), RESEARCH_KIND_QUOTATION},
                                                     {QStringLiteral("New document"), RESEARCH_KIND_DOCUMENT}};
    for (const auto &[label, kind] : entries) {
        // The entry without a label stands for the separator between folders and the other kinds.
        if (label.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        // An ordinary copy, since a lambda cannot capture a structured binding before C++20.
        const QString chosenKind = kind;
        menu.addAction(label, this, [this, chosenKind] { createInFolder(chosenKind); });
    }
    menu.exec(event->globalPos());
}

// Adds a child to the shown folder. The folder is read before the prompt, so the author is not
// asked for a title when it is gone or is no folder.
void ResearchDetailView::createInFolder(const QString &kind) {
    if (!m_store || m_itemId.isEmpty())
        return;
    try {
        const auto folder = m_store->get(m_itemId);
        if (!folder || folder->kind != RESEARCH_KIND_FOLDER || folder->manuscriptId.isEmpty())
            return;
        const auto typed = m_prompts.getText(this, QStringLiteral("New ") + kindWord(kind),
                                             kind == RESEARCH_KIND_FOLDER ? QStringLiteral("Folder title:")
                                                                          : QStringLiteral("Title:"));
        // A blank title counts like a cancelled prompt: nothing is created and no signal is sent.
        if (!typed || typed->trimmed().isEmpty())
            return;
        const QString title = typed->trimmed();
        // Links and quotations start with their extra text empty, to be filled in later on their
        // pages. The last branch takes whatever kind was not named before it, which from this menu
        // is the document.
        if (kind == RESEARCH_KIND_FOLDER)
            m_store->addFolder(m_itemId, title);
        else if (kind == RESEARCH_KIND_NOTE)
            m_store->addNote(m_itemId, title);
        else if (kind == RESEARCH_KIND_IMAGE)
            m_store->addImage(m_itemId, title);
        else if (kind == RESEARCH_KIND_LINK)
            m_store->addLink(m_itemId, title, QString());
        else if (kind == RESEARCH_KIND_QUOTATION)
            m_store->addQuotation(m_itemId, title, QString());
        else
            m_store->addDocument(m_itemId, title);
        // The folder's own record has not changed, so the one read above serves; its children are
        // listed again and the new card appears.
        populateFolderPage(*folder);
    } catch (const LarkspanError &error) {
        m_prompts.warning(this, QStringLiteral("Research"), error.message());
        return;
    }
    // Sent only after the item is stored, so a listener that reads the library again will find it.
    emit researchStructureChanged();
}

} // namespace larkspan
