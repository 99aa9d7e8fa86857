/*
 * Shows the grammar rules in a table and lets the user switch suppression of a rule on or off. The
 * constructor reads the stored ids, builds the widgets and calls loadRules, which merges the
 * service's rules with the ids of both suppression sets and passes them to rebuildTable. A rebuild
 * fills the rows, then runs the filter and the status line. A click on a row changes only the set
 * in memory and redraws; applyChanges writes that set to the settings and then runs the callback.
 */
#include "gui/editor/grammarrulesdialog.h"

#include "services/analysis/grammarservice.h"
#include "services/store/settingsservice.h"
#include "gui/common/qtuserprompts.h"
#include "utils/errorlog.h"
#include "utils/jsontext.h"
#include "utils/stderrlog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// Column of the status cell, which also carries the rule id. The text columns 1 to 3 are plain
// numbers in rebuildTable and applyFilter, so a new column order has to be made in both.
constexpr int STATUS = 0;

} // namespace

// Both services may be null: without settings the user's set starts empty and Apply does nothing,
// without a grammar service only the suppressed ids are listed.
GrammarRulesDialog::GrammarRulesDialog(GrammarService *grammarService, SettingsService *settings,
                                       std::function<void()> onApply, QWidget *parent)
    : QDialog(parent), m_service(grammarService), m_settings(settings), m_onApply(std::move(onApply)),
      m_builtin(GrammarService::BUILTIN_SUPPRESSED_RULES) {
    if (m_settings) {
        // The null default is not an array, so a manuscript with no stored list starts with an
        // empty set. Entries that are not strings, or are empty, are dropped.
        const OrderedJson stored = m_settings->valueOr(QStringLiteral("grammar_suppressed_rules"), OrderedJson());
        if (stored.is_array())
            for (const OrderedJson &id : stored)
                if (id.is_string() && !jsonString(id).isEmpty())
                    m_suppressed.insert(jsonString(id));
    }
    setWindowTitle(QStringLiteral("Grammar Rules"));
    setMinimumSize(900, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    // The inner layouts and their widgets are made without a parent; addLayout and addWidget hand
    // them to the dialog, which then deletes them.
    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Search:")));
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Filter by rule ID, category, or description\u2026"));
    filters->addWidget(m_search, 1);
    filters->addWidget(new QLabel(QStringLiteral("Show:")));
    m_show = new QComboBox;
    // applyFilter compares these texts literally, so a changed wording must be changed there too.
    m_show->addItems({QStringLiteral("All rules"), QStringLiteral("Active"), QStringLiteral("Suppressed")});
    filters->addWidget(m_show);
    layout->addLayout(filters);

    m_table = new QTableWidget(0, 4);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Status"), QStringLiteral("Rule ID"), QStringLiteral("Category"), QStringLiteral("Description")});
    m_table->setColumnWidth(0, 110);
    m_table->setColumnWidth(1, 200);
    m_table->setColumnWidth(2, 160);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sortable by a click; no column is chosen until the author clicks one.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    layout->addWidget(m_table, 1);

    auto *legend = new QLabel(QStringLiteral(
        "Click a row to toggle suppression.  Grey rows are built-in suppressions and cannot be changed here.  The "
        "list grows as grammar checks run \u2014 use Refresh after a full scan."));
    legend->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
    legend->setWordWrap(true);
    layout->addWidget(legend);

    auto *buttons = new QHBoxLayout;
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("grammarRulesStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    buttons->addWidget(m_status, 1);
    auto *refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setToolTip(QStringLiteral("Reload the rule list from the grammar checker"));
    m_apply = new QPushButton(QStringLiteral("Apply"));
    m_apply->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(refresh);
    buttons->addWidget(m_apply);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Connected only after addItems, which already changes the combo's index from -1 to 0;
    // applyFilter would otherwise run before the table exists.
    connect(m_search, &QLineEdit::textChanged, this, &GrammarRulesDialog::applyFilter);
    connect(m_show, &QComboBox::currentIndexChanged, this, &GrammarRulesDialog::applyFilter);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { toggleRow(row); });
    connect(refresh, &QPushButton::clicked, this, &GrammarRulesDialog::loadRules);
    connect(m_apply, &QPushButton::clicked, this, &GrammarRulesDialog::applyChanges);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Has to come last, because the load ends in applyFilter and updateStatusLine, which use the
    // search field, combo, table and status label.
    loadRules();
}

// Built-in is tested first, so an id in both sets reads as built-in. applyFilter searches these
// labels for the word "Active", which makes the wording part of the filter.
QString GrammarRulesDialog::statusText(const QString &ruleId) const {
    if (m_builtin.contains(ruleId))
        return QStringLiteral("\u25CF Built-in");
    if (m_suppressed.contains(ruleId))
        return QStringLiteral("\u25CF Suppressed");
    return QStringLiteral("\u25CF Active");
}

// Also the slot of Refresh. It does not read the settings again, so toggles not yet applied
// survive a reload.
void GrammarRulesDialog::loadRules() {
    m_allRules = m_service ? m_service->getAllRules() : QList<GrammarRule>();
    QSet<QString> listed;
    for (const GrammarRule &rule : std::as_const(m_allRules))
        listed.insert(rule.ruleId);
    QStringList missing;
    // The set union names an id once even if both sets hold it. If the service lists A and B and
    // the sets hold B and C, only C is appended, with blank category and description, so that it
    // can still be seen and, if it is the user's, switched back on.
    for (const QString &id : m_builtin + m_suppressed)
        if (!listed.contains(id))
            missing.append(id);
    // A QSet has no fixed order; sorting keeps the appended rows in the same place on each load.
    std::sort(missing.begin(), missing.end());
    for (const QString &id : std::as_const(missing))
        m_allRules.append({id, QString(), QString()});
    rebuildTable();
}

void GrammarRulesDialog::rebuildTable() {
    // With sorting on, setItem could move a row as soon as its sort column is filled, and the
    // remaining cells would land in another row.
    m_table->setSortingEnabled(false);
    // Going through zero rows deletes the old items, so no pointer to a table item may be kept
    // across a rebuild.
    m_table->setRowCount(0);
    m_table->setRowCount(int(m_allRules.size()));
    QFont bold = m_table->font();
    bold.setBold(true);
    for (int row = 0; row < m_allRules.size(); ++row) {
        const GrammarRule &rule = m_allRules[row];
        const QString status = statusText(rule.ruleId);
        auto *statusItem = new QTableWidgetItem(status);
        // The id travels with the cell because sorting moves rows; a row number is therefore no
        // index into m_allRules.
        statusItem->setData(Qt::UserRole, rule.ruleId);
        statusItem->setFont(bold);
        statusItem->setTextAlignment(Qt::AlignCenter);
        const bool builtin = m_builtin.contains(rule.ruleId);
        // Same precedence as statusText: built-in, then suppressed, then active.
        statusItem->setForeground(QColor(builtin                           ? QStringLiteral("#999999")
                                         : m_suppressed.contains(rule.ruleId) ? QStringLiteral("#c62828")
                                                                              : QStringLiteral("#2e7d32")));
        m_table->setItem(row, STATUS, statusItem);
        const QStringList cells{rule.ruleId, rule.category, rule.description};
        for (int column = 1; column <= 3; ++column) {
            auto *item = new QTableWidgetItem(cells[column - 1]);
            if (builtin)
                item->setForeground(QColor(QStringLiteral("#999999")));
            m_table->setItem(row, column, item);
        }
    }
    // Turning sorting on again sorts by the column the header shows, if there is one. The filter
    // has to follow, since it hides rows by their final position.
    m_table->setSortingEnabled(true);
    applyFilter();
    updateStatusLine();
}

// The Show choice is tested first, and the search only looks at rows that passed it. Each row is
// set to hidden or shown anew, so nothing remains of an earlier filter.
void GrammarRulesDialog::applyFilter() {
    const QString search = m_search->text().toLower();
    const QString show = m_show->currentText();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QString status = m_table->item(row, STATUS)->text();
        bool hidden = false;
        if (show == QLatin1String("Active") && !status.contains(QLatin1String("Active")))
            hidden = true;
        else if (show == QLatin1String("Suppressed") && status.contains(QLatin1String("Active")))
            hidden = true;
        else if (!search.isEmpty()) {
            bool found = false;
            // Searches id, category and description, not the status, and stops at the first match.
            // Both sides are in lower case, so "typo" finds "TYPOS".
            for (int column = 1; column <= 3 && !found; ++column)
                found = m_table->item(row, column)->text().toLower().contains(search);
            hidden = !found;
        }
        m_table->setRowHidden(row, hidden);
    }
}

void GrammarRulesDialog::toggleRow(int row) {
    QTableWidgetItem *status = m_table->item(row, STATUS);
    // The id is copied out because rebuildTable deletes the item it came from. A missing item
    // gives an empty id, which ends the call like a built-in one.
    const QString id = status ? status->data(Qt::UserRole).toString() : QString();
    if (id.isEmpty() || m_builtin.contains(id))
        return;
    if (m_suppressed.contains(id))
        m_suppressed.remove(id);
    else
        m_suppressed.insert(id);
    // Any toggle enables Apply, even one that brings back the stored state; only a successful save
    // disables it again.
    m_apply->setEnabled(true);
    rebuildTable();
}

// Counts the whole rule list rather than the visible rows, so the search and the Show choice do
// not alter the figures.
void GrammarRulesDialog::updateStatusLine() {
    if (m_allRules.isEmpty()) {
        if (!m_service)
            m_status->setText(QStringLiteral("Grammar checker is not running. Open Preferences \u2192 Grammar to set up "
                                             "LanguageTool."));
        else if (!m_service->available())
            m_status->setText(!m_service->error().isEmpty()
                                  ? m_service->error()
                                  : QStringLiteral("LanguageTool isn't available yet. Open Preferences \u2192 Grammar "
                                                   "and click 'Check setup'."));
        else
            m_status->setText(QStringLiteral(
                "LanguageTool is running, but no rules have been encountered yet \u2014 enable the Grammar checkbox in "
                "the status bar, or run a grammar scan in the Manuscript Report, to populate this list."));
        return;
    }
    // With five listed rules, one of them built-in and a different one suppressed by the user, the
    // line reads 3 active, 1 user-suppressed, 1 built-in suppressed. The middle part is left out
    // when it would be zero.
    int active = 0;
    for (const GrammarRule &rule : std::as_const(m_allRules))
        if (!m_builtin.contains(rule.ruleId) && !m_suppressed.contains(rule.ruleId))
            ++active;
    QStringList parts{QStringLiteral("%1 active").arg(active)};
    if (!m_suppressed.isEmpty())
        parts << QStringLiteral("%1 user-suppressed").arg(m_suppressed.size());
    parts << QStringLiteral("%1 built-in suppressed").arg(m_builtin.size());
    m_status->setText(parts.join(QStringLiteral(" \u00B7 ")));
}

void GrammarRulesDialog::applyChanges() {
    if (!m_settings)
        return;
    QStringList ids(m_suppressed.cbegin(), m_suppressed.cend());
    // Sorted so that equal sets are stored as equal lists, whatever order the QSet yields.
    std::sort(ids.begin(), ids.end());
    OrderedJson list = OrderedJson::array();
    for (const QString &id : std::as_const(ids))
        list.push_back(id.toStdString());
    // A failed save arrives as an exception. Returning from the handler leaves Apply enabled for
    // another try and skips the callback, which thus runs only after the settings were written.
    try {
        m_settings->setManuscript(QStringLiteral("grammar_suppressed_rules"), list);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Saving the suppressed grammar rules"), error);
        QtUserPrompts().warning(this, QStringLiteral("Save Failed"),
                                QStringLiteral("The grammar rules could not be saved, so the change is not kept.  "
                                               "Check that the manuscript is open and its folder can be written to, "
                                               "then press Apply again."));
        return;
    }
    m_apply->setEnabled(false);
    if (m_onApply)
        m_onApply();
}

} // namespace larkspan
