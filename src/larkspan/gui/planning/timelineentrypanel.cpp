/*
 * Shows one node's story time as an editable form and reports each edit through changed. loadNode
 * and clear fill the fields with m_loading raised, so notify can tell their writes from the
 * author's typing. The receiver of changed reads node() and currentData() to learn what to save.
 * The form is disabled until a node is loaded and again after clear.
 */
#include "gui/planning/timelineentrypanel.h"

#include "gui/planning/timelineordinaledit.h"

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString INVALID_STYLE = QStringLiteral("border: 1px solid red;");

// Blank text becomes no value rather than an empty string: "   " gives nullopt and " Day 3 " gives
// "Day 3".
std::optional<QString> trimmedOrNull(const QString &text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

std::optional<qint64> TimelineEntryPanel::parseOrdinal(const QString &text) {
    // The pattern admits only an optional sign and ASCII digits, and it is compiled once for all
    // calls.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    // "+7" gives 7, while "0" and "-3" fall below the lowest position. Digits too many for a
    // qint64, such as 9223372036854775808, pass the pattern but leave ok false.
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

TimelineEntryPanel::TimelineEntryPanel(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    QString background = QStringLiteral("#e8e8e8");
    QString border = QStringLiteral("#cccccc");
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Window);
    // The three channels are summed to tell a dark theme: 53+53+53 = 159 takes the dark colours,
    // 240+240+240 = 720 keeps the light ones. The palette is read only here, so a later theme
    // change does not recolour the header.
    if (window.red() + window.green() + window.blue() < 256) {
        background = QStringLiteral("#1f1f1f");
        border = QStringLiteral("#3a3a3a");
    }
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("storyTimeHeader"));
    header->setFrameShape(QFrame::StyledPanel);
    header->setFixedHeight(28);
    // The selector names the object because QLabel is itself a QFrame; a plain QFrame rule would
    // give the title label the border as well.
    header->setStyleSheet(QStringLiteral("QFrame#storyTimeHeader { background: %1; border-bottom: 1px solid %2; }")
                              .arg(background, border));
    auto *headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(8, 0, 8, 0);
    headerBox->addWidget(new QLabel(QStringLiteral("<b>Story Time</b>")), 0, Qt::AlignVCenter);
    headerBox->addStretch(1);
    box->addWidget(header);

    auto *form = new QWidget;
    auto *formBox = new QFormLayout(form);
    formBox->setContentsMargins(8, 8, 8, 8);
    formBox->setSpacing(8);
    formBox->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_ordinal = new TimelineOrdinalEdit;
    m_ordinal->setObjectName(QStringLiteral("storyTimeOrdinal"));
    m_ordinal->setPlaceholderText(QStringLiteral("Blank = not placed  (enter 1 or higher)"));
    m_ordinal->setToolTip(QStringLiteral(
        "Chronological position (blank = not placed).\nNodes with the same number are parallel events.\nTip: using "
        "multiples of 10 (10, 20, 30\u2026) lets you insert\nnew events between existing ones without renumbering."));
    m_date = new QLineEdit;
    m_date->setObjectName(QStringLiteral("storyTimeDate"));
    m_date->setPlaceholderText(QStringLiteral("e.g. Day 3  /  March 2041"));
    m_date->setToolTip(QStringLiteral("Free-text story date label."));
    m_time = new QLineEdit;
    m_time->setObjectName(QStringLiteral("storyTimeTime"));
    m_time->setPlaceholderText(QStringLiteral("e.g. Dawn  /  14:30  /  Evening"));
    m_time->setToolTip(QStringLiteral("Free-text story time of day label."));
    m_thread = new QLineEdit;
    m_thread->setObjectName(QStringLiteral("storyTimeThread"));
    m_thread->setPlaceholderText(QStringLiteral("e.g. Alice POV  /  Flashback"));
    m_thread->setToolTip(QStringLiteral(
        "Named timeline strand. Nodes sharing a thread name are grouped on the same row in the Timeline view."));
    formBox->addRow(QStringLiteral("Ordinal:"), m_ordinal);
    formBox->addRow(QStringLiteral("Date:"), m_date);
    formBox->addRow(QStringLiteral("Time:"), m_time);
    formBox->addRow(QStringLiteral("Thread / POV:"), m_thread);
    box->addWidget(form);

    auto *notesLabel = new QLabel(QStringLiteral("Notes:"));
    notesLabel->setContentsMargins(8, 0, 0, 4);
    box->addWidget(notesLabel);
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("storyTimeNotes"));
    m_notes->setPlaceholderText(QStringLiteral("Brief chronology notes\u2026"));
    m_notes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch factor hands the notes all the height the rows above do not need.
    box->addWidget(m_notes, 1);

    // The mark is updated even while a node is loading; only the changed signal is held back then.
    connect(m_ordinal, &QLineEdit::textChanged, this, [this] {
        validateOrdinal();
        notify();
    });
    // A click counts as an edit although the text stays the same, so an ordinal that was merely
    // filled in as a suggestion can be accepted and saved without retyping it.
    connect(m_ordinal, &TimelineOrdinalEdit::clicked, this, &TimelineEntryPanel::notify);
    for (QLineEdit *edit : {m_date, m_time, m_thread})
        connect(edit, &QLineEdit::textChanged, this, &TimelineEntryPanel::notify);
    connect(m_notes, &QPlainTextEdit::textChanged, this, &TimelineEntryPanel::notify);

    setEnabled(false);
}

// Blank is valid, since it means not placed. The red border is only a hint: changed is still
// emitted for a bad entry, and currentData then reports no ordinal, just as for a blank field.
void TimelineEntryPanel::validateOrdinal() {
    const QString trimmed = m_ordinal->text().trimmed();
    const bool valid = trimmed.isEmpty() || parseOrdinal(trimmed).has_value();
    m_ordinal->setStyleSheet(valid ? QString() : INVALID_STYLE);
}

void TimelineEntryPanel::notify() {
    if (!m_loading)
        emit changed();
}

void TimelineEntryPanel::loadNode(const NodeRef &node, const TimelineRecord &record) {
    // The node is set before any field, so the page's data and its node belong together once
    // editing is possible.
    m_node = node;
    m_loading = true;
    // The setters below emit textChanged at once, so the flag must stay up until the last one is
    // done. The guard lowers it on every way out, an exception included.
    const auto lowerFlag = qScopeGuard([this] { m_loading = false; });
    // A stored ordinal below 1 is shown as blank, because parseOrdinal would refuse it.
    m_ordinal->setText(record.ordinal && *record.ordinal >= 1 ? QString::number(*record.ordinal) : QString());
    // setText emits nothing when the text is unchanged, so the mark is also set directly.
    validateOrdinal();
    m_date->setText(record.storyDate.value_or(QString()));
    m_time->setText(record.storyTime.value_or(QString()));
    m_thread->setText(record.thread.value_or(QString()));
    m_notes->setPlainText(record.notes.value_or(QString()));
    setEnabled(true);
}

void TimelineEntryPanel::clear() {
    // With no node left, a caller that asks for node() has nothing to save the emptied fields to.
    m_node.reset();
    m_loading = true;
    const auto lowerFlag = qScopeGuard([this] { m_loading = false; });
    m_ordinal->clear();
    m_date->clear();
    m_time->clear();
    m_thread->clear();
    m_notes->clear();
    m_ordinal->setStyleSheet(QString());
    setEnabled(false);
}

TimelineRecord TimelineEntryPanel::currentData() const {
    TimelineRecord record;
    // Text that is not a whole number of at least 1 becomes no ordinal here, so "abc" and a blank
    // field read alike.
    record.ordinal = parseOrdinal(m_ordinal->text());
    record.storyDate = trimmedOrNull(m_date->text());
    record.storyTime = trimmedOrNull(m_time->text());
    record.thread = trimmedOrNull(m_thread->text());
    // Only the ends of the notes are trimmed; line breaks between paragraphs are kept.
    record.notes = trimmedOrNull(m_notes->toPlainText());
    return record;
}

} // namespace larkspan
