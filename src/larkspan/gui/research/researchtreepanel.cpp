/*
 * Shows a research library as a tree and turns toolbar, context menu and drag commands into calls
 * on the store. A change follows one path: check the library or selection, ask the author where
 * needed, write to the service, then bring the tree in line and emit researchChanged. reloadTree
 * makes the rows anew and fills m_rows, the index behind rowOf. It also picks the current row from
 * m_selectedId, so callers set or clear that id before they rebuild. Exceptions from the store's
 * reads and writes are caught here and either shown as a warning or passed to ignoreError.
 */
#include "gui/research/researchtreepanel.h"

#include "gui/common/userprompts.h"
#include "gui/research/researchicons.h"
#include "services/research/researchlibraryservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString RESEARCH_TITLE = QStringLiteral("Research");

} // namespace

// Builds the widgets and connections but reads nothing from the service, even when one is passed
// in. The tree stays empty until showLibrary, refreshTree or reloadTree is called.
ResearchTreePanel::ResearchTreePanel(UserPrompts &prompts, ResearchLibraryService *service, QWidget *parent)
    : QWidget(parent), m_prompts(prompts), m_service(service) {
    setObjectName(QStringLiteral("researchTreePanel"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    buildToolbar();
    box->addWidget(m_toolbar);
    m_tree = new ResearchTreeWidget(this);
    box->addWidget(m_tree, 1);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &point) {
        QMenu *menu = buildContextMenu(this);
        // A new menu is built for each request and popup returns at once, so the menu has to
        // delete itself on closing. Otherwise closed menus would pile up as children of the panel
        // until it is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The requested point is in the coordinates of the viewport, not of the tree widget, so
        // the viewport has to map it.
        menu->popup(m_tree->viewport()->mapToGlobal(point));
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { onCurrentRowChanged(current); });
    // The tree widget reports a drop and the panel decides it: the returned bool says whether the
    // store accepted the move.
    m_tree->setDropMoveHandler(
        [this](const QString &itemId, const QString &targetId, ResearchTreeWidget::DropPosition position) {
            return handleTreeDrop(itemId, targetId, position);
        });
}

void ResearchTreePanel::buildToolbar() {
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("researchTreeToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // Tight enough that every button stands in the narrow bottom-left slot.
    m_toolbar->setStyleSheet(QStringLiteral("QToolButton { font-size: 14px; padding: 3px 2px; }"));
    m_toolbar->setIconSize(QSize(16, 16));
    auto button = [this](const QIcon &icon, const QString &tooltip, const QString &name, auto slot) {
        QAction *action = m_toolbar->addAction(icon, tooltip);
        action->setToolTip(tooltip);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
    };
    button(ResearchIcons::kind(RESEARCH_KIND_FOLDER), QStringLiteral("Add folder (top-level when nothing is selected)"),
           QStringLiteral("researchAddFolderAction"), [this] { addFolder(); });
    m_toolbar->addSeparator();
    const QList<std::pair<QString, QString>> kinds = {
        {RESEARCH_KIND_NOTE, QStringLiteral("Add note")},
        {RESEARCH_KIND_IMAGE, QStringLiteral("Add image")},
        {RESEARCH_KIND_LINK, QStringLiteral("Add link")},
        {RESEARCH_KIND_QUOTATION, QStringLiteral("Add quotation")},
        {RESEARCH_KIND_DOCUMENT, QStringLiteral("Add document (PDF, DOCX, etc.)")}};
    for (const auto &[kind, tooltip] : kinds) {
        // The kind's first letter is raised to form the object name, so "note" gives
        // "researchAddNoteAction". Style sheets or lookups by object name depend on this form.
        const QString name = QStringLiteral("researchAdd%1Action").arg(kind.at(0).toUpper() + kind.mid(1));
        // The init-capture copies the kind into the slot. The slot runs long after the loop and
        // its list are gone, so a reference would dangle.
        button(ResearchIcons::kind(kind), tooltip, name, [this, kind = kind] { addItem(kind); });
    }
    m_toolbar->addSeparator();
    button(ResearchIcons::rename(), QStringLiteral("Rename selection"), QStringLiteral("researchRenameAction"),
           [this] { renameSelected(); });
    button(ResearchIcons::remove(), QStringLiteral("Delete selection"), QStringLiteral("researchDeleteAction"),
           [this] { deleteSelected(); });
}

QMenu *ResearchTreePanel::buildContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("researchTreeContextMenu"));
    connect(menu->addAction(QStringLiteral("New folder")), &QAction::triggered, this, [this] { addFolder(); });
    connect(menu->addAction(QStringLiteral("New top-level folder")), &QAction::triggered, this,
            [this] { addTopLevelFolder(); });
    menu->addSeparator();
    for (const QString &kind : {RESEARCH_KIND_NOTE, RESEARCH_KIND_IMAGE, RESEARCH_KIND_LINK, RESEARCH_KIND_QUOTATION,
                                RESEARCH_KIND_DOCUMENT})
        connect(menu->addAction(QStringLiteral("New ") + kind), &QAction::triggered, this,
                [this, kind] { addItem(kind); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this, [this] { renameSelected(); });
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this, [this] { deleteSelected(); });
    return menu;
}

void ResearchTreePanel::showItemOnRow(QTreeWidgetItem *row, const ResearchItem &item) {
    row->setText(0, item.title);
    row->setIcon(0, ResearchIcons::kind(item.kind));
}

// A service without a manuscript counts as no library. Listing, adding and dropping need this
// check, while the methods that act on the selected item test only the service and the id.
bool ResearchTreePanel::hasLibrary() const { return m_service && !m_service->manuscriptId().isEmpty(); }

void ResearchTreePanel::showLibrary(ResearchLibraryService *service) {
    m_service = service;
    // Cleared before the rebuild, so that an id from the library shown before is not looked up
    // among the new rows.
    m_selectedId.clear();
    reloadTree();
    // Emitted by hand because the rebuild blocks the tree's signals while it removes the old rows,
    // so their removal reports nothing.
    emit selectionCleared();
}

void ResearchTreePanel::reloadTree() {
    const QString remembered = m_selectedId;
    // Clearing the tree changes its current item. Unblocked, that would reach onCurrentRowChanged,
    // which could wipe m_selectedId and send listeners a selection change in the middle of the
    // rebuild. Each way out of this method must unblock again.
    m_tree->blockSignals(true);
    m_tree->clear();
    // The tree has just deleted the items these pointers refer to, so the index must be emptied
    // along with it.
    m_rows.clear();
    if (!hasLibrary()) {
        m_tree->blockSignals(false);
        return;
    }
    QList<ResearchItem> pending;
    try {
        pending = m_service->listAllForManuscript();
    } catch (const std::exception &error) {
        // Unblocked before the warning is shown; the tree then stays empty but works normally.
        m_tree->blockSignals(false);
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The research library could not be read"), error));
        return;
    }
    // Parents may come after their children: each pass places the items
    // whose parent already has a row, until a pass places none.
    QList<QTreeWidgetItem *> topLevel;
    // With A at the top level, B in A and C in B, listed as C, B, A, the first pass places A, the
    // second B and the third C. An item whose parent never gets a row is left in the final pass,
    // which places nothing and ends the loop, so that item is not shown.
    while (!pending.isEmpty()) {
        QList<ResearchItem> waiting;
        const qsizetype before = pending.size();
        for (const ResearchItem &item : std::as_const(pending)) {
            QTreeWidgetItem *parentRow = nullptr;
            if (!item.isTopLevel()) {
                parentRow = m_rows.value(item.parentId, nullptr);
                if (!parentRow) {
                    waiting << item;
                    continue;
                }
            }
            // A row with a parent is attached at once. A top-level row belongs to no tree until
            // addTopLevelItems takes the whole list after the loop.
            auto *row = parentRow ? new QTreeWidgetItem(parentRow) : new QTreeWidgetItem();
            const QString &id = item.id;
            showItemOnRow(row, item);
            row->setData(0, ResearchTreeWidget::ID_ROLE, id);
            if (!parentRow)
                topLevel << row;
            m_rows.insert(id, row);
        }
        pending = std::move(waiting);
        if (pending.size() == before)
            break;
    }
    m_tree->addTopLevelItems(topLevel);
    m_tree->expandAll();
    // Signals come back before the current row is set, so restoring the selection does reach
    // onCurrentRowChanged and emits itemSelected again.
    m_tree->blockSignals(false);
    if (QTreeWidgetItem *row = rowOf(remembered))
        m_tree->setCurrentItem(row);
}

void ResearchTreePanel::refreshTree() {
    reloadTree();
    // reloadTree normally has made this row current already, so this acts only when the current
    // row differs from the selected id afterwards.
    if (QTreeWidgetItem *row = rowOf(m_selectedId); row && m_tree->currentItem() != row)
        m_tree->setCurrentItem(row);
}

void ResearchTreePanel::refreshCurrentLabel() {
    if (m_selectedId.isEmpty() || !m_service)
        return;
    QTreeWidgetItem *row = rowOf(m_selectedId);
    if (!row)
        return;
    std::optional<ResearchItem> item;
    try {
        item = m_service->get(m_selectedId);
    } catch (const std::exception &error) {
        ignoreError(error, "the row keeps the title it shows until the next rebuild");
        return;
    }
    if (item)
        showItemOnRow(row, *item);
}

void ResearchTreePanel::selectItemById(const QString &itemId) {
    if (QTreeWidgetItem *row = rowOf(itemId))
        m_tree->setCurrentItem(row);
}

void ResearchTreePanel::clearSelection() {
    // With a current row, dropping it goes through the tree's own change signal. With none, only
    // the stored id is cleared and the panel emits nothing.
    if (m_tree->currentItem())
        m_tree->setCurrentItem(nullptr);
    m_selectedId.clear();
}

// Clicks, keyboard moves and setCurrentItem calls from this class all arrive here, which keeps
// m_selectedId in step with the tree. The id is updated before the signal goes out, so a listener
// that asks selectedItemId gets the new value.
void ResearchTreePanel::onCurrentRowChanged(QTreeWidgetItem *current) {
    const QString id = ResearchTreeWidget::itemIdOf(current);
    if (id.isEmpty()) {
        m_selectedId.clear();
        emit selectionCleared();
        return;
    }
    m_selectedId = id;
    emit itemSelected(id);
}

QTreeWidgetItem *ResearchTreePanel::rowOf(const QString &itemId) const {
    return itemId.isEmpty() ? nullptr : m_rows.value(itemId, nullptr);
}

QString ResearchTreePanel::parentContainerId() const {
    if (m_selectedId.isEmpty() || !m_service)
        return {};
    std::optional<ResearchItem> item;
    try {
        item = m_service->get(m_selectedId);
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable selection places the new item as if nothing were selected");
        return {};
    }
    if (!item)
        return {};
    // A selected folder F and a selected note inside F both lead to F, so adding several items in
    // a row keeps them together even though each new one becomes the selection.
    if (item->kind == RESEARCH_KIND_FOLDER)
        return m_selectedId;
    return item->parentId;
}

bool ResearchTreePanel::requireOpenManuscript() {
    if (hasLibrary())
        return true;
    m_prompts.information(this, RESEARCH_TITLE, QStringLiteral("Open a manuscript before adding research items."));
    return false;
}

std::optional<QString> ResearchTreePanel::askTitle(const QString &dialogTitle, const QString &initial) {
    const std::optional<QString> answer = m_prompts.getText(this, dialogTitle, QStringLiteral("Title:"), initial);
    if (!answer || answer->trimmed().isEmpty())
        return std::nullopt;
    return answer->trimmed();
}

void ResearchTreePanel::addFolder() { createFolder(QStringLiteral("New folder"), false); }

void ResearchTreePanel::addTopLevelFolder() { createFolder(QStringLiteral("New top-level folder"), true); }

void ResearchTreePanel::createFolder(const QString &dialogTitle, bool topLevel) {
    if (!requireOpenManuscript())
        return;
    // The place is settled before the title is asked for, so the selection at the moment of the
    // command decides it.
    const QString place = topLevel ? QString() : parentContainerId();
    const std::optional<QString> title = askTitle(dialogTitle);
    if (!title)
        return;
    QString created;
    try {
        created = m_service->addFolder(place, *title);
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The folder could not be added"), error));
        return;
    }
    selectCreated(created);
}

void ResearchTreePanel::addItem(const QString &kind) {
    if (!requireOpenManuscript())
        return;
    // With nothing selected the item goes to the top level, as a folder does.
    const QString place = parentContainerId();
    const std::optional<QString> title = askTitle(QStringLiteral("New ") + kind);
    if (!title)
        return;
    QString created;
    try {
        // Links and quotations start with an empty third text. The last branch takes every kind
        // not named above it, so a new kind needs its own branch or it is stored as a document.
        if (kind == RESEARCH_KIND_NOTE)
            created = m_service->addNote(place, *title);
        else if (kind == RESEARCH_KIND_IMAGE)
            created = m_service->addImage(place, *title);
        else if (kind == RESEARCH_KIND_LINK)
            created = m_service->addLink(place, *title, QString());
        else if (kind == RESEARCH_KIND_QUOTATION)
            created = m_service->addQuotation(place, *title, QString());
        else
            created = m_service->addDocument(place, *title);
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The item could not be added"), error));
        return;
    }
    selectCreated(created);
}

void ResearchTreePanel::selectCreated(const QString &itemId) {
    // Remembered before the rebuild, so the new row is the one reported.
    m_selectedId = itemId;
    // The rebuild makes the new row current, so itemSelected goes out before researchChanged.
    reloadTree();
    emit researchChanged();
}

void ResearchTreePanel::renameSelected() {
    if (m_selectedId.isEmpty() || !m_service)
        return;
    // A copy, so the read, the write and the signal concern the same item even if the selection
    // changes while the prompt is open.
    const QString id = m_selectedId;
    std::optional<ResearchItem> item;
    try {
        item = m_service->get(id);
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The item could not be read"), error));
        return;
    }
    if (!item)
        return;
    const std::optional<QString> title =
        askTitle(QStringLiteral("Rename"), item->title);
    if (!title)
        return;
    try {
        m_service->rename(id, *title);
    } catch (const InvalidValue &error) {
        // This handler stands before the general one so that a rejected title shows the error's
        // own message, without the logged wording used for other failures.
        m_prompts.warning(this, RESEARCH_TITLE, error.message());
        return;
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The item could not be renamed"), error));
        return;
    }
    refreshCurrentLabel();
    // The current row has not changed, so the tree reports nothing by itself; the signal is
    // repeated so that listeners can take up the new title.
    emit itemSelected(id);
    emit researchChanged();
}

void ResearchTreePanel::deleteSelected() {
    if (m_selectedId.isEmpty() || !m_service)
        return;
    const QString id = m_selectedId;
    std::optional<ResearchItem> item;
    qsizetype children = 0;
    try {
        item = m_service->get(id);
        // Only direct children are counted, which is why the question speaks of the next level and
        // mentions nested items separately.
        if (item && item->kind == RESEARCH_KIND_FOLDER)
            children = m_service->listChildren(id).size();
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The item could not be read"), error));
        return;
    }
    if (!item)
        return;
    const QString title = item->title;
    const bool folder = item->kind == RESEARCH_KIND_FOLDER;
    // The question stays empty for a folder without children, which is then deleted without
    // asking. A folder with 3 children asks about "3 item(s)", and any other kind asks by title.
    // No is the default button.
    QString question;
    if (folder && children > 0)
        question = QStringLiteral("'%1' contains %2 item(s) at the next level (and any nested items below).  "
                                  "Delete everything?")
                       .arg(title)
                       .arg(children);
    else if (!folder)
        question = QStringLiteral("Delete '%1'?").arg(title);
    if (!question.isEmpty() &&
        m_prompts.question(this, QStringLiteral("Delete"), question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m_service->deleteItem(id);
    } catch (const std::exception &error) {
        m_prompts.warning(this, RESEARCH_TITLE, logError(QStringLiteral("The item could not be deleted"), error));
        return;
    }
    // Cleared before the rebuild so that it does not look for the deleted item; selectionCleared
    // is then emitted explicitly, as the rebuild removes rows silently.
    m_selectedId.clear();
    reloadTree();
    emit selectionCleared();
    emit researchChanged();
}

// Turns a drop into a new parent and stores it. A drop on folder F moves the item into F; a drop
// on a note inside F, or beside any row in F, also gives F, through that row's parentId. An empty
// target id means the top level. Only the parent is passed to the store, not the place among
// siblings.
bool ResearchTreePanel::handleTreeDrop(const QString &itemId, const QString &targetId,
                                       ResearchTreeWidget::DropPosition position) {
    // An item dropped on itself is turned down here, before the store is asked.
    if (itemId.isEmpty() || !hasLibrary() || targetId == itemId)
        return false;
    QString newParent;
    try {
        if (!targetId.isEmpty()) {
            const std::optional<ResearchItem> target = m_service->get(targetId);
            if (!target)
                return false;
            if (position == ResearchTreeWidget::DropPosition::OnItem &&
                target->kind == RESEARCH_KIND_FOLDER) {
                newParent = targetId;
            } else {
                newParent = target->parentId;
            }
        }
        m_service->move(itemId, newParent);
    } catch (const std::exception &error) {
        // A refused drop leaves the rows as they are and tells nobody: the
        // item simply did not go there.
        ignoreError(error, "a refused drop leaves the library and the tree unchanged");
        return false;
    }
    // The tree widget finishes its own drag handling first; the rebuild then
    // undoes whatever it did to the dragged row.
    QTimer::singleShot(0, this, [this, itemId] {
        // Set before the rebuild so that the moved item becomes the current row in its new place.
        // The timer is tied to the panel, so nothing runs if the panel is destroyed first.
        m_selectedId = itemId;
        reloadTree();
        emit researchChanged();
    });
    return true;
}

} // namespace larkspan
