/*
 * Shows the saved restore points in a table and lets the user restore, rename, delete or compare
 * the selected one. It touches no files itself: rename, delete and compare go to callbacks, while
 * a restore only stores the chosen path and accepts, leaving the work to the caller. m_records and
 * the table rows keep the same order, so one row number serves both, and a change to one must be
 * made in the other.
 */
#include "gui/settings/restorepointsdialog.h"

#include "gui/common/userprompts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The order must match the header labels in the constructor and the cell list in fillRow.
// COLUMN_COUNT has to stay last, as its value is the number of columns.
enum Column { CREATED, TYPE, WORDS, FILE, SIZE, COLUMN_COUNT };

// Uses US English whatever the system locale, so 12345 reads "12,345" everywhere.
QString withThousands(qint64 number) {
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(number);
}

} // namespace

// Known labels are matched without regard to case or outer spaces and get fixed wording. Others
// are tidied for display only; the stored label does not change.
QString RestorePointsDialog::displayLabel(const QString &label) {
    const QString key = label.trimmed().toLower();
    if (key == QLatin1String("auto"))
        return QStringLiteral("Automatic");
    if (key == QLatin1String("manual"))
        return QStringLiteral("Manual");
    if (key == QLatin1String("before_restore"))
        return QStringLiteral("Before Restore");
    if (key == QLatin1String("undo_last_restore"))
        return QStringLiteral("Undo Last Restore");
    if (key == QLatin1String("restore_point"))
        return QStringLiteral("Restore Point");
    QString text = QString(label).replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    // Capitalizes a letter that follows a non-letter and lowers the rest: "before_big_EDIT"
    // becomes "Before Big Edit". Digits count as non-letters, so "draft2b" becomes "Draft2B".
    bool afterLetter = false;
    for (QChar &c : text) {
        if (c.isLetter()) {
            c = afterLetter ? c.toLower() : c.toUpper();
            afterLetter = true;
        } else {
            afterLetter = false;
        }
    }
    return text;
}

// Steps are of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1572864 gives "1.5 MB". There is
// no larger unit than MB.
QString RestorePointsDialog::sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

// One record of 2048 bytes reads "1 restore point" and "2.0 KB total on disk"; an empty list uses
// the plural with "0 B".
QString RestorePointsDialog::summaryText(const QList<RestorePointRecord> &records) {
    qint64 total = 0;
    for (const RestorePointRecord &record : records)
        total += record.sizeBytes;
    return QStringLiteral("%1 %2 \u00b7 %3 total on disk")
        .arg(records.size())
        .arg(records.size() == 1 ? QStringLiteral("restore point") : QStringLiteral("restore points"),
             sizeText(total));
}

RestorePointsDialog::RestorePointsDialog(const QList<RestorePointRecord> &records, UserPrompts &prompts,
                                         QWidget *parent, DeleteCallback onDeleteRequested,
                                         CompareCallback onCompareRequested, NameCallback onNameRequested)
    : QDialog(parent), m_records(records), m_prompts(prompts), m_onDelete(std::move(onDeleteRequested)),
      m_onCompare(std::move(onCompareRequested)), m_onName(std::move(onNameRequested)) {
    setObjectName(QStringLiteral("restorePointsDialog"));
    setWindowTitle(QStringLiteral("Restore Points"));
    setMinimumSize(860, 420);
    resize(960, 520);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(QStringLiteral("Select a restore point to roll the manuscript back to that saved state. "
                                           "The current manuscript can be snapshotted again before the restore is "
                                           "applied."));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_table = new QTableWidget(0, COLUMN_COUNT);
    m_table->setObjectName(QStringLiteral("restorePointsTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Created"), QStringLiteral("Type"), QStringLiteral("Words"), QStringLiteral("File"),
         QStringLiteral("Size")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    for (int column = 0; column < COLUMN_COUNT; ++column)
        m_table->horizontalHeader()->setSectionResizeMode(
            column, column == FILE ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    layout->addWidget(m_table, 1);

    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("restorePointsSummary"));
    m_summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_summary);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_renameButton = new QPushButton(QStringLiteral("Rename..."));
    m_deleteButton = new QPushButton(QStringLiteral("Delete Selected"));
    m_compareButton = new QPushButton(QStringLiteral("Compare with Current"));
    m_restoreButton = new QPushButton(QStringLiteral("Restore Selected"));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise; switching that off keeps
    // Enter from pressing one of them.
    for (QPushButton *button : {m_renameButton, m_deleteButton, m_compareButton, m_restoreButton, m_cancelButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(m_renameButton, &QPushButton::clicked, this, &RestorePointsDialog::renameSelected);
    connect(m_deleteButton, &QPushButton::clicked, this, &RestorePointsDialog::deleteSelected);
    connect(m_compareButton, &QPushButton::clicked, this, &RestorePointsDialog::compareSelected);
    connect(m_restoreButton, &QPushButton::clicked, this, &RestorePointsDialog::restoreSelected);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &RestorePointsDialog::restoreSelected);
    // Connected after the buttons exist, because updateButtons uses them and selecting the first
    // row below already triggers it.
    connect(m_table, &QTableWidget::currentCellChanged, this, &RestorePointsDialog::updateButtons);

    m_table->setRowCount(int(m_records.size()));
    for (int row = 0; row < m_records.size(); ++row)
        fillRow(row);
    if (!m_records.isEmpty())
        m_table->selectRow(0);
    m_summary->setText(summaryText(m_records));
    // Needed for an empty list, where no row gets selected and no signal would switch the buttons
    // off.
    updateButtons();
}

// Builds the whole row from its record and also serves to redraw it after a rename; setItem takes
// ownership of the new cells and deletes the old ones.
void RestorePointsDialog::fillRow(int row) {
    const RestorePointRecord &record = m_records.at(row);
    const QString shown = displayLabel(record.label);
    auto *created = new QTableWidgetItem(record.createdAt);
    // The path travels with the Created cell, where restoreSelected reads it back.
    created->setData(Qt::UserRole, record.path);
    auto *type = new QTableWidgetItem(record.isMilestone ? QStringLiteral("\u2605 ") + shown : shown);
    // A count of 0 means unknown and is shown as a dash.
    auto *words = new QTableWidgetItem(record.wordCount == 0 ? QStringLiteral("\u2014") : withThousands(record.wordCount));
    words->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *file = new QTableWidgetItem(record.filename);
    auto *size = new QTableWidgetItem(sizeText(record.sizeBytes));
    const QList<QTableWidgetItem *> cells = {created, type, words, file, size};
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        QTableWidgetItem *cell = cells.at(column);
        if (record.isMilestone) {
            QFont font = cell->font();
            font.setBold(true);
            cell->setFont(font);
            // Both texts are filled in by a single arg call, so a "%1" typed into the note stays
            // as it is.
            if (!record.note.isEmpty())
                cell->setToolTip(QStringLiteral("Milestone: %1\n%2").arg(shown, record.note));
        }
        m_table->setItem(row, column, cell);
    }
}

// Returns -1 if there is no current row or no record for it. The upper bound matters while
// deleting, when the list is shortened before the table.
int RestorePointsDialog::currentIndex() const {
    const int row = m_table->currentRow();
    return row >= 0 && row < m_records.size() ? row : -1;
}

// Rename, Delete and Compare also need their callback; without one the button stays disabled even
// with a row selected.
void RestorePointsDialog::updateButtons() {
    const bool current = currentIndex() >= 0;
    m_restoreButton->setEnabled(current);
    m_renameButton->setEnabled(current && bool(m_onName));
    m_deleteButton->setEnabled(current && bool(m_onDelete));
    m_compareButton->setEnabled(current && bool(m_onCompare));
}

// Also runs on a double click. The path is stored before accept, so the caller finds it once the
// dialog has closed.
void RestorePointsDialog::restoreSelected() {
    const int row = currentIndex();
    if (row < 0)
        return;
    const QString path = m_table->item(row, CREATED)->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    m_selectedPath = path;
    accept();
}

void RestorePointsDialog::renameSelected() {
    const int row = currentIndex();
    if (row < 0 || !m_onName)
        return;
    // Offers the stored label, not the display form, so "before_restore" is edited as such.
    const auto text = m_prompts.getText(this, QStringLiteral("Name Restore Point"),
                                        QStringLiteral("Enter a label for this restore point:"),
                                        m_records.at(row).label);
    if (!text)
        return;
    // An empty result means the name was not stored, so the record and the row keep the old label.
    const auto stored = m_onName(m_records.at(row).path, text->trimmed());
    if (!stored)
        return;
    m_records[row].label = *stored;
    fillRow(row);
}

void RestorePointsDialog::deleteSelected() {
    const int row = currentIndex();
    if (row < 0 || !m_onDelete)
        return;
    // A copy, so the callback does not depend on the list entry that is removed afterwards.
    const RestorePointRecord record = m_records.at(row);
    if (!m_onDelete(record.path, record))
        return;
    m_records.removeAt(row);
    m_table->removeRow(row);
    m_summary->setText(summaryText(m_records));
    // Keeps the selection near the deleted row: removing row 2 of three selects min(2, 1) = 1, the
    // new last row, while removing row 0 selects the row that moved up.
    if (!m_records.isEmpty())
        m_table->selectRow(std::min(row, int(m_records.size()) - 1));
    else
        m_table->setCurrentCell(-1, -1);
    updateButtons();
}

// Changes neither the list nor the selection, so another point can be compared straight
// afterwards.
void RestorePointsDialog::compareSelected() {
    const int row = currentIndex();
    if (row < 0 || !m_onCompare)
        return;
    const RestorePointRecord record = m_records.at(row);
    m_onCompare(record.path, record);
}

} // namespace larkspan
