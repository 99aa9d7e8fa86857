#pragma once

#include <QString>
#include <QWidget>

class QTableWidget;

namespace larkspan {

class DBHandler;
class EditService;

// The index terms of a manuscript that has an index chapter, with the number
// of places in the prose where each was found, in the order of the chapter's
// lines. Shown while the index chapter exists.
class IndexPanel : public QWidget {
    Q_OBJECT
public:
    explicit IndexPanel(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    // Refills this panel's table.
    void refresh(DBHandler &dbHandler, EditService &editService, const QString &manuscriptId);

    // Empty id: no manuscript open. Any failure counts as no index chapter.
    static bool hasIndexChapter(DBHandler &dbHandler, const QString &manuscriptId);
    // Refills any two-column table (the window's own, too); failures leave it empty.
    static void fillTable(QTableWidget &table, DBHandler &dbHandler, EditService &editService,
                          const QString &manuscriptId);

private:
    QTableWidget *m_table = nullptr;
};

} // namespace larkspan
