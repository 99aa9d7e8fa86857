/*
 * Edits one CSL date through a year field, a month box and a day field, and converts between these
 * widgets and the JSON "date-parts" form. setDateParts fills in the parts it can read and leaves a
 * widget as it was for the others. dateParts goes the other way and builds a fresh row from what
 * the widgets hold at that moment. The widgets are the only state, so typed text is checked when
 * it is read, not while it is typed.
 */
#include "gui/citations/csldatefield.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <cmath>

namespace larkspan {

namespace {

// A date part as a whole number: integers, whole floats and digit strings.
std::optional<qint64> wholeNumber(const OrderedJson &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2020.0 passes and 2020.5 does not. The bound keeps the cast below within the range of
        // qint64.
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 1e15)
            return qint64(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

bool allDigits(const QString &text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

CslDateField::CslDateField(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_year = new QLineEdit(this);
    m_year->setPlaceholderText(QStringLiteral("YYYY"));
    m_year->setMaximumWidth(80);
    m_month = new QComboBox(this);
    m_month->setMaximumWidth(80);
    m_month->addItem(QStringLiteral("(none)"), 0);
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        m_month->addItem(QString::fromLatin1(months[i]), i + 1);
    m_day = new QLineEdit(this);
    m_day->setPlaceholderText(QStringLiteral("DD"));
    m_day->setMaximumWidth(50);
    row->addWidget(m_year);
    row->addWidget(m_month);
    row->addWidget(m_day);
    row->addStretch(1);
}

void CslDateField::setDateParts(const OrderedJson &date) {
    if (!date.is_object())
        return;
    const auto parts = date.find("date-parts");
    if (parts == date.end() || !parts->is_array() || parts->empty())
        return;
    const OrderedJson &first = (*parts)[0];
    if (!first.is_array() || first.empty())
        return;
    if (const auto year = wholeNumber(first[0]))
        m_year->setText(QString::number(*year));
    if (first.size() > 1)
        if (const auto month = wholeNumber(first[1])) {
            // The lookup uses the narrowed int, so the range test must use the original number:
            // 4294967297 would narrow to 1 and find "Jan", but fails the test against 12.
            const int index = m_month->findData(int(*month));
            if (index >= 0 && *month >= 0 && *month <= 12)
                m_month->setCurrentIndex(index);
        }
    if (first.size() > 2)
        if (const auto day = wholeNumber(first[2]))
            m_day->setText(QString::number(*day));
}

std::optional<OrderedJson> CslDateField::dateParts() const {
    const QString year = m_year->text().trimmed();
    if (!allDigits(year))
        return std::nullopt;
    bool ok = false;
    // A string of digits alone can still overflow qint64, and such a year yields no date.
    const qint64 yearNumber = year.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    OrderedJson row = OrderedJson::array();
    row.push_back(yearNumber);
    const int month = m_month->currentData().toInt();
    if (month > 0) {
        row.push_back(month);
        const QString day = m_day->text().trimmed();
        // An unusable day is dropped while year and month are kept. "07" is stored as 7.
        if (allDigits(day) && day.size() <= 2 && day.toInt() >= 1 && day.toInt() <= 31)
            row.push_back(day.toInt());
    }
    // The row is wrapped once more, since "date-parts" is a list of rows: 2020, Mar and 7 give
    // [[2020,3,7]].
    return OrderedJson{{"date-parts", OrderedJson::array({row})}};
}

} // namespace larkspan
