/*
 * Edits one name, either as family and given parts or as a single field, and converts it to and
 * from a JSON map. The checkbox is the only record of the mode: its toggled signal swaps the
 * visible fields and carries text across, and person() reads just the fields of the current mode.
 * Text left in the hidden fields is kept but not returned.
 */
#include "gui/citations/personrow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace larkspan {

namespace {

// Gives a member as text, and an empty string when the map is no object or the member is absent or
// null. A value that is not a string is shown as its JSON text, so the number 7 becomes "7".
QString memberText(const OrderedJson &map, const char *member) {
    if (!map.is_object())
        return {};
    const auto it = map.find(member);
    if (it == map.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

} // namespace

PersonRow::PersonRow(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_family = new QLineEdit(this);
    m_family->setPlaceholderText(QStringLiteral("Last name"));
    m_given = new QLineEdit(this);
    m_given->setPlaceholderText(QStringLiteral("First name(s) or initials"));
    m_single = new QLineEdit(this);
    m_single->setPlaceholderText(QStringLiteral("Organisation name, or person's full name (e.g. Jane Q. Smith)"));
    m_single->hide();
    m_singleBox = new QCheckBox(QStringLiteral("Organisation / Full Name"), this);
    m_singleBox->setToolTip(QStringLiteral(
        "Tick to switch to a single-field entry -- either a corporate / organisational author (e.g. 'United "
        "Nations') OR a person's full name if you'd rather type it whole than split into Family + Given.  Content "
        "moves between the two modes automatically when you toggle."));
    m_remove = new QPushButton(QStringLiteral("\u2212 Remove"), this);
    m_remove->setToolTip(QStringLiteral("Remove this entry"));
    row->addWidget(m_family, 4);
    row->addWidget(m_given, 4);
    // Stretch 8 equals the two parts' 4 + 4, so the checkbox hardly moves when the mode changes.
    row->addWidget(m_single, 8);
    row->addWidget(m_singleBox);
    row->addWidget(m_remove);
    connect(m_singleBox, &QCheckBox::toggled, this, &PersonRow::onSingleFieldToggled);
    connect(m_remove, &QPushButton::clicked, this, &PersonRow::removed);
}

// Splits on runs of blanks: " Jane Q.  Smith " gives family "Smith" and given "Jane Q.". A lone
// word becomes the family name, and blank input gives two empty strings.
std::pair<QString, QString> PersonRow::splitFullName(const QString &fullName) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = fullName.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    if (words.size() == 1)
        return {words.first(), QString()};
    return {words.last(), words.first(words.size() - 1).join(QLatin1Char(' '))};
}

void PersonRow::onSingleFieldToggled(bool single) {
    // Text only ever moves into blank fields, so toggling back and forth
    // never overwrites what the author typed.
    if (single) {
        // The trim removes the joining space when one part is blank: an empty given name and
        // "Smith" give "Smith".
        if (m_single->text().trimmed().isEmpty())
            m_single->setText((m_given->text() + QLatin1Char(' ') + m_family->text()).trimmed());
    } else if (m_family->text().trimmed().isEmpty() && m_given->text().trimmed().isEmpty()) {
        const auto [family, given] = splitFullName(m_single->text());
        m_family->setText(family);
        m_given->setText(given);
    }
    m_family->setVisible(!single);
    m_given->setVisible(!single);
    m_single->setVisible(single);
}

void PersonRow::setPerson(const OrderedJson &name) {
    const QString literal = memberText(name, "literal");
    if (!literal.isEmpty()) {
        // The text is set before the box is ticked, because ticking runs onSingleFieldToggled,
        // which would otherwise fill the blank field from the two parts.
        m_single->setText(literal);
        m_singleBox->setChecked(true);
        return;
    }
    m_family->setText(memberText(name, "family"));
    m_given->setText(memberText(name, "given"));
    m_singleBox->setChecked(false);
}

// Blank parts are left out of the map, so a row with only the family name "Smith" gives a map with
// "family" alone.
std::optional<OrderedJson> PersonRow::person() const {
    if (m_singleBox->isChecked()) {
        const QString literal = m_single->text().trimmed();
        if (literal.isEmpty())
            return std::nullopt;
        return OrderedJson{{"literal", literal.toStdString()}};
    }
    const QString family = m_family->text().trimmed();
    const QString given = m_given->text().trimmed();
    if (family.isEmpty() && given.isEmpty())
        return std::nullopt;
    OrderedJson name = OrderedJson::object();
    if (!family.isEmpty())
        name["family"] = family.toStdString();
    if (!given.isEmpty())
        name["given"] = given.toStdString();
    return name;
}

} // namespace larkspan
