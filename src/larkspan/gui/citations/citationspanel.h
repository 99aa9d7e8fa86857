#pragma once

#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace larkspan {

// Occurrences of each cited key, keys in order of first occurrence.
using OccurrencesByKey = QList<QPair<QString, QList<CitationOccurrence>>>;

// The Citations page: every source of the bibliography and every key the
// prose cites, each with the places it is cited. It holds no service; the
// window fills it and handles its signals.
class CitationsPanel : public QWidget {
    Q_OBJECT
public:
    // Item data of column 0.
    static constexpr int ROLE_KIND = Qt::UserRole;
    static constexpr int ROLE_KEY = Qt::UserRole + 1;
    static constexpr int ROLE_NODE_TYPE = Qt::UserRole + 2;
    static constexpr int ROLE_NODE_ID = Qt::UserRole + 3;
    static constexpr int ROLE_OCC_INDEX = Qt::UserRole + 4;
    static constexpr int ROLE_USED = Qt::UserRole + 5;

    explicit CitationsPanel(QWidget *parent = nullptr);

    // Rebuilds the whole tree; every source starts expanded.
    void populate(const QList<BibliographyEntry> &entries, const OccurrencesByKey &occurrences);

    // "Smith (2020) — On Method"; "{key}  (source not in bibliography)" without a record.
    static QString sourceLabel(const QString &key, const OrderedJson &csl);

    QTreeWidget *tree() const { return m_tree; }
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *hintLabel() const { return m_hint; }
    // The context menu the tree shows for this item (none: the blank area).
    QMenu *buildTreeMenu(QTreeWidgetItem *item, QWidget *parent);
    QMenu *buildEmptyMenu(QWidget *parent);

signals:
    void occurrenceActivated(const larkspan::NodeRef &node, int occurrenceIndex);
    void editOccurrenceRequested(const larkspan::NodeRef &node, int occurrenceIndex);
    void unlinkOccurrenceRequested(const larkspan::NodeRef &node, int occurrenceIndex);
    void removeOccurrenceRequested(const larkspan::NodeRef &node, int occurrenceIndex);
    void addCitationRequested();
    void addCitationForSourceRequested(const QString &key);
    void deleteSourceRequested(const QString &key);

private:
    void onItemChosen(QTreeWidgetItem *item);

    QTreeWidget *m_tree = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace larkspan
