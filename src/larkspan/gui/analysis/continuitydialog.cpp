/*
 * Runs the continuity rules on one manuscript and shows the findings as coloured cards, with
 * buttons to run again, cancel, switch rules off and jump to a flagged node. The constructor loads
 * the switched-off rules, builds the widgets and then starts the first run. Switching a rule
 * changes the set, saves it and runs the check again. Each run hands copies of the id and the set
 * to a worker with its own database handler, and the cards are rebuilt once the result is back in
 * the dialog. The cancel flag also marks that a run is under way, which keeps a second one from
 * starting.
 */
#include "gui/analysis/continuitydialog.h"
#include "gui/analysis/offthreadrun.h"

#include "services/analysis/continuityservice.h"
#include "services/session/workerservices.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/stderrlog.h"
#include "utils/errors.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// The colour is a style sheet value shared by a card's left edge, dot and badge.
struct SeverityStyle {
    QString colour;
    QString badge;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// severity added later.
SeverityStyle styleOf(Severity severity) {
    switch (severity) {
    case Severity::Info:
        return {QStringLiteral("#1565C0"), severityLabel(severity)};
    case Severity::Warning:
        return {QStringLiteral("#FFA500"), severityLabel(severity)};
    case Severity::Ok:
        return {QStringLiteral("#4CAF50"), severityLabel(severity)};
    case Severity::Error:
    case Severity::ActionRequired:
        break; // no continuity rule reports these
    }
    return {QStringLiteral("#4CAF50"), QString()};
}

// Adds a plain "s" for every number but one: 1 gives "1 rule", 3 gives "3 rules" and 0 gives "0
// rules". It suits only nouns with a regular plural.
QString counted(qsizetype n, const QString &noun) {
    return QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

// Plain text keeps angle brackets in manuscript text from being read as markup. The label has no
// parent until the caller adds it to a layout, so a caller must not drop it.
QLabel *wrapped(const QString &text, const QString &style) {
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// The service is held by reference and must outlive the dialog. Settings, parent and session may
// each be null.
ContinuityDialog::ContinuityDialog(ContinuityService &service, const QString &manuscriptId,
                                   const QString &manuscriptTitle, SettingsService *settings, QWidget *parent,
                                   ManuscriptSession *session)
    : QDialog(parent), m_service(service), m_manuscriptId(manuscriptId), m_session(session), m_settings(settings) {
    setObjectName(QStringLiteral("continuityDialog"));
    setWindowTitle(manuscriptTitle.isEmpty() ? QStringLiteral("Continuity Check")
                                             : QStringLiteral("Continuity Check \u2014 ") + manuscriptTitle);
    setMinimumSize(640, 480);
    resize(780, 640);
    // Must come before buildRulesMenu, which sets its check marks from this set.
    loadSuppressed();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("Running continuity check\u2026"));
    m_status->setObjectName(QStringLiteral("continuityStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #555;"));
    header->addWidget(m_status, 1);
    m_rulesButton = new QPushButton(QStringLiteral("Rules \u25be"));
    m_rulesButton->setObjectName(QStringLiteral("continuityRulesButton"));
    m_rulesMenu = new QMenu(m_rulesButton);
    m_rulesMenu->setObjectName(QStringLiteral("continuityRulesMenu"));
    m_rulesButton->setMenu(m_rulesMenu);
    buildRulesMenu();
    header->addWidget(m_rulesButton);
    m_rerun = new QPushButton(QStringLiteral("Re-run Check"));
    m_rerun->setObjectName(QStringLiteral("continuityRerunButton"));
    connect(m_rerun, &QPushButton::clicked, this, &ContinuityDialog::runCheck);
    header->addWidget(m_rerun);
    // No run exists yet, so the flag is still null here; runCheck puts in a new one for each run
    // and shows or hides the button with it.
    m_cancel = offthread::cancelButton(QStringLiteral("continuityCancelButton"), m_cancelFlag);
    header->addWidget(m_cancel);
    layout->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    m_cards = new QVBoxLayout(content);
    m_cards->setContentsMargins(0, 0, 4, 0);
    m_cards->setSpacing(8);
    // The stretch stays the last item for good and pushes the cards to the top. clearCards stops
    // before it and runCheck inserts in front of it.
    m_cards->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // Close has the reject role in a Qt button box, so its click arrives as rejected.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Has to stay last, because a run writes to the status line, the buttons and the card layout.
    runCheck();
}

// Starts from an empty set, so missing settings or a stored value that is not a list leave every
// rule active.
void ContinuityDialog::loadSuppressed() {
    m_suppressed.clear();
    if (!m_settings)
        return;
    const OrderedJson stored = m_settings->valueOr(QStringLiteral("continuity_suppressed_rules"), OrderedJson());
    if (!stored.is_array())
        return;
    for (const OrderedJson &value : stored)
        if (value.is_string()) {
            const QString name = QString::fromStdString(value.get<std::string>());
            // A stored name that is no longer a category is dropped. It would have no menu entry
            // to switch it back on, and it would still be counted in the status line.
            if (ContinuityService::ruleCategories().contains(name))
                m_suppressed.insert(name);
        }
}

void ContinuityDialog::saveSuppressed() {
    if (!m_settings)
        return;
    QStringList names(m_suppressed.cbegin(), m_suppressed.cend());
    // A QSet has no fixed order, so sorting makes the same choice always give the same stored
    // list.
    std::sort(names.begin(), names.end());
    OrderedJson list = OrderedJson::array();
    for (const QString &name : names)
        list.push_back(name.toStdString());
    // The exception stops here so that setRuleActive still goes on to run the check with the new
    // choice.
    try {
        m_settings->setManuscript(QStringLiteral("continuity_suppressed_rules"), list);
    } catch (const std::exception &error) {
        // The choice still holds while the dialog is open.
        printStderr(QStringLiteral("Continuity check: the rule choice could not be saved (%1)")
                        .arg(errorText(error)));
    }
}

void ContinuityDialog::buildRulesMenu() {
    // A disabled entry serves as the menu's heading.
    m_rulesMenu->addAction(QStringLiteral("Active rules"))->setEnabled(false);
    m_rulesMenu->addSeparator();
    for (const QString &category : ContinuityService::ruleCategories()) {
        QAction *action = m_rulesMenu->addAction(category);
        action->setCheckable(true);
        // Set before toggled is connected. The other way round, each active rule would save and
        // start a run while the menu is being built, when the re-run and cancel buttons do not
        // exist yet.
        action->setChecked(!m_suppressed.contains(category));
        connect(action, &QAction::toggled, this, [this, category](bool on) { setRuleActive(category, on); });
    }
}

// The set holds the rules that are off, so activating a rule removes it. Removing an absent name
// or adding one twice changes nothing.
void ContinuityDialog::setRuleActive(const QString &category, bool active) {
    if (active)
        m_suppressed.remove(category);
    else
        m_suppressed.insert(category);
    saveSuppressed();
    runCheck();
}

// Takes from the front until only the stretch is left: with three cards the count goes from 4 to
// 1.
void ContinuityDialog::clearCards() {
    while (m_cards->count() > 1) {
        QLayoutItem *item = m_cards->takeAt(0);
        // A layout item does not own its widget, so the card and the item are deleted separately.
        // Deleting the item alone would leave the card on screen.
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }
}

// Waits for the worker inside this call while the window goes on handling input, so the state of
// the dialog can change before the call returns. The outcome is one of three: findings, a failure
// text, or neither, which means cancelled.
void ContinuityDialog::runCheck() {
    if (m_cancelFlag)
        return; // one run at a time: the buttons that start one are off meanwhile
    m_rerun->setEnabled(false);
    m_rulesButton->setEnabled(false);
    m_status->setText(QStringLiteral("Running continuity check\u2026"));
    m_cancel->show();
    // The local copy is what the run is given, and the member shares the same flag so that the
    // Cancel button can reach it.
    const CancelFlag cancelled = newCancelFlag();
    m_cancelFlag = cancelled;
    // The dialog may be destroyed while events are handled during the wait. This pointer then
    // turns null, and until it has been tested only local variables may be used.
    const QPointer<ContinuityDialog> self(this);
    // The worker gets its own copies, so it never reads the dialog's members from another thread.
    const QString manuscriptId = m_manuscriptId;
    const QSet<QString> rules = m_suppressed;
    std::optional<QList<ContinuityFinding>> findings;
    std::optional<QString> failure;
    try {
        findings = runOffThread<QList<ContinuityFinding>>(
            m_service.database(), this, cancelled, [manuscriptId, rules](DBHandler &own, const std::atomic_bool &) {
                // The services are built on the worker's own handler, not on the database
                // connection the window uses.
                return WorkerServices(own, manuscriptId).continuity().run(manuscriptId, rules);
            },
            m_session);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        return;
    // Clearing the flag lets the next run start, so it happens for success, failure and cancelling
    // alike.
    m_cancelFlag.reset();
    m_cancel->hide();
    m_rulesButton->setEnabled(true);
    m_rerun->setEnabled(true);
    // A failed or cancelled run returns before clearCards, so the cards of the last completed run
    // stay visible.
    if (failure) {
        printStderr(QStringLiteral("Continuity check: the run failed (%1)").arg(*failure));
        m_status->setText(QStringLiteral("Error: ") + *failure);
        return;
    }
    if (!findings) {
        m_status->setText(QStringLiteral("Continuity check cancelled."));
        return;
    }
    clearCards();
    // With two rules off the note reads "(2 rules suppressed)"; with none off it is empty and adds
    // nothing to the status.
    const qsizetype suppressed = m_suppressed.size();
    const QString note = suppressed > 0 ? QStringLiteral("  (") + counted(suppressed, QStringLiteral("rule")) +
                                              QStringLiteral(" suppressed)")
                                        : QString();
    if (findings->isEmpty()) {
        m_status->setText(QStringLiteral("All rules suppressed.") + note);
    } else {
        qsizetype warnings = 0;
        qsizetype infos = 0;
        // Only warnings and suggestions are counted. A finding marked Ok still gets a card but
        // adds to neither number.
        for (const ContinuityFinding &finding : *findings) {
            warnings += finding.severity == Severity::Warning ? 1 : 0;
            infos += finding.severity == Severity::Info ? 1 : 0;
        }
        QStringList parts;
        if (warnings > 0)
            parts.append(counted(warnings, QStringLiteral("warning")));
        if (infos > 0)
            parts.append(counted(infos, QStringLiteral("suggestion")));
        // One warning, two suggestions and one rule off give "1 warning, 2 suggestions found.  (1
        // rule suppressed)". When both counts are zero the text says that no issues were found.
        m_status->setText((parts.isEmpty() ? QStringLiteral("No issues found.")
                                           : parts.join(QStringLiteral(", ")) + QStringLiteral(" found.")) +
                          note);
        // Inserting at count minus one puts each card just before the stretch and keeps the order
        // of the findings.
        for (const ContinuityFinding &finding : *findings)
            m_cards->insertWidget(m_cards->count() - 1, card(finding));
    }
    m_rerun->setEnabled(true);
}

// Builds the card without a parent; the layout it is inserted into takes it over. Category and
// severity are also stored as dynamic properties, so a card can be identified without reading its
// labels.
QWidget *ContinuityDialog::card(const ContinuityFinding &finding) {
    const SeverityStyle style = styleOf(finding.severity);
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("continuityCard"));
    frame->setProperty("category", finding.category);
    frame->setProperty("severity", severityKey(finding.severity));
    frame->setFrameShape(QFrame::StyledPanel);
    // The maximum vertical policy keeps a card from growing past its natural height when there is
    // room to spare.
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    const QPalette palette = this->palette();
    // The selector names the card because QLabel is itself a QFrame: a bare QFrame rule would put
    // the border around the labels inside too.
    frame->setStyleSheet(QStringLiteral("QFrame#continuityCard { border-left: 4px solid %1; border-top: 1px solid %2; "
                                        "border-right: 1px solid %2; border-bottom: 1px solid %2; border-radius: 2px; "
                                        "background: %3; }")
                             .arg(style.colour, palette.color(QPalette::Mid).name(), palette.color(QPalette::Base).name()));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 8, 8, 8);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    auto *dot = new QLabel(QStringLiteral("\u25cf"));
    dot->setFixedWidth(14);
    dot->setStyleSheet(QStringLiteral("color: %1;").arg(style.colour));
    header->addWidget(dot);
    auto *category = new QLabel(finding.category);
    category->setObjectName(QStringLiteral("continuityCardCategory"));
    QFont bold = category->font();
    bold.setBold(true);
    category->setFont(bold);
    header->addWidget(category);
    header->addStretch();
    auto *badge = new QLabel(style.badge);
    badge->setObjectName(QStringLiteral("continuityCardBadge"));
    badge->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 3px; padding: 0px 4px; "
                                        "font-size: 11px;")
                             .arg(style.colour));
    header->addWidget(badge);
    layout->addLayout(header);

    QLabel *headline = wrapped(finding.headline, QStringLiteral("margin-left: 18px;"));
    headline->setObjectName(QStringLiteral("continuityCardHeadline"));
    layout->addWidget(headline);
    QLabel *detail = wrapped(finding.detail, QStringLiteral("color: #555; margin-left: 18px;"));
    detail->setObjectName(QStringLiteral("continuityCardDetail"));
    layout->addWidget(detail);
    for (const QString &text : finding.notes) {
        QLabel *noteLabel = wrapped(text, QStringLiteral("color: #8a5a00; font-style: italic; margin-left: 18px;"));
        noteLabel->setObjectName(QStringLiteral("continuityCardNote"));
        layout->addWidget(noteLabel);
    }

    // Flagged items are listed only for suggestions and warnings, so an Ok card stays short even
    // if it carries a breakdown.
    const bool showItems = finding.severity == Severity::Info || finding.severity == Severity::Warning;
    if (showItems && !finding.breakdown.isEmpty()) {
        layout->addSpacing(4);
        // At most five rows are shown. With eight items there are five rows and "and 3 more"; with
        // exactly five the extra line is left out.
        const qsizetype shown = std::min<qsizetype>(5, finding.breakdown.size());
        for (qsizetype i = 0; i < shown; ++i)
            layout->addWidget(itemRow(finding.breakdown.at(i)));
        if (finding.breakdown.size() > shown) {
            QLabel *more = wrapped(QStringLiteral("\u2026 and %1 more").arg(finding.breakdown.size() - shown),
                                   QStringLiteral("color: #888; font-style: italic; margin-left: 18px;"));
            more->setObjectName(QStringLiteral("continuityCardMore"));
            layout->addWidget(more);
        }
    }
    return frame;
}

QWidget *ContinuityDialog::itemRow(const ContinuityBreakdownItem &item) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("continuityItem"));
    row->setStyleSheet(QStringLiteral("QWidget#continuityItem { background: transparent; }"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 1, 0, 1);
    layout->setSpacing(6);
    auto *bullet = new QLabel(QStringLiteral("\u2022"));
    bullet->setFixedWidth(10);
    bullet->setStyleSheet(QStringLiteral("color: #888;"));
    layout->addWidget(bullet);
    QLabel *label = wrapped(item.label, QStringLiteral("color: #333;"));
    label->setObjectName(QStringLiteral("continuityItemLabel"));
    layout->addWidget(label, 1);
    // Only an item that names a node of the tree can be gone to.
    const std::optional<NodeType> type = nodeTypeFromString(item.nodeType);
    // The type must have been recognised as well, since it is unwrapped below to build the node
    // reference.
    if (item.namesNode() && type) {
        auto *go = new QPushButton(QStringLiteral("Go to"));
        go->setObjectName(QStringLiteral("continuityGoTo"));
        go->setFlat(true);
        go->setFixedWidth(54);
        go->setCursor(Qt::PointingHandCursor);
        go->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #1565C0; text-decoration: underline; }"));
        // Copied by value into the click handler, because the finding it comes from belongs to
        // runCheck and is gone by the time the button is clicked.
        const NodeRef node{*type, item.nodeId};
        connect(go, &QPushButton::clicked, this, [this, node] { emit navigateRequested(node); });
        layout->addWidget(go);
    }
    return row;
}

} // namespace larkspan
