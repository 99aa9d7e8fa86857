/*
 * A form for one smart collection: a name, a filter type and a value whose editor changes with the
 * type. The four value editors sit in a stack, and editorFor maps the type key to the page, both
 * for showing the editor and for reading it. The constructor fills the fields from an existing
 * collection, and the caller reads collectionName, filterType and filterValue after the dialog is
 * accepted. The dialog stores nothing and does not check the name itself.
 */
#include "gui/planning/collectiondialog.h"

#include "gui/planning/corkboardcard.h"
#include "services/planning/collectionfilter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>

namespace larkspan {

namespace {

// These values are used as page indexes of m_values, so they must keep the order in which the
// constructor adds the editors.
enum ValueEditor { TEXT_EDITOR, STATUS_EDITOR, COUNT_EDITOR, COLOUR_EDITOR };

// A type without an editor of its own gets the text field, so a new filter type works as free text
// until it is given a case here.
ValueEditor editorFor(const QString &type) {
    if (type == QLatin1String("node_status"))
        return STATUS_EDITOR;
    if (type == QLatin1String("word_count_lt") || type == QLatin1String("word_count_gt"))
        return COUNT_EDITOR;
    if (type == QLatin1String("card_colour"))
        return COLOUR_EDITOR;
    return TEXT_EDITOR;
}

} // namespace

CollectionDialog::CollectionDialog(QWidget *parent, const QString &name, const QString &filterType,
                                   const QString &filterValue)
    : QDialog(parent) {
    setObjectName(QStringLiteral("collectionDialog"));
    setModal(true);
    setMinimumWidth(380);
    setWindowTitle(name.isEmpty() ? QStringLiteral("New Collection") : QStringLiteral("Edit Collection"));
    auto *form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight);

    m_name = new QLineEdit(name, this);
    form->addRow(QStringLiteral("Name:"), m_name);
    m_type = new QComboBox(this);
    for (const auto &info : CollectionFilter::filterTypes())
        m_type->addItem(info.label, info.key);
    form->addRow(QStringLiteral("Filter:"), m_type);

    m_values = new QStackedWidget(this);
    // The text field receives the stored value whatever the type is, so switching an existing
    // collection to a text filter starts from its old value.
    m_text = new QLineEdit(filterValue, m_values);
    m_text->setPlaceholderText(QStringLiteral("Enter value\u2026"));
    m_values->addWidget(m_text);
    m_status = new QComboBox(m_values);
    for (const QString &key : {QStringLiteral("todo"), QStringLiteral("draft"), QStringLiteral("revised"),
                               QStringLiteral("final")})
        m_status->addItem(CorkboardCard::statusLabel(key), key);
    m_values->addWidget(m_status);
    m_count = new QSpinBox(m_values);
    // The spin box clamps what it is given: a stored 2000000 opens as 1000000 and -5 as 0.
    m_count->setRange(0, 1000000);
    m_count->setSingleStep(100);
    m_values->addWidget(m_count);
    m_colour = new QComboBox(m_values);
    for (const auto &[key, label] : CorkboardCard::colourNames())
        m_colour->addItem(label, key);
    m_values->addWidget(m_colour);
    form->addRow(QStringLiteral("Value:"), m_values);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // findData gives -1 for a type that is not offered, and the first filter is chosen instead.
    // Below, an unknown status or colour likewise leaves its box on the first entry.
    const int typeIndex = m_type->findData(filterType);
    m_type->setCurrentIndex(typeIndex >= 0 ? typeIndex : 0);
    if (filterType == QLatin1String("node_status") && m_status->findData(filterValue) >= 0)
        m_status->setCurrentIndex(m_status->findData(filterValue));
    // Text that is not a whole number counts as 0, so " 500 " gives 500 and "draft" gives 0.
    bool isNumber = false;
    const int count = filterValue.trimmed().toInt(&isNumber);
    m_count->setValue(isNumber ? count : 0);
    if (filterType == QLatin1String("card_colour") && m_colour->findData(filterValue) >= 0)
        m_colour->setCurrentIndex(m_colour->findData(filterValue));
    connect(m_type, &QComboBox::currentIndexChanged, this, &CollectionDialog::showEditorForType);
    // Called directly because the signal was connected after the type was set, and choosing the
    // index that is already current would not emit it anyway.
    showEditorForType();
}

void CollectionDialog::showEditorForType() { m_values->setCurrentIndex(editorFor(filterType())); }

// A name of spaces only comes back empty, which CollectionsPanel treats like a cancelled dialog.
QString CollectionDialog::collectionName() const { return m_name->text().trimmed(); }

QString CollectionDialog::filterType() const { return m_type->currentData().toString(); }

// Reads only the editor that belongs to the current type, so values left in the others are
// dropped. With "word_count_lt" and 500 in the spin box the result is "500", whatever the text
// field holds.
QString CollectionDialog::filterValue() const {
    switch (editorFor(filterType())) {
    case STATUS_EDITOR:
        return m_status->currentIndex() >= 0 ? m_status->currentData().toString() : QStringLiteral("todo");
    case COUNT_EDITOR:
        return QString::number(m_count->value());
    case COLOUR_EDITOR:
        return m_colour->currentIndex() >= 0 ? m_colour->currentData().toString() : QStringLiteral("none");
    default:
        return m_text->text().trimmed();
    }
}

} // namespace larkspan
