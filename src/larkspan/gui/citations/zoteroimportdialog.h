#pragma once

#include "services/citations/zoteroservice.h"
#include "utils/jsontext.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace larkspan {

class BibliographyService;
class UserPrompts;
class ZoteroConnector;

// Lists the items of a running Zotero (a collection, a search) and stores the
// chosen ones as sources of the manuscript. Requests run on the connector's
// workers; the dialog fills itself as their answers arrive.
class ZoteroImportDialog : public QDialog {
    Q_OBJECT
public:
    ZoteroImportDialog(UserPrompts &prompts, ZoteroConnector &connector, BibliographyService &bibliography,
                       const QString &manuscriptId, const QString &style, QWidget *parent = nullptr);

    // The number of entries stored; 0 until an import.
    int importedCount() const { return m_importedCount; }

    QComboBox *collectionBox() const { return m_collections; }
    QLineEdit *searchEdit() const { return m_search; }
    QListWidget *itemList() const { return m_list; }
    QLabel *statusLabel() const { return m_status; }

public slots:
    void loadItems();

private:
    void onCollections(int request, const QList<ZoteroCollection> &collections);
    void onItems(int request, const QList<OrderedJson> &items);
    void onFailed(int request, const QString &message);
    void importSelected();

    UserPrompts &m_prompts;
    ZoteroConnector &m_connector;
    BibliographyService &m_bibliography;
    QString m_manuscriptId;
    QString m_style;
    QList<OrderedJson> m_items;
    int m_importedCount = 0;
    int m_collectionsRequest = 0;
    int m_itemsRequest = 0;

    QComboBox *m_collections = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace larkspan
