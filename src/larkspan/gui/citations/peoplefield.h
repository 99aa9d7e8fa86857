#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace larkspan {

class PersonRow;

// A list of names (authors, editors or translators) with "+ Add" below.
class PeopleField : public QWidget {
    Q_OBJECT
public:
    explicit PeopleField(QWidget *parent = nullptr);

    // A new row above the button, filled from the map when one is given.
    PersonRow *addRow(const OrderedJson &name = OrderedJson());
    // One row per map element of the list; anything else adds nothing.
    void setPeople(const OrderedJson &people);
    // The names in row order, blank rows left out.
    OrderedJson people() const;

    const QList<PersonRow *> &rows() const { return m_rows; }
    QPushButton *addButton() const { return m_add; }

private:
    void removeRow(PersonRow *row);

    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_add = nullptr;
    QList<PersonRow *> m_rows;
};

} // namespace larkspan
