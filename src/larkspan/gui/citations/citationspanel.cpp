/*
 * Shows the sources and their citations as a two-level tree and turns clicks and menu choices into
 * signals. Populating merges the bibliography with the occurrences by key, sorts the sources by
 * label and writes into each row's item data what a later request needs: kind, key, node, index
 * and whether the source is used. The click handler and the menus work from that data alone, so
 * their answers are as old as the last populate, which also deletes the rows before it. Either the
 * tree or the empty label is visible, not both.
 */
#include "gui/citations/citationspanel.h"

#include "gui/common/themeservice.h"
#include "services/citations/citationformatter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// A map that is not an object and a member that is absent both give an empty string, so callers
// test for emptiness and need no checks of their own.
QString memberText(const OrderedJson &map, const char *member) {
    if (!map.is_object())
        return {};
    const auto it = map.find(member);
    return it == map.end() ? QString() : cslValueText(*it).trimmed();
}

// The family name of the first usable name of a role, as the built-in
// formatter reads names: a literal counts as a family name, and names with
// neither part are passed over.
std::optional<QString> firstFamily(const OrderedJson &csl, const char *role) {
    // The tests run left to right, so the role is read only once it is known to exist.
    if (!csl.is_object() || !csl.contains(role) || !csl[role].is_array())
        return std::nullopt;
    for (const OrderedJson &name : csl[role]) {
        if (!name.is_object())
            continue;
        const QString family = memberText(name, "family");
        const QString given = memberText(name, "given");
        const QString literal = memberText(name, "literal");
        // A literal counts only when there is no family name: "Study Group" alone gives "Study
        // Group", but with the family name "Smith" beside it the result is "Smith".
        if (!literal.isEmpty() && family.isEmpty())
            return literal;
        if (!family.isEmpty() || !given.isEmpty())
            return family;
    }
    return std::nullopt;
}

// Takes the first part of the first date, so date-parts of [[2020, 5, 1]] gives "2020". Without
// usable date-parts the raw text is returned whole: "May 2020" stays "May 2020".
QString yearOf(const OrderedJson &csl) {
    if (!csl.is_object() || !csl.contains("issued") || !csl["issued"].is_object())
        return {};
    const OrderedJson &issued = csl["issued"];
    if (issued.contains("date-parts") && issued["date-parts"].is_array() && !issued["date-parts"].empty()) {
        const OrderedJson &first = issued["date-parts"][0];
        if (first.is_array() && !first.empty())
            return cslValueText(first[0]);
    }
    return issued.contains("raw") ? cslValueText(issued["raw"]).trimmed() : QString();
}

// The node an occurrence row names; nothing for a row without one.
std::optional<NodeRef> occurrenceNode(const QTreeWidgetItem *item) {
    // Source rows carry no node id, so they come out as nothing here, just like a row whose type
    // is not recognised.
    const std::optional<NodeType> type = nodeTypeFromString(item->data(0, CitationsPanel::ROLE_NODE_TYPE).toString());
    const QString id = item->data(0, CitationsPanel::ROLE_NODE_ID).toString();
    if (!type || id.isEmpty())
        return std::nullopt;
    return NodeRef{*type, id};
}

} // namespace

// The label leads with the author, then the editor, then the title, and last the key. An editor
// "Lee" with the year 2019 and no title gives "Lee (2019)"; a record with the year alone gives its
// key followed by " (2019)".
QString CitationsPanel::sourceLabel(const QString &key, const OrderedJson &csl) {
    // An empty record is treated as no record, which is how populate() hands over a key that is
    // cited but not in the bibliography.
    if (!csl.is_object() || csl.empty())
        return key + QStringLiteral("  (source not in bibliography)");
    const QString title = memberText(csl, "title");
    std::optional<QString> name = firstFamily(csl, "author");
    if (!name)
        name = firstFamily(csl, "editor");
    QString label = name ? *name : (title.isEmpty() ? key : title);
    const QString year = yearOf(csl);
    if (!year.isEmpty())
        label += QStringLiteral(" (") + year + QLatin1Char(')');
    if (!title.isEmpty())
        label += QStringLiteral(" \u2014 ") + title;
    return label;
}

CitationsPanel::CitationsPanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("citationsPanel"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("citationsHeader"));
    header->setFixedHeight(28);
    header->setStyleSheet(panelHeaderStylesheet());
    auto *headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(6, 2, 4, 2);
    headerBox->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("<b>Citations</b>"), header);
    title->setTextFormat(Qt::RichText);
    headerBox->addWidget(title);
    m_hint = new QLabel(QStringLiteral("bold = cited \u00b7 plain = unused"), header);
    m_hint->setObjectName(QStringLiteral("citationsHint"));
    m_hint->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    headerBox->addWidget(m_hint);
    headerBox->addStretch(1);
    box->addWidget(header);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("citationsTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree and the empty label have the same stretch; since one of them is hidden at any time,
    // the other fills the page.
    box->addWidget(m_tree, 1);

    m_empty = new QLabel(QStringLiteral("No citations yet.\nUse Citation \u2192 Insert Citation\u2026"), this);
    m_empty->setObjectName(QStringLiteral("citationsEmptyLabel"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setStyleSheet(QStringLiteral("color: #999; padding: 12px;"));
    m_empty->setAlignment(Qt::AlignTop);
    m_empty->setWordWrap(true);
    m_empty->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(m_empty, 1);

    // Clicks and activation, which includes the Enter key, share one handler. Where the platform
    // activates on a click, one gesture can send both signals, so the handler must bear being
    // called twice.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { onItemChosen(item); });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) { onItemChosen(item); });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = buildTreeMenu(m_tree->itemAt(at), this);
        // popup() returns at once, so the menu has to outlive this lambda and is made on the heap.
        // Without deletion on close, each right-click would leave another menu behind as a child
        // of the panel.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The tree reports the position in its viewport's coordinates, so it is mapped from the
        // viewport and not from the tree.
        menu->popup(m_tree->viewport()->mapToGlobal(at));
    });
    connect(m_empty, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = buildEmptyMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_empty->mapToGlobal(at));
    });

    // Puts a new panel straight into its empty state; otherwise the tree and the label would both
    // show until the first real fill.
    populate({}, {});
}

void CitationsPanel::populate(const QList<BibliographyEntry> &entries, const OccurrencesByKey &occurrences) {
    // Deletes every row, so item pointers held from before are dead, and the selection and any
    // collapsed sources are lost.
    m_tree->clear();
    QMap<QString, OrderedJson> records;
    // The map is ordered by key, and a later entry with the same key replaces an earlier one. A
    // record that is not an object is stored as an empty one and is then labelled as missing.
    for (const BibliographyEntry &entry : entries)
        records.insert(entry.citationKey, entry.csl.is_object() ? entry.csl : OrderedJson::object());
    QHash<QString, QList<CitationOccurrence>> byKey;
    QStringList keys = records.keys();
    for (const auto &[key, list] : occurrences) {
        byKey.insert(key, list);
        // Keys cited in the prose without a record join after the recorded ones, so they still get
        // a row and their occurrences can be reached.
        if (!records.contains(key))
            keys << key;
    }
    struct Row {
        QString key;
        QString label;
        QString sortKey;
    };
    QList<Row> rows;
    for (const QString &key : keys) {
        const QString label = sourceLabel(key, records.value(key, OrderedJson::object()));
        rows.append({key, label, label.toLower()});
    }
    // Labels are compared in lower case, so "de Vries" falls between "Dale" and "Dunn". The stable
    // sort keeps sources with equal labels in the order of the key list, so rows do not swap
    // places between refills.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.sortKey < b.sortKey; });

    const bool empty = rows.isEmpty();
    m_tree->setVisible(!empty);
    m_hint->setVisible(!empty);
    m_empty->setVisible(empty);
    for (const Row &row : rows) {
        const QList<CitationOccurrence> found = byKey.value(row.key);
        const bool used = !found.isEmpty();
        auto *source = new QTreeWidgetItem(m_tree);
        source->setText(0, used ? row.label : row.label + QStringLiteral("   (not cited)"));
        source->setData(0, ROLE_KIND, QStringLiteral("source"));
        source->setData(0, ROLE_KEY, row.key);
        // Kept as data because the menu needs it to decide whether the source may be deleted; the
        // "(not cited)" suffix and the bold font are only for the eye.
        source->setData(0, ROLE_USED, used);
        QFont font = source->font(0);
        font.setBold(used);
        source->setFont(0, font);
        for (const CitationOccurrence &occurrence : found) {
            auto *child = new QTreeWidgetItem(source);
            child->setText(0, occurrence.breadcrumb);
            child->setData(0, ROLE_KIND, QStringLiteral("occurrence"));
            child->setData(0, ROLE_KEY, row.key);
            child->setData(0, ROLE_NODE_TYPE, toString(occurrence.nodeType));
            child->setData(0, ROLE_NODE_ID, occurrence.nodeId);
            // The index is stored as the service gave it and goes back unchanged with the signals.
            // It is not the row's number to be worked out again here.
            child->setData(0, ROLE_OCC_INDEX, occurrence.occurrenceIndex);
        }
        // Expanding takes effect only for an item that is already in a tree, which passing the
        // tree to its constructor has seen to.
        source->setExpanded(true);
    }
}

// Source rows and a null item do nothing when chosen; only occurrence rows lead into the text.
void CitationsPanel::onItemChosen(QTreeWidgetItem *item) {
    if (!item || item->data(0, ROLE_KIND).toString() != QStringLiteral("occurrence"))
        return;
    if (const std::optional<NodeRef> node = occurrenceNode(item))
        emit occurrenceActivated(*node, item->data(0, ROLE_OCC_INDEX).toInt());
}

// The item may be null, for the blank area, and then the menu offers only the general "Add
// citation…". The given parent owns the menu.
QMenu *CitationsPanel::buildTreeMenu(QTreeWidgetItem *item, QWidget *parent) {
    auto *menu = new QMenu(parent);
    const QString kind = item ? item->data(0, ROLE_KIND).toString() : QString();
    const std::optional<NodeRef> occurrence =
        kind == QStringLiteral("occurrence") ? occurrenceNode(item) : std::optional<NodeRef>();
    if (occurrence) {
        // Node and index are copied into the handlers. A populate() while the menu is open deletes
        // the item, and a handler that read it then would use a dead pointer.
        const NodeRef node = *occurrence;
        const int index = item->data(0, ROLE_OCC_INDEX).toInt();
        connect(menu->addAction(QStringLiteral("Go to citation")), &QAction::triggered, this,
                [this, node, index] { emit occurrenceActivated(node, index); });
        connect(menu->addAction(QStringLiteral("Edit citation\u2026")), &QAction::triggered, this,
                [this, node, index] { emit editOccurrenceRequested(node, index); });
        connect(menu->addAction(QStringLiteral("Unlink this occurrence (convert to text)")), &QAction::triggered, this,
                [this, node, index] { emit unlinkOccurrenceRequested(node, index); });
        connect(menu->addAction(QStringLiteral("Remove this occurrence (delete from text)")), &QAction::triggered, this,
                [this, node, index] { emit removeOccurrenceRequested(node, index); });
        menu->addSeparator();
    }
    const QString key = item ? item->data(0, ROLE_KEY).toString() : QString();
    QAction *add = menu->addAction(QStringLiteral("Add citation\u2026"));
    // On a source or occurrence row the new citation is asked for with that row's key; elsewhere
    // the request names no source.
    if (item && !key.isEmpty())
        connect(add, &QAction::triggered, this, [this, key] { emit addCitationForSourceRequested(key); });
    else
        connect(add, &QAction::triggered, this, &CitationsPanel::addCitationRequested);
    if (item && !key.isEmpty()) {
        // Only source rows carry the used flag, so an occurrence looks to its parent. A source
        // with an occurrence under it is in use, so from an occurrence row the deletion is shown
        // greyed out.
        const QTreeWidgetItem *source = kind == QStringLiteral("occurrence") ? item->parent() : item;
        const bool used = source && source->data(0, ROLE_USED).toBool();
        if (used) {
            menu->addAction(QStringLiteral("Delete citation entirely (unlink all uses first)"))->setEnabled(false);
        } else {
            connect(menu->addAction(QStringLiteral("Delete citation entirely")), &QAction::triggered, this,
                    [this, key] { emit deleteSourceRequested(key); });
        }
    }
    return menu;
}

QMenu *CitationsPanel::buildEmptyMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("Add citation\u2026")), &QAction::triggered, this,
            &CitationsPanel::addCitationRequested);
    return menu;
}

} // namespace larkspan
