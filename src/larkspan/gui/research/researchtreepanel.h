#pragma once

#include "gui/research/researchtreewidget.h"
#include "services/research/researchrecords.h"

#include <QHash>
#include <QString>
#include <QWidget>
#include <optional>

class QMenu;
class QToolBar;

class QTreeWidgetItem;

namespace larkspan {

class ResearchLibraryService;
class UserPrompts;

// The structure of a manuscript's research library: a toolbar over a tree of
// folders and items, where the author creates, renames, deletes and moves
// them. It reads and writes only through the research store and keeps no
// state of its own beyond the open manuscript and the selected item; the
// window loads the selected item into the detail view.
class ResearchTreePanel : public QWidget {
    Q_OBJECT
public:
    explicit ResearchTreePanel(UserPrompts &prompts, ResearchLibraryService *service = nullptr,
                               QWidget *parent = nullptr);

    // The tree is not rebuilt.
    void setService(ResearchLibraryService *service) { m_service = service; }
    ResearchLibraryService *service() const { return m_service; }
    // Shows the library of the service's manuscript: forgets the selection,
    // rebuilds and emits selectionCleared; none for no manuscript.
    void showLibrary(ResearchLibraryService *service);
    void clear() { showLibrary(nullptr); }
    // Rebuilds; the selected item's row becomes current again.
    void refreshTree();
    // The selected row's text follows the stored title, without a rebuild.
    void refreshCurrentLabel();
    // Makes the item's row current (which reports it); an id without a row is ignored.
    void selectItemById(const QString &itemId);
    void clearSelection();
    const QString &selectedItemId() const { return m_selectedId; }
    ResearchTreeWidget *tree() const { return m_tree; }
    // A row shows the item's title beside the icon of its kind.
    static void showItemOnRow(QTreeWidgetItem *row, const ResearchItem &item);
    // The context menu's entries, acting on the selected item.
    QMenu *buildContextMenu(QWidget *parent);

public slots:
    // The rebuild; the detail view's structure changes come here.
    void reloadTree();
    void addFolder();
    void addTopLevelFolder();
    // kind: note, image, link, quotation or document.
    void addItem(const QString &kind);
    void renameSelected();
    void deleteSelected();

signals:
    void itemSelected(const QString &itemId);
    void selectionCleared();
    // After each create, rename, delete and move made here.
    void researchChanged();

private:
    void buildToolbar();
    void onCurrentRowChanged(QTreeWidgetItem *current);
    // Where a new item goes: the selected folder, else the selected item's
    // folder; empty for the top level (also when the selection is gone).
    QString parentContainerId() const;
    bool requireOpenManuscript();
    // The trimmed title asked for; nothing when cancelled or blank.
    std::optional<QString> askTitle(const QString &dialogTitle, const QString &initial = {});
    void createFolder(const QString &dialogTitle, bool topLevel);
    // The selected item's row made current after a create.
    void selectCreated(const QString &itemId);
    bool handleTreeDrop(const QString &itemId, const QString &targetId, ResearchTreeWidget::DropPosition position);
    QTreeWidgetItem *rowOf(const QString &itemId) const;

    UserPrompts &m_prompts;
    // A manuscript's library is shown.
    bool hasLibrary() const;

    ResearchLibraryService *m_service = nullptr;
    QString m_selectedId;
    QToolBar *m_toolbar = nullptr;
    ResearchTreeWidget *m_tree = nullptr;
    // The rows of the last rebuild by item id.
    QHash<QString, QTreeWidgetItem *> m_rows;
};

} // namespace larkspan
