#pragma once

#include "services/planning/collectionfilter.h"
#include "services/planning/collectionrecord.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QToolButton;

namespace larkspan {

class DBHandler;
class UserPrompts;

// The smart collections of the left column: two built-in collections and
// the author's own, each a saved filter over the prose leaves. Selecting one
// runs it and lists the matching leaves in reading order; double-clicking a
// result asks the window to open that node.
class CollectionsPanel : public QWidget {
    Q_OBJECT
public:
    CollectionsPanel(DBHandler *db, UserPrompts &prompts, QWidget *parent = nullptr);
    ~CollectionsPanel() override;

    // The open manuscript's handler, or null; the results are cleared.
    void setDatabase(DBHandler *db);
    void setUserCollections(const QList<CollectionRecord> &collections);
    const QList<CollectionRecord> &userCollections() const { return m_collections; }

    QListWidget *collectionList() const { return m_collectionList; }
    QListWidget *resultsList() const { return m_results; }
    QString resultsLabel() const;
    // The context menu of a collection row filled into `menu`; false for
    // rows that have none (built-in ones, the separator, empty space).
    bool buildCollectionMenu(QMenu &menu, QListWidgetItem *item);

public slots:
    // Re-runs the selected collection; nothing when none is selected.
    void refresh();
    // The header's "+": a new collection through the editor.
    void addCollection();
    void editCollection(int index);
    void deleteCollection(int index);

signals:
    void navigateRequested(const larkspan::NodeRef &node);
    void userCollectionsChanged(const QList<larkspan::CollectionRecord> &collections);

private:
    using Selection = std::variant<QString, CollectionRecord>;

    void rebuildCollectionList();
    void onCurrentRowChanged(int row);
    void run();
    void showResults(const QList<CollectionFilter::Candidate> &members);
    void clearResults(const QString &label);
    void showContextMenu(const QPoint &pos);

    UserPrompts &m_prompts;
    std::unique_ptr<CollectionFilter> m_filter;
    QList<CollectionRecord> m_collections;
    std::optional<Selection> m_selected;
    QListWidget *m_collectionList = nullptr;
    QLabel *m_resultsLabel = nullptr;
    QListWidget *m_results = nullptr;
};

} // namespace larkspan
