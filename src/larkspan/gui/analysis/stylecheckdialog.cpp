/*
 * Runs a style check over one manuscript and shows the outcome as a column of coloured cards. A
 * run starts at the end of construction and on each click of the re-run button; it does its
 * reading on another thread and hands back a list of findings, which goes to the window's service
 * and is then turned into cards. The cancel flag held by the dialog doubles as the mark that a run
 * is under way. Since the dialog may be destroyed while a run is waited for, its members are
 * touched afterwards only once it is known to be alive. A click on a card's link leaves as a
 * signal, so the dialog itself selects nothing.
 */
#include "gui/analysis/stylecheckdialog.h"
#include "gui/analysis/offthreadrun.h"

#include "gui/analysis/resultcardframe.h"
#include "services/analysis/stylecheckservice.h"
#include "services/session/workerservices.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The text is set as plain text because findings quote the manuscript: a passage holding "<b>" has
// to show those characters, not turn bold. The label has no parent yet; the layout it is added to
// gives it one.
QLabel *wrapped(const QString &text, const QString &style) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

// The plural is formed by adding "s" unless the count is exactly 1: 1 gives "1 error", 2 gives "2
// errors". A word with an irregular plural can't be passed here.
QString counted(int count, const QString &word) {
    return QStringLiteral("%1 %2%3").arg(count).arg(word, count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

StyleCheckDialog::StyleCheckDialog(StyleCheckService &service, const QString &manuscriptId,
                                   const QString &manuscriptTitle, const QSet<QString> &entityKeywords, QWidget *parent,
                                   ManuscriptSession *session)
    : QDialog(parent), m_service(service), m_manuscriptId(manuscriptId), m_session(session),
      m_entityKeywords(entityKeywords) {
    setObjectName(QStringLiteral("styleCheckDialog"));
    setWindowTitle(manuscriptTitle.isEmpty() ? QStringLiteral("Style Check")
                                             : QStringLiteral("Style Check \u2014 ") + manuscriptTitle);
    setMinimumSize(640, 540);
    resize(780, 680);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("Running style check\u2026"));
    m_status->setObjectName(QStringLiteral("styleCheckStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #555;"));
    header->addWidget(m_status, 1);
    m_rerun = new QPushButton(QStringLiteral("Re-run Check"));
    m_rerun->setObjectName(QStringLiteral("styleCheckRerun"));
    // Push buttons in a dialog are auto-default, so without this Return could start another run.
    m_rerun->setAutoDefault(false);
    connect(m_rerun, &QPushButton::clicked, this, &StyleCheckDialog::runAndRefresh);
    header->addWidget(m_rerun);
    m_cancel = offthread::cancelButton(QStringLiteral("styleCheckCancel"), m_cancelFlag);
    header->addWidget(m_cancel);
    layout->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *column = new QWidget;
    m_cards = new QVBoxLayout(column);
    m_cards->setContentsMargins(0, 0, 4, 0);
    m_cards->setSpacing(8);
    // The stretch stays the last item of the column for the dialog's whole life. It pushes the
    // cards to the top, and both clearing and inserting count on it being there.
    m_cards->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Has to come last: the run uses the status line, both buttons and the card column at once.
    runAndRefresh();
}

// Severities other than Warning and Error share the green, so a newly added one would look like a
// pass until it gets a case here.
QString StyleCheckDialog::severityColour(Severity severity) {
    if (severity == Severity::Warning)
        return QStringLiteral("#FFA500");
    if (severity == Severity::Error)
        return QStringLiteral("#E53935");
    return QStringLiteral("#4CAF50");
}

// Empties the column but for its trailing stretch: with three cards the layout counts 4 items, and
// three turns leave 1. Taking an item out of the layout passes its ownership to the caller, and
// deleting the item does not delete the card it wraps, so the two are disposed of separately.
void StyleCheckDialog::clearCards() {
    while (m_cards->count() > 1) {
        QLayoutItem *item = m_cards->takeAt(0);
        if (QWidget *card = item->widget()) {
            // Hiding and unparenting take the card off the page at once, while its deletion waits
            // for the event loop, so a card with events still pending is not destroyed under them.
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
        delete item;
    }
}

// Ends in one of four ways: the dialog is gone and nothing more is touched; the run failed; it was
// cancelled; or it gave findings. Only the last replaces the cards and the results kept by the
// service, so a failed or cancelled run leaves the earlier ones in place.
void StyleCheckDialog::runAndRefresh() {
    if (m_cancelFlag)
        return; // one run at a time
    m_rerun->setEnabled(false);
    m_status->setText(QStringLiteral("Running style check\u2026"));
    m_cancel->show();
    const CancelFlag cancelled = newCancelFlag();
    m_cancelFlag = cancelled;
    // Turns null if the dialog is destroyed during the run, which a plain `this` could not tell.
    const QPointer<StyleCheckDialog> self(this);
    // Copies for the worker's lambda, which therefore reads no member of the dialog from the other
    // thread.
    const QString manuscriptId = m_manuscriptId;
    const QSet<QString> keywords = m_entityKeywords;
    std::optional<QList<StyleFinding>> found;
    // An empty `found` alone can't tell an error from a cancel, and the cancel text would
    // otherwise overwrite the error text.
    bool failed = false;
    try {
        // Read away from the window over a connection of its own; the window's
        // service keeps the findings, as the coach and the report read them there.
        found = runOffThread<QList<StyleFinding>>(m_service.database(), this, cancelled,
                                                  [manuscriptId, keywords](DBHandler &own, const std::atomic_bool &) {
                                                      return WorkerServices(own, manuscriptId).styleCheck().run(manuscriptId, keywords);
                                                  },
                                                  m_session);
    } catch (const std::exception &error) {
        if (!self)
            return;
        logError("style check", error);
        m_status->setText(QStringLiteral("Error: ") + errorText(error));
        failed = true;
    }
    if (!self)
        return;
    // Dropping the flag is what lets the next run past the guard at the top, so it happens ahead
    // of the exits for failure and cancel.
    m_cancelFlag.reset();
    m_cancel->hide();
    m_rerun->setEnabled(true);
    if (failed)
        return;
    if (!found) {
        m_status->setText(QStringLiteral("Style check cancelled."));
        return;
    }
    // Disabled again while the cards are replaced; both ways out below enable it.
    m_rerun->setEnabled(false);
    const QList<StyleFinding> findings = *found;
    // The run used a service made on the worker, so the window's own service learns of the
    // findings only through this call.
    m_service.keepResults(m_manuscriptId, findings);
    clearCards();
    // No findings at all means there was nothing to check. A clean manuscript still yields
    // findings, none of them a warning or error, and gets "No issues found." further down.
    if (findings.isEmpty()) {
        m_status->setText(QStringLiteral("No content to analyse."));
        m_rerun->setEnabled(true);
        return;
    }
    int errors = 0, warnings = 0;
    for (const StyleFinding &finding : findings) {
        errors += finding.severity == Severity::Error ? 1 : 0;
        warnings += finding.severity == Severity::Warning ? 1 : 0;
    }
    QStringList parts;
    if (errors > 0)
        parts.append(counted(errors, QStringLiteral("error")));
    if (warnings > 0)
        parts.append(counted(warnings, QStringLiteral("warning")));
    // The " found." ending belongs to the second branch alone: 2 errors and 1 warning read "2
    // errors, 1 warning found."
    m_status->setText(parts.isEmpty() ? QStringLiteral("No issues found.") : parts.join(QStringLiteral(", ")) +
                                                                                 QStringLiteral(" found."));
    // Each card goes in just ahead of the stretch: the first at index 0 of a column of 1 item, the
    // second at index 1 of 2, which keeps the order of the findings.
    for (const StyleFinding &finding : findings)
        m_cards->insertWidget(m_cards->count() - 1, buildCard(finding));
    m_rerun->setEnabled(true);
}

QWidget *StyleCheckDialog::buildCard(const StyleFinding &finding) {
    const QString colour = severityColour(finding.severity);
    auto *card = new ResultCardFrame(colour);
    card->setProperty("category", finding.category);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 8, 8, 8);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->addWidget(ResultCardFrame::dot(colour));
    header->addWidget(ResultCardFrame::boldLabel(finding.category));
    header->addStretch(1);
    auto *badge = new QLabel(severityLabel(finding.severity));
    badge->setObjectName(QStringLiteral("styleBadge"));
    badge->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 3px; padding: 0px 4px; "
                                        "font-size: 11px;")
                             .arg(colour));
    header->addWidget(badge);
    layout->addLayout(header);

    QLabel *headline = wrapped(finding.headline, {});
    headline->setObjectName(QStringLiteral("styleHeadline"));
    headline->setContentsMargins(18, 0, 0, 0);
    layout->addWidget(headline);
    QLabel *detail = wrapped(finding.detail, QStringLiteral("color: #555;"));
    detail->setContentsMargins(18, 0, 0, 0);
    layout->addWidget(detail);

    // Other severities show headline and detail alone, even when they carry a breakdown.
    const bool listsRows = finding.severity == Severity::Warning || finding.severity == Severity::Error;
    if (listsRows && !finding.breakdown.isEmpty()) {
        layout->addSpacing(4);
        // At most three rows are built. A breakdown of 5 gives three rows and "… and 2 more"; one
        // of exactly 3 gets no such line.
        for (qsizetype i = 0; i < finding.breakdown.size() && i < 3; ++i)
            layout->addWidget(buildBreakdownRow(finding.breakdown.at(i)));
        if (finding.breakdown.size() > 3) {
            QLabel *more = wrapped(QStringLiteral("\u2026 and %1 more \u2014 see Style Analysis in Reports")
                                       .arg(finding.breakdown.size() - 3),
                                   QStringLiteral("color: #888; font-style: italic;"));
            more->setObjectName(QStringLiteral("styleMore"));
            more->setContentsMargins(18, 0, 0, 0);
            layout->addWidget(more);
        }
    }
    return card;
}

// Builds one line of a card's breakdown: bullet, label with its count, the first sample if there
// is one, and a link when the item can be gone to.
QWidget *StyleCheckDialog::buildBreakdownRow(const StyleBreakdownItem &item) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("styleRow"));
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 1, 0, 1);
    layout->setSpacing(6);
    auto *bullet = new QLabel(QStringLiteral("\u2022"));
    bullet->setStyleSheet(QStringLiteral("color: #888;"));
    bullet->setFixedWidth(10);
    layout->addWidget(bullet);
    QString text = item.label + QStringLiteral("  (") + groupThousands(item.count) + QLatin1Char(')');
    if (!item.samples.isEmpty())
        text += QStringLiteral(" \u2014 e.g. \"") + ResultCardFrame::cut(item.samples.first(), 80, 77) + QLatin1Char('"');
    QLabel *label = wrapped(text, QStringLiteral("color: #333;"));
    label->setObjectName(QStringLiteral("styleRowText"));
    layout->addWidget(label, 1);
    // Only a finding that names a node of the tree can be gone to.
    const std::optional<NodeType> type = nodeTypeFromString(item.nodeType);
    // `type` is empty when the item's type text names no known node type; testing it here is what
    // makes the dereference below valid.
    if (item.isLeaf() && type && !item.nodeId.isEmpty()) {
        auto *go = new QPushButton(QStringLiteral("Go to"));
        go->setObjectName(QStringLiteral("styleGoTo"));
        go->setFlat(true);
        go->setAutoDefault(false);
        go->setFixedWidth(54);
        go->setCursor(Qt::PointingHandCursor);
        go->setStyleSheet(QStringLiteral("QPushButton { color: #1565C0; text-decoration: underline; border: none; }"));
        // Held by value in the lambda, since the item belongs to a list that is gone by the time
        // the link is clicked.
        const NodeRef node{*type, item.nodeId};
        connect(go, &QPushButton::clicked, this, [this, node] { emit navigateRequested(node); });
        layout->addWidget(go);
    }
    return row;
}

} // namespace larkspan
