/*
 * Shows the timings recorded by perftimer in a three-column table, with a status line above and
 * buttons to copy, export or clear below. refresh() is where the log is read: it rebuilds the
 * table, sets the status text and decides which buttons are usable. Copy and export both go
 * through asText(), which reads the table and not the log, so they hand out just the rows on
 * display, at most MAX_ROWS. Clearing empties the log and then refreshes, so the table again
 * follows what the log holds.
 */
#include "gui/settings/performancediagnosticsdialog.h"

#include "utils/stderrlog.h"
#include "gui/common/userprompts.h"
#include "services/store/settingsservice.h"
#include "utils/perftimer.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// Shared by the table header and by the first line of asText(), so the exported columns keep the
// same names as the visible ones.
const QString HEADER_TIME = QStringLiteral("Time (UTC)");
const QString HEADER_OPERATION = QStringLiteral("Operation");
const QString HEADER_DURATION = QStringLiteral("Duration (ms)");

} // namespace

PerformanceDiagnosticsDialog::PerformanceDiagnosticsDialog(SettingsService *settings, UserPrompts &prompts,
                                                           QWidget *parent)
    : QDialog(parent), m_settings(settings), m_prompts(prompts) {
    setObjectName(QStringLiteral("performanceDiagnosticsDialog"));
    setWindowTitle(QStringLiteral("Performance Diagnostics"));
    setMinimumSize(560, 420);
    resize(720, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("diagnosticsStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #555;"));
    header->addWidget(m_status, 1);
    auto *refreshButton = new QPushButton(QStringLiteral("Refresh"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Return could set off a
    // refresh without this.
    refreshButton->setAutoDefault(false);
    header->addWidget(refreshButton);
    layout->addLayout(header);

    m_table = new QTreeWidget;
    m_table->setObjectName(QStringLiteral("timingsTable"));
    m_table->setColumnCount(3);
    m_table->setHeaderLabels({HEADER_TIME, HEADER_OPERATION, HEADER_DURATION});
    m_table->setRootIsDecorated(false);
    m_table->setAlternatingRowColors(true);
    m_table->setUniformRowHeights(true);
    m_table->setColumnWidth(0, 220);
    m_table->setColumnWidth(1, 340);
    m_table->setColumnWidth(2, 110);
    // By default the last column grows to fill the view. Turning that off lets the duration column
    // keep its 110 pixels.
    m_table->header()->setStretchLastSection(false);
    layout->addWidget(m_table, 1);

    auto *buttons = new QDialogButtonBox;
    m_copyButton = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_exportButton = buttons->addButton(QStringLiteral("Export\u2026"), QDialogButtonBox::ActionRole);
    m_clearButton = buttons->addButton(QStringLiteral("Clear Log"), QDialogButtonBox::DestructiveRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);

    connect(refreshButton, &QPushButton::clicked, this, &PerformanceDiagnosticsDialog::refresh);
    connect(m_copyButton, &QPushButton::clicked, this, &PerformanceDiagnosticsDialog::copyToClipboard);
    connect(m_exportButton, &QPushButton::clicked, this, &PerformanceDiagnosticsDialog::exportToFile);
    connect(m_clearButton, &QPushButton::clicked, this, &PerformanceDiagnosticsDialog::clearLog);
    // The standard Close button has the reject role, so it arrives here through the box's rejected
    // signal and needs no connection of its own.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Must stay last: refresh() uses the table, the status label and the three action buttons
    // without checking them for null.
    refresh();
}

// The stored value may be of several JSON types, and each has its own rule for "on". The number 0
// is off, while a string is on whenever it has any characters, so "0" as a string is on.
bool PerformanceDiagnosticsDialog::profilingEnabled() const {
    if (perftimer::isEnabled())
        return true;
    // The settings pointer may be null; only the perftimer switch then counts.
    if (!m_settings)
        return false;
    // The fallback is a JSON null, which matches none of the type tests below, so a missing
    // preference ends as false.
    const OrderedJson value = m_settings->valueOr(QStringLiteral("profiling_enabled"), OrderedJson());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return false;
}

void PerformanceDiagnosticsDialog::refresh() {
    m_table->clear();
    QList<perftimer::Entry> entries = perftimer::readEntries(MAX_ROWS);
    // The entries are turned round so that the newest come out at the top of the table.
    std::reverse(entries.begin(), entries.end());
    // With no rows there is nothing to copy, export or clear, so all three buttons follow this one
    // flag.
    const bool any = !entries.isEmpty();
    m_copyButton->setEnabled(any);
    m_exportButton->setEnabled(any);
    m_clearButton->setEnabled(any);
    const bool enabled = profilingEnabled();
    if (!any) {
        m_status->setText(enabled ? QStringLiteral("Profiling is on, but no timings have been recorded yet.")
                                  : QStringLiteral("Profiling is off. Enable it in Preferences \u2192 Performance "
                                                   "Profiling."));
        // The table was cleared at the top, so returning here leaves it empty under the message.
        return;
    }
    QList<QTreeWidgetItem *> items;
    items.reserve(entries.size());
    for (const perftimer::Entry &entry : entries) {
        // One decimal in fixed notation: 12.34 ms shows as 12.3, and the copied or exported text
        // carries the same rounded figure.
        auto *item = new QTreeWidgetItem({entry.timestamp, entry.label, QString::number(entry.ms, 'f', 1)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    // Adding the items in one call hands them to the table, which deletes them on the next
    // clear().
    m_table->addTopLevelItems(items);
    // The plural ending is the second argument: 1 entry gives "1 timing shown", 3 give "3 timings
    // shown".
    QString status = QStringLiteral("%1 timing%2 shown").arg(entries.size()).arg(entries.size() == 1 ? "" : "s");
    if (!enabled)
        status += QStringLiteral("  (profiling currently off \u2014 showing past entries)");
    m_status->setText(status);
}

QString PerformanceDiagnosticsDialog::asText() const {
    QString text = HEADER_TIME + QLatin1Char('\t') + HEADER_OPERATION + QLatin1Char('\t') + HEADER_DURATION +
                   QLatin1Char('\n');
    for (int row = 0; row < m_table->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = m_table->topLevelItem(row);
        text += item->text(0) + QLatin1Char('\t') + item->text(1) + QLatin1Char('\t') + item->text(2) +
                QLatin1Char('\n');
    }
    return text;
}

void PerformanceDiagnosticsDialog::copyToClipboard() {
    QApplication::clipboard()->setText(asText());
    m_status->setText(QStringLiteral("Copied to clipboard."));
}

void PerformanceDiagnosticsDialog::exportToFile() {
    const QString path = m_prompts.getSaveFileName(this, QStringLiteral("Export Timings"),
                                                   QStringLiteral("performance-timings.tsv"),
                                                   QStringLiteral("Tab-separated (*.tsv);;Text (*.txt);;All files (*)"));
    // An empty path means no file was chosen; the status line keeps its earlier text.
    if (path.isEmpty())
        return;
    QString text = asText();
#ifdef Q_OS_WIN
    // The file is opened without text mode, so nothing else would turn the line ends into the
    // Windows form.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    QFile file(path);
    // The tests run in order and stop at the first failure. The flush pushes buffered data out
    // now, so a write error that would otherwise surface only on closing is reported here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        printStderr(QStringLiteral("Larkspan: writing the diagnostics to %1: %2").arg(path, file.errorString()));
        m_prompts.warning(this, QStringLiteral("Export Failed"),
                          QStringLiteral("The file could not be written. Check that the folder exists and may be "
                                         "written to, or choose another, then try again."));
        return;
    }
    file.close();
    m_status->setText(QStringLiteral("Exported to ") + path);
}

void PerformanceDiagnosticsDialog::clearLog() {
    const auto answer = m_prompts.question(this, QStringLiteral("Clear Profiling Log"),
                                           QStringLiteral("Delete all recorded timings from the profiling log?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    perftimer::clearLog(); // a log that cannot be emptied shows its entries again below
    refresh();
}

} // namespace larkspan
