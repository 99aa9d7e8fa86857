/*
 * Edits a list of names as a column of PersonRow widgets with the add button kept last. The m_rows
 * list and the layout hold the same rows in the same order, so every insertion and removal must
 * change both.
 */
#include "gui/citations/peoplefield.h"

#include "gui/citations/personrow.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

PeopleField::PeopleField(QWidget *parent) : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_add = new QPushButton(QStringLiteral("+ Add"), this);
    m_add->setFixedWidth(100);
    m_layout->addWidget(m_add, 0, Qt::AlignLeft);
    connect(m_add, &QPushButton::clicked, this, [this] { addRow(); });
}

PersonRow *PeopleField::addRow(const OrderedJson &name) {
    auto *row = new PersonRow(this);
    if (!name.is_null())
        row->setPerson(name);
    // Inserting at the button's own index pushes it down: with two rows it sits at 2, the new row
    // takes 2 and the button moves to 3.
    m_layout->insertWidget(m_layout->indexOf(m_add), row);
    m_rows.append(row);
    connect(row, &PersonRow::removed, this, [this, row] { removeRow(row); });
    return row;
}

void PeopleField::removeRow(PersonRow *row) {
    m_rows.removeAll(row);
    m_layout->removeWidget(row);
    // The row's own button is still delivering its click.
    row->hide();
    row->deleteLater();
}

void PeopleField::setPeople(const OrderedJson &people) {
    // Loops over a copy, because removeRow takes entries out of m_rows.
    for (PersonRow *row : QList<PersonRow *>(m_rows))
        removeRow(row);
    if (!people.is_array())
        return;
    for (const OrderedJson &name : people)
        if (name.is_object())
            addRow(name);
}

OrderedJson PeopleField::people() const {
    OrderedJson list = OrderedJson::array();
    for (const PersonRow *row : m_rows)
        if (const std::optional<OrderedJson> name = row->person())
            list.push_back(*name);
    return list;
}

} // namespace larkspan
