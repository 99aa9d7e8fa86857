#pragma once

#include "utils/jsontext.h"

#include <QWidget>
#include <optional>

class QComboBox;
class QLineEdit;

namespace larkspan {

// A CSL date as year, month and day; only the first date of a range is kept.
class CslDateField : public QWidget {
    Q_OBJECT
public:
    explicit CslDateField(QWidget *parent = nullptr);

    // Anything other than a map with a non-empty first "date-parts" row is ignored.
    void setDateParts(const OrderedJson &date);
    // Nothing unless the year is all digits; a day needs a month.
    std::optional<OrderedJson> dateParts() const;

    QLineEdit *yearEdit() const { return m_year; }
    QComboBox *monthBox() const { return m_month; }
    QLineEdit *dayEdit() const { return m_day; }

private:
    QLineEdit *m_year = nullptr;
    QComboBox *m_month = nullptr;
    QLineEdit *m_day = nullptr;
};

} // namespace larkspan
