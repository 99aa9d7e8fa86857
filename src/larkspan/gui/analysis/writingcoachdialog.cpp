/*
 * Shows the writing coach's insight cards for a whole manuscript or a single chapter. The scope
 * box sets the scope, and each change of it discards the cards and asks the coach service for new
 * ones, directly on the calling thread. A card may carry one button, which leads through a
 * callback of the context to the reports or to the style check.
 */
#include "gui/analysis/writingcoachdialog.h"

#include "gui/analysis/reportdialog.h"
#include "gui/analysis/resultcardframe.h"
#include "services/analysis/reportservice.h"
#include "utils/errorlog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace larkspan {

// The parent is read before the context is moved from, as the base class is initialised first. The
// service is built from the sources inside `m`, so `m` has to stay declared ahead of `m_service`.
WritingCoachDialog::WritingCoachDialog(WritingCoachDialogContext context)
    : QDialog(context.parent), m(std::move(context)), m_service(m.sources) {
    setObjectName(QStringLiteral("writingCoachDialog"));
    setWindowTitle(m.manuscriptTitle.isEmpty() ? QStringLiteral("Writing Coach")
                                               : QStringLiteral("Writing Coach \u2014 ") + m.manuscriptTitle);
    setMinimumSize(620, 520);
    resize(760, 660);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto *scopeRow = new QHBoxLayout;
    auto *scopeLabel = new QLabel(QStringLiteral("Scope:"));
    scopeLabel->setFixedWidth(46);
    m_scopeCombo = new QComboBox;
    m_scopeCombo->setObjectName(QStringLiteral("coachScopeCombo"));
    scopeRow->addWidget(scopeLabel);
    scopeRow->addWidget(m_scopeCombo, 1);
    layout->addLayout(scopeRow);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *column = new QWidget;
    m_cards = new QVBoxLayout(column);
    m_cards->setContentsMargins(0, 0, 4, 0);
    m_cards->setSpacing(6);
    m_cards->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    // Filling the box emits nothing, so the first cards come from the explicit refresh, once.
    connect(m_scopeCombo, &QComboBox::currentIndexChanged, this, &WritingCoachDialog::onScopeChanged);
    loadScopeCombo();
    refreshCards();
}

// Whatever is neither Ok nor Error falls to orange.
QString WritingCoachDialog::statusColour(Severity status) {
    if (status == Severity::Ok)
        return QStringLiteral("#4CAF50");
    // A card whose source could not be read.
    if (status == Severity::Error)
        return QStringLiteral("#E53935");
    return QStringLiteral("#FFA500");
}

void WritingCoachDialog::loadScopeCombo() {
    // The first item added to an empty box makes it current; unblocked, that would run an analysis
    // in the middle of filling.
    const QSignalBlocker blocker(m_scopeCombo);
    m_scopeCombo->clear();
    // The invalid QVariant marks the entry that has no chapter id; onScopeChanged turns it into an
    // empty scope.
    m_scopeCombo->addItem(QStringLiteral("All Chapters"), QVariant());
    try {
        const QList<std::pair<QString, QString>> chapters = m.sources.report.getChapterList();
        for (const auto &[id, title] : chapters)
            m_scopeCombo->addItem(title, id);
    } catch (const std::exception &error) {
        // The coach still covers the whole manuscript.
        ignoreError(error, "the scope list keeps All Chapters alone");
    }
}

void WritingCoachDialog::onScopeChanged(int index) {
    const QVariant id = m_scopeCombo->itemData(index);
    // An index of -1 also yields an invalid QVariant, and so means the whole manuscript.
    m_scope = id.isValid() && !id.isNull() ? std::optional<QString>(id.toString()) : std::nullopt;
    refreshCards();
}

// The old cards go before the analysis starts, so after a failure no cards of the previous scope
// stand under the new one. The loop stops at 1 because the last item is the stretch that keeps the
// cards at the top.
void WritingCoachDialog::refreshCards() {
    while (m_cards->count() > 1) {
        QLayoutItem *item = m_cards->takeAt(0);
        if (QWidget *card = item->widget()) {
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
        delete item;
    }
    QList<InsightCard> cards;
    try {
        cards = m_service.analyse(m_scope);
    } catch (const std::exception &error) {
        // The column stays empty; the line says why.
        logError(QStringLiteral("writing coach"), error);
        return;
    }
    // The place just before the stretch moves down with each card, so they appear in the order the
    // service gave.
    for (const InsightCard &card : cards)
        m_cards->insertWidget(m_cards->count() - 1, buildCard(card));
}

// The card gets its parent when refreshCards puts it into the column.
QWidget *WritingCoachDialog::buildCard(const InsightCard &insight) {
    const QString colour = statusColour(insight.status);
    auto *card = new ResultCardFrame(colour);
    card->setProperty("category", insight.category);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(ResultCardFrame::dot(colour), 0, Qt::AlignTop);

    auto *middle = new QVBoxLayout;
    middle->setSpacing(2);
    middle->addWidget(ResultCardFrame::boldLabel(insight.category));
    for (const auto &[text, name] : {std::pair{insight.headline, "coachHeadline"}, std::pair{insight.detail, "coachDetail"}}) {
        auto *label = new QLabel(text);
        label->setObjectName(QString::fromLatin1(name));
        // Keeps any markup characters in the text visible as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        middle->addWidget(label);
    }
    row->addLayout(middle, 1);

    QPushButton *button = nullptr;
    // A report section takes precedence over a style link, but only if the report callback is set:
    // an insight with both and no such callback gets the style check button. With neither usable
    // the card has no button.
    if (insight.reportSection && m.onOpenReports) {
        button = new QPushButton(QStringLiteral("Open in Reports"));
        // Worked out now and copied into the lambda, because the insight lives in a list local to
        // refreshCards and is gone when the button is clicked.
        const QString tab = ReportDialog::tabLabel(*insight.reportSection);
        connect(button, &QPushButton::clicked, this, [this, tab] {
            // The coach is modal and the report is not: it closes first, so
            // the report takes input.
            accept();
            m.onOpenReports(tab);
        });
    } else if (insight.styleLink && m.onOpenStyleCheck) {
        button = new QPushButton(QStringLiteral("Open Style Check"));
        // Unlike the report button, this one leaves the coach open.
        connect(button, &QPushButton::clicked, this, [this] { m.onOpenStyleCheck(); });
    }
    if (button) {
        button->setObjectName(QStringLiteral("coachAction"));
        button->setAutoDefault(false);
        button->setFixedWidth(140);
        row->addWidget(button, 0, Qt::AlignTop);
    }
    return card;
}

} // namespace larkspan
