/*
 * Shows two lists: the collections on top and the results of the chosen one below. Choosing a row
 * stores a built-in key or a copy of the author's record in m_selected and calls run, which
 * queries m_filter and fills the results; refresh repeats that run. A double-click on a result
 * emits navigateRequested. Adding, editing and deleting change m_collections, bring the list up to
 * date and emit userCollectionsChanged so that the owner can store them. Rows refer to the
 * author's collections by index, so the list must be rebuilt whenever positions change.
 */
#include "gui/planning/collectionspanel.h"

#include "gui/common/userprompts.h"
#include "gui/planning/collectiondialog.h"
#include "gui/planning/corkboardmetrics.h"
#include "utils/errors.h"
#include "utils/perftimer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The first two roles belong to the collection list and the last two to the results list. Their
// numbers overlap, which works only because no item is read with the other list's roles.
constexpr int BUILTIN_ROLE = Qt::UserRole;
constexpr int USER_ROLE = Qt::UserRole + 1;
constexpr int NODE_TYPE_ROLE = Qt::UserRole;
constexpr int NODE_ID_ROLE = Qt::UserRole + 1;

const QString SELECT_PROMPT = QStringLiteral("Select a collection above");

} // namespace

CollectionsPanel::CollectionsPanel(DBHandler *db, UserPrompts &prompts, QWidget *parent)
    : QWidget(parent), m_prompts(prompts) {
    // Without a database there is no filter, and run answers with a message instead of results.
    if (db)
        m_filter = std::make_unique<CollectionFilter>(*db);
    // The palette is read once, here, so the colours below do not follow a later switch between
    // light and dark.
    const bool dark = CorkboardMetrics::paletteIsDark();
    const QString headerBg = dark ? QStringLiteral("#1f1f1f") : QStringLiteral("#eeeeee");
    const QString headerBorder = dark ? QStringLiteral("#3a3a3a") : QStringLiteral("#cccccc");
    const QString listBg = dark ? QStringLiteral("#262626") : QStringLiteral("#fafafa");
    const QString selectedBg = dark ? QStringLiteral("#1d4d6a") : QStringLiteral("#bbdefb");
    const QString selectedText = dark ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
    const QString line = dark ? QStringLiteral("#444444") : QStringLiteral("#cccccc");
    const QString muted = dark ? QStringLiteral("#aaaaaa") : QStringLiteral("#999999");
    const QString rowBorder = dark ? QStringLiteral("#3a3a3a") : QStringLiteral("#eeeeee");

    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("collectionsHeader"));
    header->setFixedHeight(28);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#collectionsHeader { background: %1; border-bottom: 1px solid %2; }")
                              .arg(headerBg, headerBorder));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 0, 4, 0);
    auto *title = new QLabel(QStringLiteral("Collections"), header);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(9);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch();
    auto headerButton = [header](const QString &text, const QString &tooltip, const QString &name) {
        auto *button = new QToolButton(header);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(tooltip);
        button->setAutoRaise(true);
        button->setFixedSize(22, 22);
        return button;
    };
    QToolButton *refreshButton =
        headerButton(QStringLiteral("\u21BB"), QStringLiteral("Refresh results"), QStringLiteral("collectionsRefresh"));
    QToolButton *addButton =
        headerButton(QStringLiteral("+"), QStringLiteral("New collection\u2026"), QStringLiteral("collectionsAdd"));
    headerRow->addWidget(refreshButton);
    headerRow->addWidget(addButton);
    box->addWidget(header);

    m_collectionList = new QListWidget(this);
    m_collectionList->setObjectName(QStringLiteral("collectionList"));
    m_collectionList->setFrameShape(QFrame::NoFrame);
    // Makes the list emit customContextMenuRequested, which showContextMenu answers.
    m_collectionList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_collectionList->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; } QListWidget::item { padding: 3px 6px; }"
                       "QListWidget::item:selected { background: %2; color: %3; }")
            .arg(listBg, selectedBg, selectedText));
    // The column's share decides the panel's height, not the lists' own wishes.
    m_collectionList->setMinimumHeight(20);
    // The stretch of 1 here against 4 for the results gives the results about four fifths of the
    // spare height.
    box->addWidget(m_collectionList, 1);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setStyleSheet(QStringLiteral("color: %1;").arg(line));
    box->addWidget(separator);

    m_resultsLabel = new QLabel(SELECT_PROMPT, this);
    m_resultsLabel->setObjectName(QStringLiteral("collectionResultsLabel"));
    // Plain text keeps the label from reading markup in an error message, which run puts here.
    m_resultsLabel->setTextFormat(Qt::PlainText);
    m_resultsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_resultsLabel->setStyleSheet(QStringLiteral("font-style: italic; color: %1; padding: 4px 6px;").arg(muted));
    box->addWidget(m_resultsLabel);

    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("collectionResults"));
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setStyleSheet(
        QStringLiteral("QListWidget::item { padding: 3px 6px; border-bottom: 1px solid %1; }"
                       "QListWidget::item:selected { background: %2; color: %3; }")
            .arg(rowBorder, selectedBg, selectedText));
    m_results->setMinimumHeight(20);
    box->addWidget(m_results, 4);

    connect(refreshButton, &QToolButton::clicked, this, &CollectionsPanel::refresh);
    connect(addButton, &QToolButton::clicked, this, &CollectionsPanel::addCollection);
    connect(m_collectionList, &QListWidget::currentRowChanged, this, &CollectionsPanel::onCurrentRowChanged);
    connect(m_collectionList, &QWidget::customContextMenuRequested, this, &CollectionsPanel::showContextMenu);
    connect(m_results, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        // The type was stored as text in showResults and is parsed back here; unless both it and
        // the id are usable, nothing is emitted.
        const std::optional<NodeType> type = nodeTypeFromString(item->data(NODE_TYPE_ROLE).toString());
        const QString id = item->data(NODE_ID_ROLE).toString();
        if (type && !id.isEmpty())
            emit navigateRequested({*type, id});
    });
    rebuildCollectionList();
}

CollectionsPanel::~CollectionsPanel() = default;

QString CollectionsPanel::resultsLabel() const { return m_resultsLabel->text(); }

void CollectionsPanel::setDatabase(DBHandler *db) {
    // The new filter replaces the old one before anything can run again, so no query reaches the
    // previous database. The list rows stay as they are; the caller follows up with
    // setUserCollections.
    m_filter = db ? std::make_unique<CollectionFilter>(*db) : nullptr;
    m_selected.reset();
    clearResults(SELECT_PROMPT);
}

// Emits nothing, since the list comes from the owner, which would otherwise store what it has just
// read. The selection in m_selected is not touched; setDatabase is what drops it.
void CollectionsPanel::setUserCollections(const QList<CollectionRecord> &collections) {
    m_collections = collections;
    rebuildCollectionList();
}

void CollectionsPanel::rebuildCollectionList() {
    // Clearing the list changes its current row, and the blocker keeps that from reaching
    // onCurrentRowChanged while the rows are only half built. It ends with the method, after which
    // no row is current.
    const QSignalBlocker blocker(m_collectionList);
    m_collectionList->clear();
    auto builtin = [this](const QString &label, const QString &key) {
        auto *item = new QListWidgetItem(label, m_collectionList);
        QFont italic = item->font();
        italic.setItalic(true);
        item->setFont(italic);
        item->setData(BUILTIN_ROLE, key);
        // The -1 is needed because an unset role reads as 0 through toInt, and 0 is the index of
        // the author's first collection.
        item->setData(USER_ROLE, -1);
    };
    builtin(QStringLiteral("All Content"), CollectionFilter::ALL_CONTENT);
    builtin(QStringLiteral("Empty Content"), CollectionFilter::EMPTY_CONTENT);
    if (!m_collections.isEmpty()) {
        auto *line = new QListWidgetItem(QString(17, QChar(0x2500)), m_collectionList);
        QFont small = line->font();
        small.setPointSize(7);
        line->setFont(small);
        line->setForeground(QColor(QStringLiteral("#bbbbbb")));
        // Without flags the line cannot be chosen, and its -1 keeps it out of the context menu and
        // the row searches.
        line->setFlags(Qt::NoItemFlags);
        line->setData(USER_ROLE, -1);
    }
    for (int i = 0; i < m_collections.size(); ++i) {
        auto *item = new QListWidgetItem(m_collections.at(i).displayName(), m_collectionList);
        // The index is the position in m_collections at this moment. It holds while records are
        // appended or replaced in place, but not after a removal.
        item->setData(USER_ROLE, i);
    }
}

void CollectionsPanel::onCurrentRowChanged(int row) {
    // A cleared current row arrives as -1, for which there is no item; m_selected and the results
    // then stay as they were.
    QListWidgetItem *item = m_collectionList->item(row);
    if (!item)
        return;
    const QString builtin = item->data(BUILTIN_ROLE).toString();
    const int user = item->data(USER_ROLE).toInt();
    // The built-in key is tested first, then the index is checked against the list. The selection
    // holds a copy of the record, so later changes to m_collections do not reach it by themselves.
    if (!builtin.isEmpty())
        m_selected = Selection(builtin);
    else if (user >= 0 && user < m_collections.size())
        m_selected = Selection(m_collections.at(user));
    else
        return;
    run();
}

// Does nothing until a collection has been chosen, which also meets run's need for a filled
// m_selected.
void CollectionsPanel::refresh() {
    if (m_selected)
        run();
}

// Requires m_selected to be set, as it is read without a check; both callers see to that.
// Exceptions from the filter end up as text in the results label, so callers get no error for a
// failed query.
void CollectionsPanel::run() {
    if (!m_filter) {
        clearResults(QStringLiteral("No manuscript open."));
        return;
    }
    try {
        PerfTimer timer(QStringLiteral("smart collection filter"));
        if (const auto *key = std::get_if<QString>(&*m_selected))
            showResults(m_filter->runBuiltin(*key));
        else {
            // A record without a filter type runs no query and shows as "No matches." rather than
            // as an error.
            const auto &record = std::get<CollectionRecord>(*m_selected);
            showResults(record.filterType ? m_filter->runUser(*record.filterType, record.filterValue)
                                          : QList<CollectionFilter::Candidate>());
        }
    } catch (const std::exception &error) {
        // The collection stays selected, so a refresh tries again.
        clearResults(QStringLiteral("Error: ") + errorText(error));
    }
}

void CollectionsPanel::clearResults(const QString &label) {
    m_results->clear();
    m_resultsLabel->setText(label);
}

// Replaces the earlier results, so the selected result is lost on each run. The label counts the
// members: one gives "1 result" and five give "5 results".
void CollectionsPanel::showResults(const QList<CollectionFilter::Candidate> &members) {
    m_results->clear();
    if (members.isEmpty()) {
        m_resultsLabel->setText(QStringLiteral("No matches."));
        return;
    }
    m_resultsLabel->setText(QString::number(members.size()) +
                            (members.size() == 1 ? QStringLiteral(" result") : QStringLiteral(" results")));
    for (const CollectionFilter::Candidate &member : members) {
        auto *item = new QListWidgetItem(member.resultText(), m_results);
        item->setToolTip(member.title);
        // The type is kept as text and the id beside it, since the double-click handler needs both
        // to build the node reference.
        item->setData(NODE_TYPE_ROLE, toString(member.nodeType));
        item->setData(NODE_ID_ROLE, member.nodeId);
    }
}

void CollectionsPanel::addCollection() {
    CollectionDialog dialog(this);
    // An accepted dialog with an empty name is treated like a cancelled one, so no collection is
    // added without a name.
    if (m_prompts.execDialog(dialog) != QDialog::Accepted || dialog.collectionName().isEmpty())
        return;
    const CollectionRecord record{dialog.collectionName(), dialog.filterType(), dialog.filterValue()};
    m_collections.append(record);
    rebuildCollectionList();
    // Sent before the new row is selected, so the owner is told of the collection before its
    // filter runs.
    emit userCollectionsChanged(m_collections);
    // Finds the row by comparing records, so among identical collections the first is chosen.
    // Setting the current row triggers onCurrentRowChanged and with it the first run. The test for
    // user >= 0 keeps the -1 of the built-in rows and the line out of at().
    for (int row = 0; row < m_collectionList->count(); ++row) {
        const int user = m_collectionList->item(row)->data(USER_ROLE).toInt();
        if (user >= 0 && m_collections.at(user) == record) {
            m_collectionList->setCurrentRow(row);
            break;
        }
    }
}

void CollectionsPanel::editCollection(int index) {
    if (index < 0 || index >= m_collections.size())
        return;
    const CollectionRecord &current = m_collections.at(index);
    CollectionDialog dialog(this, current.displayName(), current.filterType.value_or(QString()), current.filterValue);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted || dialog.collectionName().isEmpty())
        return;
    // The record is replaced in place, so the other indexes stay valid and only the row's text has
    // to change. Without a rebuild the current row survives, and the code below relies on that to
    // tell whether the edited collection is the selected one. The results stay as they are until
    // the next run.
    m_collections[index] = CollectionRecord{dialog.collectionName(), dialog.filterType(), dialog.filterValue()};
    for (int row = 0; row < m_collectionList->count(); ++row)
        if (m_collectionList->item(row)->data(USER_ROLE).toInt() == index)
            m_collectionList->item(row)->setText(m_collections.at(index).displayName());
    // The next run of this collection (a refresh, or choosing it again) uses the edited filter.
    if (m_selected && std::holds_alternative<CollectionRecord>(*m_selected) &&
        m_collectionList->currentItem() && m_collectionList->currentItem()->data(USER_ROLE).toInt() == index)
        m_selected = Selection(m_collections.at(index));
    emit userCollectionsChanged(m_collections);
}

void CollectionsPanel::deleteCollection(int index) {
    if (index < 0 || index >= m_collections.size())
        return;
    m_collections.removeAt(index);
    // Removing a record moves the later ones up: after deleting index 1, the former 2 is 1. The
    // rebuild renumbers the rows, since a stale index would edit or delete the wrong collection.
    rebuildCollectionList();
    // The rebuild leaves no row current, so the selection and results are cleared even when
    // another collection was the selected one.
    m_selected.reset();
    clearResults(SELECT_PROMPT);
    emit userCollectionsChanged(m_collections);
}

// Fills the menu for one of the author's collections and returns true; for no item, a built-in or
// the line it adds nothing and returns false. The menu stays with the caller.
bool CollectionsPanel::buildCollectionMenu(QMenu &menu, QListWidgetItem *item) {
    if (!item)
        return false;
    const int index = item->data(USER_ROLE).toInt();
    if (index < 0)
        return false;
    // The actions capture the index by value and not the item, because deleting rebuilds the list
    // and destroys its items.
    connect(menu.addAction(QStringLiteral("Edit\u2026")), &QAction::triggered, this,
            [this, index] { editCollection(index); });
    connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this, index] { deleteCollection(index); });
    return true;
}

void CollectionsPanel::showContextMenu(const QPoint &pos) {
    QMenu menu;
    // The position is in viewport coordinates, which itemAt expects and which the viewport has to
    // map to the screen. The menu opens only when it has entries.
    if (buildCollectionMenu(menu, m_collectionList->itemAt(pos)))
        menu.exec(m_collectionList->viewport()->mapToGlobal(pos));
}

} // namespace larkspan
