/*
 * Shows the notes of one node as a column of cards and lets the author add, resolve and delete
 * them. The service, the node and the "Show resolved" flag decide what reload() reads into the
 * list of shown notes, and redraw() then builds all cards anew from that list. Edits made here go
 * to the service first, then reload the panel, and last emit annotationsChanged so that the window
 * can follow. Jumps, highlight switching and notes on a selection are only signalled, since they
 * need the editor, which the panel does not know. The service is borrowed and may be null, in
 * which case nothing is read.
 */
#include "gui/planning/annotationspanel.h"

#include "gui/common/themeservice.h"
#include "gui/common/userprompts.h"
#include "utils/errors.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// The flash in scrollToAnnotation() spells out the same colour as rgba(200, 162, 232), so change
// both together.
const QString SPAN_COLOUR = QStringLiteral("#c8a2e8");

// The quote, not the position, marks a span note, so a note whose place in the text is lost still
// counts as one.
bool isSpanNote(const AnnotationRecord &record) { return record.anchorQuote.has_value(); }
bool isOrphaned(const AnnotationRecord &record) { return isSpanNote(record) && !record.anchorStart; }

} // namespace

AnnotationsPanel::AnnotationsPanel(AnnotationService *service, UserPrompts &prompts, QWidget *parent)
    : QWidget(parent), m_service(service), m_prompts(prompts) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("annotationsHeader"));
    header->setFixedHeight(28);
    header->setStyleSheet(panelHeaderStylesheet());
    auto *headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(6, 0, 6, 0);
    headerBox->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("Annotations"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(9);
    title->setFont(titleFont);
    headerBox->addWidget(title);
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("annotationsCountLabel"));
    m_countLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    headerBox->addWidget(m_countLabel);
    headerBox->addStretch(1);
    m_swatch = new QToolButton;
    m_swatch->setObjectName(QStringLiteral("annotationsHighlightSwatch"));
    m_swatch->setFixedSize(16, 16);
    m_swatch->setCheckable(true);
    m_swatch->setAutoRaise(true);
    m_swatch->setChecked(true);
    m_swatch->setToolTip(QStringLiteral("Highlight annotations in content"));
    styleSwatch();
    headerBox->addWidget(m_swatch);
    m_showResolved = new QCheckBox(QStringLiteral("Show resolved"));
    m_showResolved->setObjectName(QStringLiteral("annotationsShowResolved"));
    headerBox->addWidget(m_showResolved);
    m_addButton = new QToolButton;
    m_addButton->setObjectName(QStringLiteral("annotationsAddButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setAutoRaise(true);
    m_addButton->setFixedSize(22, 22);
    m_addButton->setToolTip(QStringLiteral("Add note\u2026"));
    headerBox->addWidget(m_addButton);
    box->addWidget(header);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("annotationsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_column = new QWidget;
    m_columnBox = new QVBoxLayout(m_column);
    m_columnBox->setContentsMargins(4, 4, 4, 4);
    m_columnBox->setSpacing(6);
    // This stretch keeps the cards at the top and must stay the last layout item: redraw() removes
    // everything but the last one.
    m_columnBox->addStretch(1);
    m_scroll->setWidget(m_column);
    box->addWidget(m_scroll, 1);

    // A right click may land on any of these widgets, and its position is relative to the one hit,
    // so each connection passes its own source along.
    for (QWidget *source : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_scroll), m_scroll->viewport(),
                            m_column}) {
        source->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(source, &QWidget::customContextMenuRequested, this,
                [this, source](const QPoint &pos) { openContextMenu(source, pos); });
    }
    // The toggled signal also fires for changes made by code, which is why
    // setSpanHighlightEnabled() blocks it.
    connect(m_swatch, &QToolButton::toggled, this, [this](bool on) {
        styleSwatch();
        emit spanHighlightToggled(on);
    });
    connect(m_showResolved, &QCheckBox::toggled, this, &AnnotationsPanel::setShowResolved);
    connect(m_addButton, &QToolButton::clicked, this, &AnnotationsPanel::addNote);

    redraw();
}

// Swaps the pointer only; the cards stay as they are until the caller loads a node or clears the
// panel.
void AnnotationsPanel::setService(AnnotationService *service) { m_service = service; }

void AnnotationsPanel::loadNode(const NodeRef &node) {
    m_node = node;
    reload();
}

// Reads nothing from the service, so it also works once the service has been taken away.
void AnnotationsPanel::clear() {
    m_node.reset();
    m_shown.clear();
    m_readError.clear();
    redraw();
}

void AnnotationsPanel::setSpanHighlightEnabled(bool enabled) {
    // The blocked signal would report the stored setting as a click by the author. It also drives
    // the swatch's restyling, so that is done by hand below.
    const QSignalBlocker blocker(m_swatch);
    m_swatch->setChecked(enabled);
    styleSwatch();
}

void AnnotationsPanel::styleSwatch() {
    m_swatch->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: %2; border-radius: 2px; }")
                                .arg(SPAN_COLOUR, m_swatch->isChecked() ? QStringLiteral("2px solid #222")
                                                                        : QStringLiteral("1px solid #666")));
}

void AnnotationsPanel::setShowResolved(bool show) {
    m_showResolvedFlag = show;
    // When the checkbox itself made the call, the states already agree. When code did, the box is
    // set with signals blocked, or it would call this method again and reload twice.
    if (m_showResolved->isChecked() != show) {
        const QSignalBlocker blocker(m_showResolved);
        m_showResolved->setChecked(show);
    }
    reload();
}

void AnnotationsPanel::reload() {
    // Emptied before the read, so a failed read cannot leave another node's cards on show.
    m_shown.clear();
    m_readError.clear();
    if (m_node && m_service) {
        try {
            m_shown = displayOrder(m_service->getAnnotations(*m_node, m_showResolvedFlag));
        } catch (const std::exception &error) {
            // The notes stay stored; the panel says why it shows none.
            m_readError = QStringLiteral("Could not read the notes: ") + errorText(error);
        }
    }
    redraw();
}

// Notes with a position follow the text; the others are slotted in by creation time. Take A at
// offset 10 created at 3, B at offset 50 created at 1, and X and Y without a position, created at
// 2 and 4. X goes before A, the first entry later than 2, and Y goes to the end, giving X, A, B,
// Y.
QList<AnnotationRecord> AnnotationsPanel::displayOrder(const QList<AnnotationRecord> &newestFirst) {
    QList<AnnotationRecord> ordered;
    QList<AnnotationRecord> others;
    for (const AnnotationRecord &record : newestFirst)
        (record.anchorStart ? ordered : others).append(record);
    // Stable, so notes starting at the same offset keep the order they came in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const AnnotationRecord &a, const AnnotationRecord &b) {
        return *a.anchorStart < *b.anchorStart;
    });
    // Time stamps are compared as text, which matches the order in time as long as they share one
    // format.
    std::stable_sort(others.begin(), others.end(), [](const AnnotationRecord &a, const AnnotationRecord &b) {
        return a.createdAt < b.createdAt;
    });
    for (const AnnotationRecord &other : std::as_const(others)) {
        // Notes inserted earlier take part in this search. Because the others are sorted oldest
        // first, each one lands after those already inserted; when nothing is later, the note is
        // appended.
        const auto later = std::find_if(ordered.begin(), ordered.end(),
                                        [&](const AnnotationRecord &entry) { return entry.createdAt > other.createdAt; });
        ordered.insert(later, other);
    }
    return ordered;
}

// Shows a stored time stamp in UTC with an English month name. A time of 14:07:09.123456+02:00 is
// cut to 14:07:09.123+02:00 and shown as 12:07.
QString AnnotationsPanel::metaTime(const QString &createdAt) {
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // Fractions past milliseconds are cut: the reader takes at most three digits.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    QString text = createdAt.trimmed();
    text.replace(fraction, QStringLiteral("\\1"));
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A stamp that cannot be read is shown as it was stored.
    if (!when.isValid())
        return createdAt;
    // A stamp without a zone parses as local time. Its clock reading is kept and relabelled as
    // UTC; otherwise toUTC() would shift it by the machine's own offset.
    if (when.timeSpec() == Qt::LocalTime)
        when = QDateTime(when.date(), when.time(), QTimeZone::utc());
    when = when.toUTC();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(when.date().day())
        .arg(months.at(when.date().month() - 1))
        .arg(when.date().year(), 4, 10, QLatin1Char('0'))
        .arg(when.time().toString(QStringLiteral("HH:mm")));
}

QString AnnotationsPanel::shownQuote(const QString &quote) {
    const QString trimmed = quote.trimmed();
    // The result never exceeds 200 characters: 200 pass unchanged, while 201 become 199 plus the
    // ellipsis.
    if (trimmed.size() > 200)
        return trimmed.left(199) + QStringLiteral("\u2026");
    return trimmed;
}

QString AnnotationsPanel::countText() const { return m_countLabel->text(); }

QString AnnotationsPanel::emptyText() const { return m_emptyLabel ? m_emptyLabel->text() : QString(); }

void AnnotationsPanel::redraw() {
    // Stops at one item, the closing stretch.
    while (m_columnBox->count() > 1) {
        // takeAt() hands over the layout item but not its widget, so the two are deleted
        // separately.
        QLayoutItem *item = m_columnBox->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old card is hidden now to keep it from
            // showing among the new ones.
            widget->hide();
            // A card's own button may be running this redraw.
            widget->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    int open = 0;
    for (const AnnotationRecord &record : std::as_const(m_shown))
        if (!record.resolved)
            ++open;
    // Three shown notes with one resolved give "(2 open)"; if all are resolved it reads "(0
    // open)", and with no notes the label is blank.
    m_countLabel->setText(m_shown.isEmpty() ? QString() : QStringLiteral("(%1 open)").arg(open));
    if (m_shown.isEmpty()) {
        // A failed read must not look like a node without notes.
        auto *label = new QLabel(m_readError.isEmpty() ? QStringLiteral("No notes yet.") : m_readError);
        label->setObjectName(QStringLiteral("annotationsEmptyLabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #999; padding: 12px;"));
        m_columnBox->insertWidget(0, label);
        m_emptyLabel = label;
        return;
    }
    // The old label is already due for deletion, and emptyText() tests this pointer before reading
    // it.
    m_emptyLabel = nullptr;
    int index = 0;
    for (const AnnotationRecord &record : std::as_const(m_shown)) {
        QFrame *card = makeCard(record);
        m_cards.insert(record.id, card);
        // Inserting at a rising index keeps the list's order and leaves the stretch last.
        m_columnBox->insertWidget(index++, card);
    }
}

QFrame *AnnotationsPanel::makeCard(const AnnotationRecord &record) {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("annotationCard"));
    card->setProperty("annotationId", record.id);
    card->setFrameShape(QFrame::StyledPanel);
    // A fixed vertical policy holds each card at the height its content asks for.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Resolved is tested first, so a resolved span note loses its coloured edge. The rules name
    // the card's object name because QLabel is itself a QFrame, and a plain QFrame rule would
    // style the labels inside too.
    if (record.resolved)
        card->setStyleSheet(QStringLiteral("QFrame#annotationCard { background: palette(midlight); }"));
    else if (isSpanNote(record))
        card->setStyleSheet(QStringLiteral("QFrame#annotationCard { border-left: 3px solid #b47ed8; }"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(6, 4, 6, 4);
    box->setSpacing(4);

    if (isSpanNote(record)) {
        QString quote = QStringLiteral("\u201c") + shownQuote(*record.anchorQuote) + QStringLiteral("\u201d");
        if (isOrphaned(record))
            quote.prepend(QStringLiteral("(orphaned) "));
        auto *quoteLabel = new QLabel(quote);
        quoteLabel->setObjectName(QStringLiteral("annotationQuote"));
        // Quote, body and author are free text; as plain text, anything that looks like markup is
        // shown literally.
        quoteLabel->setTextFormat(Qt::PlainText);
        quoteLabel->setWordWrap(true);
        quoteLabel->setStyleSheet(QStringLiteral("font-style: italic; color: #666; font-size: 11px; padding-left: 4px; "
                                                 "border-left: 2px solid #b47ed8;"));
        box->addWidget(quoteLabel);
    }
    auto *body = new QLabel(record.body);
    body->setObjectName(QStringLiteral("annotationBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    if (record.resolved) {
        QFont struck = body->font();
        struck.setStrikeOut(true);
        body->setFont(struck);
        body->setStyleSheet(QStringLiteral("color: #999;"));
    }
    box->addWidget(body);

    QString meta = metaTime(record.createdAt);
    // The default name "Author" is left out, so only notes by someone else carry a name.
    if (!record.author.isEmpty() && record.author != QLatin1String("Author"))
        meta += QStringLiteral("  \u00b7  ") + record.author;
    auto *metaLabel = new QLabel(meta);
    metaLabel->setObjectName(QStringLiteral("annotationMeta"));
    metaLabel->setTextFormat(Qt::PlainText);
    metaLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    box->addWidget(metaLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Buttons appear in the order of these calls, behind the stretch that pushes them to the
    // right.
    auto button = [&](const QString &text, const QString &style = {}) {
        auto *push = new QPushButton(text);
        push->setFixedHeight(22);
        push->setStyleSheet(QStringLiteral("font-size: 11px;") + style);
        buttons->addWidget(push);
        return push;
    };
    // The same condition as in AnnotationCommands::onJumpToSpanSource(), which ignores a record
    // without a start.
    if (isSpanNote(record) && !isOrphaned(record)) {
        QPushButton *jump = button(QStringLiteral("Jump to source"));
        // The handler keeps its own copy of the record, as the list it came from is cleared on the
        // next reload.
        connect(jump, &QPushButton::clicked, this, [this, record] { emit jumpToSource(record); });
    }
    QPushButton *resolve = button(record.resolved ? QStringLiteral("Unresolve") : QStringLiteral("Resolve"));
    // Id and state are copied for the same reason: setResolved() reloads while this handler is
    // still running. The card's deferred deletion keeps the captured id alive until it returns.
    connect(resolve, &QPushButton::clicked, this,
            [this, id = record.id, resolved = record.resolved] { setResolved(id, !resolved); });
    QPushButton *remove = button(QStringLiteral("Delete"), QStringLiteral(" color: #c00;"));
    connect(remove, &QPushButton::clicked, this, [this, id = record.id] { deleteNote(id); });
    box->addLayout(buttons);
    return card;
}

void AnnotationsPanel::addNote() {
    if (!m_service || !m_node)
        return;
    const std::optional<QString> text =
        m_prompts.getMultiLineText(this, QStringLiteral("Add Note"), QStringLiteral("Note text:"));
    // Cancelling and entering only blanks both end here without a note.
    if (!text || text->trimmed().isEmpty())
        return;
    try {
        m_service->addAnnotation(*m_node, text->trimmed());
    } catch (const std::exception &error) {
        m_prompts.warning(this, QStringLiteral("Add Note"), QStringLiteral("Could not save note:\n") + errorText(error));
        return;
    }
    // Reached only after a successful write. The panel is up to date before the signal goes out.
    reload();
    emit annotationsChanged();
}

void AnnotationsPanel::setResolved(const QString &annotationId, bool resolved) {
    if (!m_service)
        return;
    try {
        m_service->resolveAnnotation(annotationId, resolved);
    } catch (const std::exception &error) {
        m_prompts.warning(this, QStringLiteral("Resolve Note"),
                          QStringLiteral("Could not update note:\n") + errorText(error));
        // The cards still show the stored state, so there is nothing to reload or announce.
        return;
    }
    reload();
    emit annotationsChanged();
}

void AnnotationsPanel::deleteNote(const QString &annotationId) {
    if (!m_service)
        return;
    // No is the default button, and any answer but Yes keeps the note.
    if (m_prompts.question(this, QStringLiteral("Delete Note"), QStringLiteral("Delete this note permanently?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m_service->deleteAnnotation(annotationId);
    } catch (const std::exception &error) {
        m_prompts.warning(this, QStringLiteral("Delete Note"),
                          QStringLiteral("Could not delete note:\n") + errorText(error));
        return;
    }
    reload();
    emit annotationsChanged();
}

void AnnotationsPanel::scrollToAnnotation(const QString &annotationId) {
    // Only notes now on show have a card; for an id from another node, or one filtered out,
    // nothing happens.
    QFrame *card = m_cards.value(annotationId);
    if (!card)
        return;
    m_scroll->ensureWidgetVisible(card, 20, 20);
    const QString previous = card->styleSheet();
    // The added rule has the same selector as the card's own and comes later, so its background
    // wins on resolved cards too.
    card->setStyleSheet(previous + QStringLiteral(" QFrame#annotationCard { background: rgba(200, 162, 232, 180); }"));
    // With the card as context object, the timer is dropped if a redraw deletes the card first.
    QTimer::singleShot(m_flashMs, card, [card, previous] { card->setStyleSheet(previous); });
}

QMenu *AnnotationsPanel::buildContextMenu() {
    auto *menu = new QMenu(this);
    // Fixed when the menu is built; both entries need a service and a node.
    const bool ready = m_service && m_node;
    QAction *add = menu->addAction(QStringLiteral("Add annotation\u2026"));
    add->setEnabled(ready);
    connect(add, &QAction::triggered, this, &AnnotationsPanel::addNote);
    QAction *span = menu->addAction(QStringLiteral("Add annotation on selection\u2026"));
    span->setEnabled(ready);
    // The panel cannot see the editor's selection, so the request goes out as a signal and the
    // receiver checks for selected text.
    connect(span, &QAction::triggered, this, &AnnotationsPanel::addSpanAnnotationRequested);
    return menu;
}

void AnnotationsPanel::openContextMenu(QWidget *source, const QPoint &pos) {
    QMenu *menu = buildContextMenu();
    // popup() returns at once, so the menu must outlive this call. The panel is its parent, and
    // without this attribute each right click would leave another menu behind until the panel
    // goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(source->mapToGlobal(pos));
}

} // namespace larkspan
