/*
 * Shows a health report as a verdict line above a two-column tree, and turns the same report into
 * plain text for the clipboard. The constructor builds the widgets and ends with refresh(), which
 * stores the provider's report in m_report, or a one-section report about the error when the
 * provider throws. Label, tree and asText() all draw on that stored copy, so copied text matches
 * the rows until the next refresh. A delegate gives rows the height of their wrapped text, and the
 * tree is laid out again when a column changes width.
 */
#include "gui/analysis/projecthealthdialog.h"

#include "utils/stderrlog.h"
#include "utils/errors.h"

#include <QClipboard>
#include <QStyle>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// The colour of a section status or finding; empty for none.
QString statusColour(Severity status) {
    if (status == Severity::Warning)
        return QStringLiteral("#b06f00");
    if (status == Severity::ActionRequired)
        return QStringLiteral("#b00020");
    // Callers test for this empty string before making a QColor, so such rows keep the palette's
    // own text colour.
    return {};
}

// An absent verdict counts as Ok and turns green, so the dereference below runs only when a value
// is present. A severity without a colour of its own falls back to #333.
QString overallColour(std::optional<Severity> overall) {
    if (overall.value_or(Severity::Ok) == Severity::Ok)
        return QStringLiteral("#1b7a3d");
    const QString colour = statusColour(*overall);
    return colour.isEmpty() ? QStringLiteral("#333") : colour;
}

// The health wording wins, and the general severity label steps in when that is empty. Absent
// counts as Ok, as in overallColour(), so words and colour agree.
QString verdictWords(std::optional<Severity> overall) {
    const Severity value = overall.value_or(Severity::Ok);
    const QString label = health::overallLabel(value);
    return label.isEmpty() ? severityLabel(value) : label;
}

// Rows as tall as their wrapped text at the column's present width: the
// default hint is one line tall, so a long fact or action was cut off.
class WrappingRowDelegate : public QStyledItemDelegate {
public:
    // The view is also the QObject parent: setItemDelegate() takes no ownership, so this is what
    // frees the delegate, and m_view stays valid while the delegate lives.
    explicit WrappingRowDelegate(QTreeView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        int width = m_view->columnWidth(index.column());
        if (index.column() == 0) {
            // Only column 0 is indented. A finding below a section has depth 2 with a decorated
            // root, so at an indentation of 20 pixels a 380 pixel column leaves 340 before
            // margins.
            int depth = m_view->rootIsDecorated() ? 1 : 0;
            for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                ++depth;
            width -= depth * m_view->indentation();
        }
        // The text margins the style keeps on both sides of a cell.
        width -= 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 4;
        // The rectangle is 1 << 20 pixels tall so that height never limits the wrapping; the floor
        // of 40 keeps the width positive in a very narrow column.
        const QRect text = item.fontMetrics.boundingRect(QRect(0, 0, std::max(width, 40), 1 << 20),
                                                         int(Qt::TextWordWrap), item.text);
        // The hint is only ever raised: text 48 pixels tall asks for 54, while a short row keeps
        // the default height if that is larger.
        hint.setHeight(std::max(hint.height(), text.height() + 6));
        return hint;
    }

private:
    QTreeView *m_view;
};

} // namespace

// The first provider call happens before this constructor returns and later ones on each Refresh,
// so whatever the provider captures must be ready now and outlive the dialog's use of it.
ProjectHealthDialog::ProjectHealthDialog(std::function<HealthReport()> provider, QWidget *parent)
    : QDialog(parent), m_provider(std::move(provider)) {
    setObjectName(QStringLiteral("projectHealthDialog"));
    setWindowTitle(QStringLiteral("Project Health"));
    setMinimumSize(560, 440);
    resize(720, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    m_overall = new QLabel;
    m_overall->setObjectName(QStringLiteral("healthOverall"));
    m_overall->setTextFormat(Qt::PlainText);
    QFont font = m_overall->font();
    font.setBold(true);
    // A font sized in pixels reports -1 here, and adding 2 would shrink it to 1 point; such a font
    // is only made bold.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 2);
    m_overall->setFont(font);
    layout->addWidget(m_overall);

    auto *hint = new QLabel(QStringLiteral(
        "Trust & integrity diagnostics for this manuscript. This view does not assess writing quality."));
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(hint);

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("healthTree"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Status / Action")});
    m_tree->setAlternatingRowColors(true);
    m_tree->setWordWrap(true);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->setItemDelegate(new WrappingRowDelegate(m_tree));
    m_tree->setColumnWidth(0, 380);
    // The second column takes the remaining width, so resizing the dialog also resizes it and
    // triggers the new layout below.
    m_tree->header()->setStretchLastSection(true);
    // A wider or narrower column wraps its rows anew.
    connect(m_tree->header(), &QHeaderView::sectionResized, m_tree, [tree = m_tree] { tree->doItemsLayout(); });
    layout->addWidget(m_tree, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Buttons with ActionRole emit neither accepted nor rejected, so Refresh and Copy Report leave
    // the dialog open.
    QPushButton *refreshButton = buttons->addButton(QStringLiteral("Refresh"), QDialogButtonBox::ActionRole);
    QPushButton *copyButton = buttons->addButton(QStringLiteral("Copy Report"), QDialogButtonBox::ActionRole);
    connect(refreshButton, &QPushButton::clicked, this, &ProjectHealthDialog::refresh);
    connect(copyButton, &QPushButton::clicked, this, &ProjectHealthDialog::copyToClipboard);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    refresh();
}

void ProjectHealthDialog::refresh() {
    try {
        // An empty std::function would throw when called, so it yields a default report instead.
        m_report = m_provider ? m_provider() : HealthReport{};
    } catch (const std::exception &error) {
        const QString message = errorText(error);
        printStderr(QStringLiteral("Project health: the report could not be built (%1)").arg(message));
        // The failure becomes an ordinary report with one Warning section, so the code below and
        // asText() need no separate error path.
        m_report = HealthReport{{HealthSection{QStringLiteral("error"),
                                               QStringLiteral("Diagnostics"),
                                               Severity::Warning,
                                               {QStringLiteral("Could not build the health report: ") + message},
                                               {}}},
                                Severity::Warning};
    }
    // Replacing the whole text also drops the "(copied)" mark left by copyToClipboard().
    m_overall->setText(QStringLiteral("Overall: ") + verdictWords(m_report.overall));
    m_overall->setStyleSheet(QStringLiteral("color: %1;").arg(overallColour(m_report.overall)));
    m_tree->clear();
    for (const HealthSection &section : m_report.sections)
        addSection(section);
    // Expanding works on items that already exist, so it has to follow the loop.
    m_tree->expandAll();
}

// Adds a top-level row with the findings, then the facts, as its children. Constructing an item
// with a parent inserts it and hands over ownership, so no pointer needs keeping.
void ProjectHealthDialog::addSection(const HealthSection &section) {
    const Severity status = section.status;
    const QString shownStatus = severityLabel(status);
    auto *top = new QTreeWidgetItem(m_tree, {section.title.isEmpty() ? QStringLiteral("Section") : section.title,
                                             shownStatus});
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    if (const QString colour = statusColour(status); !colour.isEmpty())
        top->setForeground(1, QColor(colour));
    for (const HealthFinding &finding : section.findings) {
        auto *row = new QTreeWidgetItem(top, {finding.summary, QStringLiteral("Action: ") + finding.action});
        if (const QString colour = statusColour(finding.severity); !colour.isEmpty()) {
            row->setForeground(0, QColor(colour));
            row->setForeground(1, QColor(colour));
        }
    }
    for (const QString &fact : section.facts)
        new QTreeWidgetItem(top, {fact, QString()});
}

// Built from m_report and not from the tree, in the same order: findings before facts. A section
// titled T with status label S starts with "## T [S]".
QString ProjectHealthDialog::asText() const {
    QStringList lines{QStringLiteral("Project Health \u2014 Overall: ") + verdictWords(m_report.overall), QString()};
    for (const HealthSection &section : m_report.sections) {
        lines.append(QStringLiteral("## ") + section.title + QStringLiteral(" [") + severityLabel(section.status) +
                     QLatin1Char(']'));
        for (const HealthFinding &finding : section.findings) {
            lines.append(QStringLiteral("  - ") + finding.summary);
            lines.append(QStringLiteral("    Action: ") + finding.action);
        }
        for (const QString &fact : section.facts)
            lines.append(QStringLiteral("  ") + fact);
        lines.append(QString());
    }
    QString text = lines.join(QLatin1Char('\n'));
    // Each section ends with an empty line, so the trailing whitespace is cut and exactly one
    // newline put back. Without sections the result is the heading line alone.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text + QLatin1Char('\n');
}

void ProjectHealthDialog::copyToClipboard() {
    QGuiApplication::clipboard()->setText(asText());
    // The mark goes on the label only; m_report is untouched, so it cannot end up in copied text.
    m_overall->setText(m_overall->text() + QStringLiteral("   (copied)"));
}

} // namespace larkspan
