#pragma once

#include "services/planning/timelineservice.h"

#include <QWidget>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace larkspan {

class TimelineOrdinalEdit;

// The Story Time page: the ordinal, date, time, thread and notes of one
// leaf. It neither reads nor writes the manuscript; the window loads it and
// saves what `currentData` gives on every `changed`.
class TimelineEntryPanel : public QWidget {
    Q_OBJECT
public:
    explicit TimelineEntryPanel(QWidget *parent = nullptr);

    // Shows the record and enables the form; emits nothing.
    void loadNode(const NodeRef &node, const TimelineRecord &record);
    // Empties and disables the form; emits nothing.
    void clear();
    const std::optional<NodeRef> &node() const { return m_node; }
    // The fields as the timeline service stores them: trimmed, blanks null,
    // an ordinal only when it is a whole number of at least 1.
    TimelineRecord currentData() const;
    // A whole number of at least 1 in decimal (sign and leading zeros allowed).
    static std::optional<qint64> parseOrdinal(const QString &text);

    TimelineOrdinalEdit *ordinalEdit() const { return m_ordinal; }
    QLineEdit *dateEdit() const { return m_date; }
    QLineEdit *timeEdit() const { return m_time; }
    QLineEdit *threadEdit() const { return m_thread; }
    QPlainTextEdit *notesEdit() const { return m_notes; }

signals:
    void changed();

private:
    void validateOrdinal();
    void notify();

    std::optional<NodeRef> m_node;
    bool m_loading = false;
    TimelineOrdinalEdit *m_ordinal = nullptr;
    QLineEdit *m_date = nullptr;
    QLineEdit *m_time = nullptr;
    QLineEdit *m_thread = nullptr;
    QPlainTextEdit *m_notes = nullptr;
};

} // namespace larkspan
