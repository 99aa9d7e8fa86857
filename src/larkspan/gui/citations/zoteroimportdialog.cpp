/*
 * Browses Zotero through the connector and hands the chosen records to the bibliography. The
 * constructor asks for the collections; their answer and their failure both lead to loadItems, and
 * its answer fills the list. Each answer carries a request number, and one that does not match the
 * number last stored is dropped. Row n of m_list stands for m_items[n], so the two must change
 * together, because importSelected turns selected rows back into records that way. The dialog
 * stays open when an import throws or brings nothing but failures.
 */
#include "gui/citations/zoteroimportdialog.h"

#include "gui/citations/insertcitationdialog.h"
#include "gui/common/userprompts.h"
#include "services/citations/zoteroconnector.h"
#include "utils/errors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

ZoteroImportDialog::ZoteroImportDialog(UserPrompts &prompts, ZoteroConnector &connector,
                                       BibliographyService &bibliography, const QString &manuscriptId,
                                       const QString &style, QWidget *parent)
    : QDialog(parent), m_prompts(prompts), m_connector(connector), m_bibliography(bibliography),
      m_manuscriptId(manuscriptId), m_style(style) {
    setObjectName(QStringLiteral("zoteroImportDialog"));
    setWindowTitle(QStringLiteral("Import from Zotero"));
    setModal(true);
    setMinimumSize(600, 460);
    auto *layout = new QVBoxLayout(this);
    auto *collectionRow = new QHBoxLayout;
    collectionRow->addWidget(new QLabel(QStringLiteral("Collection:"), this));
    m_collections = new QComboBox(this);
    // The empty key stands for no chosen collection. The entry is added before currentIndexChanged
    // is connected, so its becoming current starts no fetch.
    m_collections->addItem(QStringLiteral("All Items"), QString());
    collectionRow->addWidget(m_collections, 1);
    layout->addLayout(collectionRow);
    auto *searchRow = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search Zotero\u2026"));
    auto *search = new QPushButton(QStringLiteral("Search"), this);
    // Return in the search line searches; it never imports.
    search->setDefault(true);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(search);
    layout->addLayout(searchRow);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_list, 1);
    m_status = new QLabel(this);
    // The line also shows error messages from the connector, which must not be read as markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton *import = buttons->addButton(QStringLiteral("Import Selected"), QDialogButtonBox::AcceptRole);
    import->setAutoDefault(false);
    // Wired to the button, not to the box's accepted signal, so a click does not close the dialog
    // by itself; importSelected decides that.
    connect(import, &QPushButton::clicked, this, &ZoteroImportDialog::importSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected before fetchCollections is called, so that no answer arrives unheard.
    connect(&m_connector, &ZoteroConnector::collectionsListed, this, &ZoteroImportDialog::onCollections);
    connect(&m_connector, &ZoteroConnector::itemsListed, this, &ZoteroImportDialog::onItems);
    connect(&m_connector, &ZoteroConnector::requestFailed, this, &ZoteroImportDialog::onFailed);
    connect(m_collections, &QComboBox::currentIndexChanged, this, &ZoteroImportDialog::loadItems);
    connect(search, &QPushButton::clicked, this, &ZoteroImportDialog::loadItems);
    m_status->setText(QStringLiteral("Loading\u2026"));
    m_collectionsRequest = m_connector.fetchCollections();
}

void ZoteroImportDialog::onCollections(int request, const QList<ZoteroCollection> &collections) {
    if (request != m_collectionsRequest)
        return;
    // Back to 0 marks that no collections answer is awaited any more.
    m_collectionsRequest = 0;
    {
        // Filling the box must not start a fetch of its own. The blocker ends with this block,
        // before the single loadItems below, so later choices by the user are heard again.
        const QSignalBlocker blocker(m_collections);
        for (const ZoteroCollection &collection : collections) {
            // Names come from outside: shown as plain text only.
            const QString name = ZoteroConnector::plainLabel(collection.name);
            // A collection without a printable name shows its key instead. The key is also the
            // entry's data, which loadItems sends.
            m_collections->addItem(name.isEmpty() ? collection.key : name, collection.key);
        }
    }
    loadItems();
}

// Each call overwrites m_itemsRequest, so the latest one wins: with requests 4 and 5 sent in quick
// succession, the answer to 4 is dropped in onItems even if it comes last.
void ZoteroImportDialog::loadItems() {
    m_itemsRequest = m_connector.fetchItems(m_collections->currentData().toString(), m_search->text().trimmed(), 150);
}

void ZoteroImportDialog::onItems(int request, const QList<OrderedJson> &items) {
    if (request != m_itemsRequest)
        return;
    m_items = items;
    m_list->clear();
    for (const OrderedJson &item : items)
        m_list->addItem(ZoteroConnector::plainLabel(InsertCitationDialog::sourcePreview(item, m_style), 400));
    m_status->setText(QString::number(items.size()) + QStringLiteral(" item(s). Select one or more to import."));
}

void ZoteroImportDialog::onFailed(int request, const QString &message) {
    if (request == m_collectionsRequest) {
        // Without collections, "All Items" is still there to list.
        m_collectionsRequest = 0;
        loadItems();
        return;
    }
    if (request != m_itemsRequest)
        return;
    // Both are emptied, so rows of an earlier answer cannot be imported while the status reports a
    // failure.
    m_items.clear();
    m_list->clear();
    m_status->setText(QStringLiteral("Could not load items: ") + message);
}

void ZoteroImportDialog::importSelected() {
    QList<int> rows;
    for (const QListWidgetItem *item : m_list->selectedItems())
        rows << m_list->row(item);
    // The selection comes in no promised order; sorting stores the sources as listed, so rows 5,
    // 1, 3 become 1, 3, 5.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        m_prompts.information(this, QStringLiteral("Nothing selected"), QStringLiteral("Select one or more items to import."));
        return;
    }
    QList<OrderedJson> chosen;
    for (int row : rows)
        if (row >= 0 && row < m_items.size())
            chosen << m_items.at(row);
    ZoteroConnector::ImportResult result;
    try {
        result = ZoteroConnector::importItems(m_bibliography, m_manuscriptId, chosen);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Import failed"),
                           QStringLiteral("Could not store the sources:\n") + errorText(error));
        return;
    }
    // Set before the branches below, so the count is right whichever way this ends. With only
    // failures it is 0 and the dialog stays open for another try.
    m_importedCount = int(result.keys.size());
    if (!result.failures.isEmpty() && result.keys.isEmpty()) {
        m_prompts.critical(this, QStringLiteral("Import failed"),
                           QStringLiteral("Could not store the sources:\n") + result.failures.join(QLatin1Char('\n')));
        return;
    }
    // With 2 keys and 1 failure this reads "Stored 2 of 3 sources". Keys and failures go in
    // through one arg call, so a "%4" inside a key is not taken for a placeholder.
    if (!result.failures.isEmpty()) {
        // What was stored stays stored; accepting lets the window show it.
        m_prompts.warning(this, QStringLiteral("Import incomplete"),
                          QStringLiteral("Stored %1 of %2 sources: %3.\n\nCould not store:\n%4")
                              .arg(result.keys.size())
                              .arg(result.keys.size() + result.failures.size())
                              .arg(result.keys.join(QStringLiteral(", ")), result.failures.join(QLatin1Char('\n'))));
    }
    accept();
}

} // namespace larkspan
