#pragma once

#include <QList>
#include <QVariant>
#include <optional>

namespace larkspan {

// One row: positional column values. NULL is an invalid QVariant, INTEGER a
// qlonglong, REAL a double, TEXT a QString, BLOB a QByteArray.
using Row = QVariantList;

// The outcome of one statement: every row it produced, already stepped, and
// the number of rows it changed.
class ResultSet {
public:
    ResultSet() = default;
    ResultSet(QList<Row> rows, int changes, qint64 lastRowId)
        : m_rows(std::move(rows)), m_changes(changes), m_lastRowId(lastRowId) {}

    // The next row, or nothing when the rows are used up.
    std::optional<Row> fetchOne() {
        if (m_pos >= m_rows.size())
            return std::nullopt;
        return m_rows[m_pos++];
    }
    // Every row not yet fetched.
    QList<Row> fetchAll() {
        QList<Row> rest = m_rows.mid(m_pos);
        m_pos = m_rows.size();
        return rest;
    }
    const QList<Row> &rows() const & { return m_rows; }
    // A temporary's rows are moved out, so `for (row : execute(...).rows())` never dangles.
    QList<Row> rows() && { return std::move(m_rows); }
    bool empty() const { return m_rows.isEmpty(); }
    int changedRows() const { return m_changes; }
    qint64 lastRowId() const { return m_lastRowId; }

    // The first column of the first row, or a null value.
    QVariant scalar() const { return m_rows.isEmpty() || m_rows.first().isEmpty() ? QVariant() : m_rows.first().first(); }

    QList<Row>::const_iterator begin() const { return m_rows.cbegin(); }
    QList<Row>::const_iterator end() const { return m_rows.cend(); }

private:
    QList<Row> m_rows;
    int m_changes = 0;
    qint64 m_lastRowId = 0;
    qsizetype m_pos = 0;
};

// A column's text, empty for NULL.
inline QString textOf(const QVariant &value) { return value.isValid() && !value.isNull() ? value.toString() : QString(); }
// A column's text, nothing for NULL.
inline std::optional<QString> optionalText(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}
// NULL for an empty text, for columns that keep "nothing" as NULL.
inline QVariant nullIfEmpty(const QString &value) { return value.isEmpty() ? QVariant() : QVariant(value); }

} // namespace larkspan
