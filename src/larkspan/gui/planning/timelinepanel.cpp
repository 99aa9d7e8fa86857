/*
 * Shows a manuscript's leaves as a grid, with a column per story ordinal and a row per thread, and
 * a strip below for leaves without an ordinal. A drop on a zone is written through the timeline
 * service first, and the view then follows from what the service stores. After a drop or a single
 * edit the panel tries to move just the one card; when the grid would change shape it reads and
 * builds everything again. The lookup maps describe the current build and must be emptied before
 * its widgets are replaced, since those are deleted on a later event loop turn.
 */
#include "gui/planning/timelinepanel.h"

#include "gui/planning/timelinenodecard.h"
#include "gui/planning/timelinepalette.h"
#include "gui/planning/timelinezoomscrollarea.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

// Name of the row for leaves without a thread. onDrop() turns it back into null before writing, so
// the name itself is not stored by a drop.
const QString MAIN_TIMELINE = QStringLiteral("Main Timeline");
const QString NO_ROOM = QStringLiteral(
    "No room to insert here \u2014 the surrounding ordinals are adjacent. Use Renumber to make space.");

// TimelineNodeCard divides its width by 180 to get its scale, so a change here needs the same
// change there to keep zoom 1.0 at scale 1.
constexpr int BASE_CARD = 180;
constexpr int COL_GAP = 12;
constexpr int ROW_GAP = 8;
constexpr int HDR_H = 26;
constexpr int HDR_GAP = 3;
constexpr int THREAD_LABEL_W = 110;
constexpr int GRID_MARGIN = 8;
constexpr double MIN_ZOOM = 0.5;
constexpr double MAX_ZOOM = 2.0;
constexpr double ZOOM_STEP = 0.25;

// Null, empty and the literal main name all share one row. Comparing threads through this function
// keeps such a difference from looking like a move.
QString displayThread(const std::optional<QString> &thread) {
    if (!thread || thread->isEmpty() || *thread == MAIN_TIMELINE)
        return MAIN_TIMELINE;
    return *thread;
}

// Leaves of ordinary chapters, prologues and epilogues take part. Leaves of any other special
// chapter get no card, count or reading index.
bool eligible(const TimelineLeafRow &row) {
    if (!row.chapterSpecialType || row.chapterSpecialType->isEmpty())
        return true;
    return *row.chapterSpecialType == QLatin1String("prologue") || *row.chapterSpecialType == QLatin1String("epilogue");
}

void setBackground(QWidget *widget, const QColor &colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // A plain child widget does not paint its Window colour by itself, so the palette change would
    // stay invisible without this.
    widget->setAutoFillBackground(true);
}

void setForeground(QWidget *widget, const QColor &colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QFont sizedFont(const QWidget *widget, int points, bool bold = false, bool italic = false) {
    QFont font = widget->font();
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// C++ division truncates towards zero; this rounds down instead, so -5 by 10 gives -1 rather than
// 0.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

// Picks an ordinal between two neighbouring columns, where null means there is no neighbour on
// that side. It expects left below right, which the sorted, duplicate-free columns provide. Null
// as a result means no whole number fits.
std::optional<qint64> computeInsertionOrdinal(std::optional<qint64> left, std::optional<qint64> right) {
    if (!left && !right)
        return 10;
    if (!left) {
        // Ordinals start at 1, so nothing fits before 1. Otherwise a right neighbour of 30 gives
        // 20, 11 gives 1, and 8, too small to step back by ten, gives 4.
        if (*right <= 1)
            return std::nullopt;
        if (*right - 10 >= 1)
            return *right - 10;
        return floorDiv(*right, 2);
    }
    if (!right)
        return *left + 10;
    // Narrow gaps are halved: 10 and 20 give 15. For 10 and 11 the middle rounds down to 10, which
    // is not above the left, so there is no room.
    if (*right - *left <= 10) {
        const qint64 middle = floorDiv(*left + *right, 2);
        if (middle > *left)
            return middle;
        return std::nullopt;
    }
    // Wider gaps take the next multiple of ten above the left: 12 and 40 give 20. That is at most
    // left + 10, so it stays below the right.
    return (floorDiv(*left, 10) + 1) * 10;
}

// Builds the lasting frame: header, grid area and unplaced area. Later calls swap the widgets
// inside the two scroll areas and update labels, but keep these outer widgets.
TimelinePanel::TimelinePanel(QWidget *parent) : QWidget(parent) {
    const TimelinePalette &colours = TimelinePalette::current();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("timelineHeader"));
    header->setFrameShape(QFrame::StyledPanel);
    header->setFixedHeight(32);
    // Selecting by object name keeps the background and border off the labels inside the frame,
    // which is itself a base class of QLabel.
    header->setStyleSheet(QStringLiteral("QFrame#timelineHeader { background: %1; border-bottom: 1px solid #bbb; }")
                              .arg(colours.headerBg.name()));
    auto *headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(10, 0, 10, 0);
    headerBox->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Timeline View"));
    title->setFont(sizedFont(this, font().pointSize(), true));
    headerBox->addWidget(title);
    headerBox->addStretch(1);
    m_renumberButton = new QPushButton(QStringLiteral("Renumber"));
    m_renumberButton->setObjectName(QStringLiteral("timelineRenumberButton"));
    m_renumberButton->setToolTip(QStringLiteral(
        "Tidy ordinals to even 10-spaced values (10, 20, 30 \u2026),\nkeeping the current order and any "
        "intentional gaps that\nalready sit on a multiple of 10."));
    headerBox->addWidget(m_renumberButton);
    headerBox->addSpacing(8);
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("timelineCountLabel"));
    m_countLabel->setFont(sizedFont(this, 8));
    setForeground(m_countLabel, colours.textFg);
    headerBox->addWidget(m_countLabel);
    headerBox->addSpacing(8);
    headerBox->addWidget(new QLabel(QStringLiteral("Zoom:")));
    m_zoomOutButton = new QPushButton(QStringLiteral("\u2212"));
    m_zoomOutButton->setObjectName(QStringLiteral("timelineZoomOut"));
    m_zoomOutButton->setFixedSize(24, 22);
    m_zoomOutButton->setToolTip(QStringLiteral("Zoom out  (Ctrl+scroll)"));
    headerBox->addWidget(m_zoomOutButton);
    m_zoomLabel = new QLabel(QStringLiteral("100%"));
    m_zoomLabel->setObjectName(QStringLiteral("timelineZoomLabel"));
    m_zoomLabel->setFixedWidth(44);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    headerBox->addWidget(m_zoomLabel);
    m_zoomInButton = new QPushButton(QStringLiteral("+"));
    m_zoomInButton->setObjectName(QStringLiteral("timelineZoomIn"));
    m_zoomInButton->setFixedSize(24, 22);
    m_zoomInButton->setToolTip(QStringLiteral("Zoom in  (Ctrl+scroll)"));
    headerBox->addWidget(m_zoomInButton);
    box->addWidget(header);

    m_gridArea = new TimelineZoomScrollArea;
    m_gridArea->setObjectName(QStringLiteral("timelineGridArea"));
    // The content grows to fill the viewport, and scroll bars appear once its minimum size, set in
    // layoutGrid(), exceeds the view.
    m_gridArea->setWidgetResizable(true);
    m_gridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_gridArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_gridArea->setFrameShape(QFrame::NoFrame);
    // Stretch 3 against 0 for the area below gives the grid all spare height.
    box->addWidget(m_gridArea, 3);

    m_unplacedHeader = new QFrame;
    m_unplacedHeader->setObjectName(QStringLiteral("timelineUnplacedHeader"));
    m_unplacedHeader->setFrameShape(QFrame::StyledPanel);
    m_unplacedHeader->setFixedHeight(28);
    m_unplacedHeader->setStyleSheet(
        QStringLiteral("QFrame#timelineUnplacedHeader { background: %1; border-top: 1px solid #ccc; }")
            .arg(colours.unplacedHeaderBg.name()));
    auto *unplacedBox = new QHBoxLayout(m_unplacedHeader);
    unplacedBox->setContentsMargins(8, 0, 8, 0);
    m_unplacedTitle = new QLabel(QStringLiteral("<b>Unplaced Content</b>"));
    m_unplacedTitle->setObjectName(QStringLiteral("timelineUnplacedTitle"));
    m_unplacedTitle->setTextFormat(Qt::RichText);
    unplacedBox->addWidget(m_unplacedTitle);
    unplacedBox->addStretch(1);
    box->addWidget(m_unplacedHeader);

    m_unplacedArea = new QScrollArea;
    m_unplacedArea->setObjectName(QStringLiteral("timelineUnplacedArea"));
    m_unplacedArea->setWidgetResizable(true);
    m_unplacedArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_unplacedArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_unplacedArea->setFrameShape(QFrame::NoFrame);
    // Leaves 16 pixels beyond a card's height, 8 of which go to the zone's layout margins.
    // buildUnplaced() switches between this height and a lower one for an empty strip.
    m_unplacedArea->setFixedHeight(BASE_CARD + 16);
    box->addWidget(m_unplacedArea, 0);

    connect(m_renumberButton, &QPushButton::clicked, this, &TimelinePanel::renumber);
    connect(m_zoomInButton, &QPushButton::clicked, this, &TimelinePanel::zoomIn);
    connect(m_zoomOutButton, &QPushButton::clicked, this, &TimelinePanel::zoomOut);
    // The buttons and the scroll area's zoom signals share the same slots, so both obey the same
    // limits.
    connect(m_gridArea, &TimelineZoomScrollArea::zoomIn, this, &TimelinePanel::zoomIn);
    connect(m_gridArea, &TimelineZoomScrollArea::zoomOut, this, &TimelinePanel::zoomOut);

    // Must come last, because it uses both areas, the unplaced header and the count label.
    showEmpty(QStringLiteral("No manuscript open."));
}

TimelinePanel::~TimelinePanel() = default;

// Only stores the pointer; call load() or refresh() afterwards to show anything. While it is null
// a rebuild ends in the empty state, and drops and renumbering do nothing.
void TimelinePanel::setServices(TimelineService *timeline) { m_timeline = timeline; }

void TimelinePanel::load(const QString &manuscriptId) {
    m_manuscriptId = manuscriptId;
    rebuild();
}

void TimelinePanel::clear() {
    m_manuscriptId.reset();
    // Empties the maps before showEmpty() schedules their widgets for deletion.
    forgetCards();
    showEmpty(QStringLiteral("No manuscript open."));
}

void TimelinePanel::refresh() {
    if (m_manuscriptId)
        rebuild();
}

QString TimelinePanel::emptyStateText() const { return m_emptyLabel ? m_emptyLabel->text() : QString(); }

// Lists the zones from left to right: the strip before a column, then that column's cells by
// thread. Two columns and one thread give strip, cell, strip, cell, strip, and the unplaced zone
// at the end.
QList<TimelineDropZone *> TimelinePanel::dropZones() const {
    QList<TimelineDropZone *> zones;
    // Without a grid this holds the starter target and the unplaced zone, or nothing in an empty
    // state.
    if (!m_gridContainer)
        return m_otherZones;
    // Runs one past the last column, because there is one more strip than there are columns.
    for (int column = 0; column <= m_columns.size(); ++column) {
        if (column < m_strips.size())
            zones += m_strips.at(column);
        if (column < m_columns.size())
            for (const QString &thread : m_threads)
                if (TimelineDropZone *cell = m_cells.value({m_columns.at(column), thread}))
                    zones << cell;
    }
    return zones + m_otherZones;
}

TimelineNodeCard *TimelinePanel::placedCard(const NodeRef &node) const { return m_placed.value(node); }

TimelineNodeCard *TimelinePanel::unplacedCard(const NodeRef &node) const { return m_unplaced.value(node); }

// Within the zoom range the side runs from 90 to 360, so the lower bounds would matter only with a
// smaller MIN_ZOOM or BASE_CARD.
QSize TimelinePanel::cardSize() const {
    const int side = int(std::floor(BASE_CARD * m_zoom));
    return {std::max(80, side), std::max(60, side)};
}

// Drops the lookups but deletes no widget; the scroll areas still own the old build until
// replaceWidget() takes it out.
void TimelinePanel::forgetCards() {
    m_placed.clear();
    m_unplaced.clear();
    m_selected = nullptr;
    m_columns.clear();
    m_threads.clear();
    m_headers.clear();
    m_threadLabels.clear();
    m_cells.clear();
    m_cellCards.clear();
    m_cardCell.clear();
    m_readingIndex.clear();
    m_strips.clear();
    m_otherZones.clear();
}

namespace {

// The old build goes on the next turn: a drop or click that started it may
// still be running inside one of its widgets.
void replaceWidget(QScrollArea *area, QWidget *widget) {
    // takeWidget() hands the old widget over undeleted, whereas calling setWidget() directly would
    // delete it at once.
    if (QWidget *old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    area->setWidget(widget);
}

} // namespace

// Replaces both areas with a message and an empty widget. It leaves the card maps alone, so a
// caller with cards on show must run forgetCards() first.
void TimelinePanel::showEmpty(const QString &message) {
    auto *label = new QLabel(message);
    label->setObjectName(QStringLiteral("timelineEmptyLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(sizedFont(this, 10));
    setForeground(label, TimelinePalette::current().emptyFg);
    m_emptyLabel = label;
    // With this null, layoutGrid() returns at once and moveCardInPlace() refuses, as there are no
    // cells.
    m_gridContainer = nullptr;
    replaceWidget(m_gridArea, label);
    replaceWidget(m_unplacedArea, new QWidget);
    m_unplacedHeader->hide();
    m_unplacedArea->hide();
    m_countLabel->clear();
}

// Reads all rows again and builds both areas from scratch. Each early return leaves a message in
// the grid area and the unplaced strip hidden, so the panel never keeps half of an old build.
void TimelinePanel::rebuild() {
    forgetCards();
    if (!m_timeline || !m_manuscriptId) {
        showEmpty(QStringLiteral("No manuscript open."));
        return;
    }
    QList<TimelineLeafRow> rows;
    try {
        rows = m_timeline->getAllForManuscript(*m_manuscriptId);
    } catch (const std::exception &error) {
        showEmpty(QStringLiteral("Could not read the timeline:\n") + errorText(error));
        return;
    }
    if (rows.isEmpty()) {
        showEmpty(QStringLiteral("No content found."));
        return;
    }
    QList<TimelineLeafRow> placed;
    QList<TimelineLeafRow> unplaced;
    int index = 0;
    for (const TimelineLeafRow &row : rows) {
        if (!eligible(row))
            continue;
        // Numbers the eligible leaves in the order the service returns them. moveCardInPlace()
        // uses these numbers to put a card where a full build would have put it.
        m_readingIndex.insert(row.node, index++);
        (row.effectiveOrdinal ? placed : unplaced).append(row);
    }
    // There were rows, but the filter above removed every one.
    if (index == 0) {
        showEmpty(QStringLiteral("No timeline-eligible content found."));
        return;
    }
    // From here on there is a timeline to show, so emptyStateText() must return an empty string
    // again.
    m_emptyLabel = nullptr;
    buildGrid(placed);
    buildUnplaced(unplaced);
    // The counts come from the card maps, so this has to follow both builds.
    updateCountLabel();
    m_unplacedHeader->show();
    m_unplacedArea->show();
}

void TimelinePanel::updateCountLabel() {
    m_countLabel->setText(QStringLiteral("%1 placed \u00b7 %2 unplaced").arg(m_placed.size()).arg(m_unplaced.size()));
}

// Creates a card as a child of its zone and registers it under its node. A click on any card asks
// for navigation; one on an unplaced card then also emits unplacedSelected, as connected slots run
// in connection order.
TimelineNodeCard *TimelinePanel::makeCard(const TimelineLeafRow &row, QSize size, QWidget *parent, bool unplaced) {
    auto *card = new TimelineNodeCard(row, size, parent);
    const NodeRef &key = row.node;
    connect(card, &TimelineNodeCard::clicked, this, &TimelinePanel::navigateRequested);
    if (unplaced) {
        connect(card, &TimelineNodeCard::clicked, this, &TimelinePanel::unplacedSelected);
        m_unplaced.insert(key, card);
    } else {
        m_placed.insert(key, card);
    }
    return card;
}

// Makes the hidden frame that shows where a dragged card would land. It belongs to the container
// but to no layout, so showPreview() can place it freely.
void TimelinePanel::createPreview(QWidget *container) {
    auto *preview = new QFrame(container);
    preview->setObjectName(QStringLiteral("timelineDropPreview"));
    // The frame lies over the zones during a drag, so pointer lookups have to pass through it to
    // the zone beneath.
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    preview->setStyleSheet(QStringLiteral("QFrame#timelineDropPreview { background: rgba(106,159,255,0.18); "
                                          "border: 2px dashed #6b9fff; border-radius: 4px; }"));
    auto *box = new QVBoxLayout(preview);
    box->setContentsMargins(4, 4, 4, 4);
    auto *label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none; font-weight: bold;")
                             .arg(TimelinePalette::current().ghostText.name()));
    box->addWidget(label);
    preview->hide();
    m_preview = preview;
    m_previewLabel = label;
}

// Wires a zone of the grid or the starter. The target is captured by value, so the drop handler
// does not depend on the zone for it.
TimelineDropZone *TimelinePanel::addGridZone(const TimelineDropTarget &target, QWidget *parent) {
    auto *zone = new TimelineDropZone(target, parent);
    connect(zone, &TimelineDropZone::dropped, this, [this, target](const NodeRef &node) { onDrop(target, node); });
    connect(zone, &TimelineDropZone::dragEntered, this, [this, zone] { showPreview(zone); });
    connect(zone, &TimelineDropZone::dragLeft, this, &TimelinePanel::hidePreview);
    return zone;
}

// Derives the columns from the distinct ordinals and the rows from the distinct threads, then
// creates labels, strips, cells and cards. layoutGrid() gives them their positions. Ordinals 20,
// 10 and 20 make two columns, 10 and 20, with three strips around them.
void TimelinePanel::buildGrid(const QList<TimelineLeafRow> &placed) {
    if (placed.isEmpty()) {
        buildStarterTarget();
        return;
    }
    const TimelinePalette &colours = TimelinePalette::current();
    const QSize size = cardSize();

    QList<qint64> columns;
    bool hasMain = false;
    QStringList named;
    for (const TimelineLeafRow &row : placed) {
        // rebuild() puts only rows with an effective ordinal into this list, so there is a value
        // to read.
        columns << *row.effectiveOrdinal;
        const QString thread = displayThread(row.thread);
        if (thread == MAIN_TIMELINE)
            hasMain = true;
        else
            named << thread;
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    // Compares by code unit, so "Zed" sorts before "anna". The sort also has to precede
    // std::unique, which removes only neighbouring duplicates.
    std::sort(named.begin(), named.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    named.erase(std::unique(named.begin(), named.end()), named.end());
    m_columns = columns;
    // The main row comes first, and only when some placed leaf uses it.
    m_threads = hasMain ? QStringList{MAIN_TIMELINE} + named : named;

    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("timelineGridContainer"));
    setBackground(container, colours.containerBg);
    m_gridContainer = container;

    for (const QString &thread : std::as_const(m_threads)) {
        auto *label = new QLabel(thread, container);
        label->setObjectName(QStringLiteral("timelineThreadLabel"));
        // A thread name that contains markup is shown literally.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setWordWrap(true);
        label->setContentsMargins(4, 4, 6, 4);
        label->setFont(sizedFont(this, 8, false, true));
        setBackground(label, colours.threadBg);
        m_threadLabels << label;
    }
    // A strip is the gap beside a column, cut into one segment per thread, so a single drop
    // settles both ordinal and thread. An outer strip has null on its open side.
    auto addStrip = [&](std::optional<qint64> left, std::optional<qint64> right) {
        QList<TimelineDropZone *> segments;
        for (const QString &thread : std::as_const(m_threads))
            segments << addGridZone({TimelineDropTarget::Kind::Strip, std::nullopt, left, right, thread}, container);
        m_strips << segments;
    };
    const QFont headerFont = sizedFont(this, 9, true);
    for (qsizetype column = 0; column < m_columns.size(); ++column) {
        const qint64 ordinal = m_columns.at(column);
        // Strip i stands to the left of column i, and the last one is added after the loop.
        // layoutGrid() and dropZones() index the strips by this rule.
        addStrip(column == 0 ? std::nullopt : std::optional<qint64>(m_columns.at(column - 1)), ordinal);
        auto *header = new QLabel(QString::number(ordinal), container);
        header->setAlignment(Qt::AlignCenter);
        header->setFont(headerFont);
        setBackground(header, colours.ordinalBg);
        setForeground(header, colours.ordinalFg);
        m_headers << header;
        for (const QString &thread : std::as_const(m_threads))
            m_cells.insert({ordinal, thread},
                           addGridZone({TimelineDropTarget::Kind::Cell, ordinal, std::nullopt, std::nullopt, thread},
                                       container));
    }
    addStrip(m_columns.last(), std::nullopt);

    // Every row finds its cell, since columns and threads came from the same rows. Cards sharing a
    // cell keep the order of the rows, which is the reading order.
    for (const TimelineLeafRow &row : placed) {
        const CellKey cell{*row.effectiveOrdinal, displayThread(row.thread)};
        TimelineNodeCard *card = makeCard(row, size, m_cells.value(cell), false);
        m_cellCards[cell] << card;
        m_cardCell.insert(row.node, cell);
    }
    createPreview(container);
    // Runs before the scroll area takes the container, so its minimum size is already known there.
    layoutGrid();
    replaceWidget(m_gridArea, container);
}

// Computes all positions by hand from the current columns, threads and cell contents. It can run
// again on a standing grid, which is how moveCardInPlace() adapts row heights without new widgets.
void TimelinePanel::layoutGrid() {
    if (!m_gridContainer)
        return;
    const QSize size = cardSize();
    QList<int> rowHeights;
    for (const QString &thread : std::as_const(m_threads)) {
        // An empty row of cells still gets the height of one card, so it stays a usable drop
        // target.
        qsizetype most = 1;
        for (const qint64 ordinal : std::as_const(m_columns))
            most = std::max(most, m_cellCards.value({ordinal, thread}).size());
        // The fullest cell sets the height. With cards of 180, one card needs 180 and three need 3
        // * 188 - 8 = 556.
        rowHeights << int(most) * (size.height() + ROW_GAP) - ROW_GAP;
    }
    // The rows start at 8 + 26 + 3 = 37; after a first row of 180 the second starts at 225.
    const int top = GRID_MARGIN + HDR_H + HDR_GAP;
    QList<int> rowTops;
    int y = top;
    for (const int height : std::as_const(rowHeights)) {
        rowTops << y;
        y += height + ROW_GAP;
    }
    const int height = y + GRID_MARGIN;

    for (qsizetype row = 0; row < m_threadLabels.size(); ++row)
        m_threadLabels.at(row)->setGeometry(GRID_MARGIN, rowTops.at(row), THREAD_LABEL_W, rowHeights.at(row));
    // The first strip starts at 8 + 110 + 4 = 122. At zoom 1.0 the first column then starts at 134
    // and the next strip at 314.
    int x = GRID_MARGIN + THREAD_LABEL_W + 4;
    auto placeStrip = [&](const QList<TimelineDropZone *> &segments) {
        for (qsizetype row = 0; row < segments.size(); ++row)
            segments.at(row)->setGeometry(x, rowTops.at(row), COL_GAP, rowHeights.at(row));
        x += COL_GAP;
    };
    for (qsizetype column = 0; column < m_columns.size(); ++column) {
        placeStrip(m_strips.at(column));
        m_headers.at(column)->setGeometry(x, GRID_MARGIN, size.width(), HDR_H);
        for (qsizetype row = 0; row < m_threads.size(); ++row) {
            const CellKey key{m_columns.at(column), m_threads.at(row)};
            TimelineDropZone *cell = m_cells.value(key);
            cell->setGeometry(x, rowTops.at(row), size.width(), rowHeights.at(row));
            const QList<TimelineNodeCard *> cards = m_cellCards.value(key);
            // Positions are relative to the cell, the card's parent, so the second card sits at y
            // 188 at zoom 1.0.
            for (qsizetype i = 0; i < cards.size(); ++i)
                cards.at(i)->move(0, int(i) * (size.height() + ROW_GAP));
        }
        x += size.width();
    }
    // Closes the grid with the strip after the last column; buildGrid() makes one even for a
    // single column.
    placeStrip(m_strips.last());
    // A minimum rather than a fixed size lets the container still fill a larger viewport.
    m_gridContainer->setMinimumSize(x + GRID_MARGIN, height);
}

// Offers a single target while no leaf is placed. It is an ordinary cell for ordinal 10 on the
// main thread, so onDrop() needs no special case, and 10 is also what computeInsertionOrdinal()
// gives without neighbours.
void TimelinePanel::buildStarterTarget() {
    const TimelinePalette &colours = TimelinePalette::current();
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("timelineGridContainer"));
    setBackground(container, colours.containerBg);
    auto *box = new QVBoxLayout(container);
    box->setContentsMargins(24, 24, 24, 24);
    box->setSpacing(10);
    auto *caption = new QLabel(
        QStringLiteral("No placed nodes yet. Drag a card here \u2014 or use the Story Time tab \u2014 to place it."));
    caption->setObjectName(QStringLiteral("timelineStarterCaption"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    caption->setFont(sizedFont(this, 10));
    setForeground(caption, colours.emptyFg);
    box->addWidget(caption);
    TimelineDropZone *zone =
        addGridZone({TimelineDropTarget::Kind::Cell, 10, std::nullopt, std::nullopt, MAIN_TIMELINE}, container);
    zone->setObjectName(QStringLiteral("timelineStarterTarget"));
    // Keeps the base size at every zoom.
    zone->setFixedSize(BASE_CARD, BASE_CARD);
    zone->setDashedFrame(true);
    auto *zoneBox = new QVBoxLayout(zone);
    auto *hint = new QLabel(QStringLiteral("Drop here\n\u2192 ordinal 10"));
    hint->setAlignment(Qt::AlignCenter);
    setForeground(hint, colours.emptyFg);
    zoneBox->addWidget(hint);
    box->addWidget(zone, 0, Qt::AlignHCenter);
    box->addStretch(1);
    m_otherZones << zone;
    createPreview(container);
    replaceWidget(m_gridArea, container);
    // The starter is no grid: it has no columns or cells to lay out.
    m_gridContainer = nullptr;
}

// Fills the lower strip. The zone is itself the widget the area scrolls, so the space around the
// cards takes drops as well.
void TimelinePanel::buildUnplaced(const QList<TimelineLeafRow> &unplaced) {
    const TimelinePalette &colours = TimelinePalette::current();
    auto *zone = new TimelineDropZone({TimelineDropTarget::Kind::Unplace, {}, {}, {}, {}});
    zone->setObjectName(QStringLiteral("timelineUnplaceTarget"));
    zone->setBaseColour(colours.stripBg);
    zone->setHoverColour(colours.cardHoverBg);
    // Connected directly instead of through addGridZone(), which would also wire the preview;
    // unplacing has no ordinal to announce.
    connect(zone, &TimelineDropZone::dropped, this, [this](const NodeRef &node) {
        onDrop({TimelineDropTarget::Kind::Unplace, {}, {}, {}, {}}, node);
    });
    m_otherZones << zone;
    auto *box = new QHBoxLayout(zone);
    box->setContentsMargins(8, 4, 8, 4);
    box->setSpacing(COL_GAP);
    if (unplaced.isEmpty()) {
        auto *hint = new QLabel(QStringLiteral("Drag a card here to make it unplaced"));
        hint->setFont(sizedFont(this, font().pointSize(), false, true));
        setForeground(hint, colours.emptyFg);
        box->addWidget(hint);
        m_unplacedArea->setFixedHeight(40);
    } else {
        // These cards keep the base size whatever the zoom, which is why the area's height can be
        // a constant.
        for (const TimelineLeafRow &row : unplaced)
            box->addWidget(makeCard(row, QSize(BASE_CARD, BASE_CARD), zone, true));
        m_unplacedArea->setFixedHeight(BASE_CARD + 16);
    }
    box->addStretch(1);
    m_unplacedTitle->setText(QStringLiteral("<b>Unplaced Content</b>&nbsp;&nbsp;(%1)").arg(unplaced.size()));
    replaceWidget(m_unplacedArea, zone);
}

// Selects the node's card and brings it into view. At most one card is selected at a time; a node
// without a card leaves none selected.
void TimelinePanel::scrollToNode(const NodeRef &node) {
    if (m_selected)
        m_selected->setSelected(false);
    m_selected = nullptr;
    const NodeRef &key = node;
    if (TimelineNodeCard *card = m_placed.value(key)) {
        m_selected = card;
        card->setSelected(true);
        m_gridArea->ensureWidgetVisible(card, 20, 20);
    } else if (TimelineNodeCard *unplacedCard = m_unplaced.value(key)) {
        m_selected = unplacedCard;
        unplacedCard->setSelected(true);
        m_unplacedArea->ensureWidgetVisible(unplacedCard, 20, 20);
    }
}

// Brings one card up to date after its record changed, by the cheapest way that works: a repaint
// in place, a move within the grid, or a full rebuild.
void TimelinePanel::updateNode(const NodeRef &node) {
    if (!m_timeline || !m_manuscriptId)
        return;
    const NodeRef &key = node;
    TimelineNodeCard *card = m_placed.value(key, m_unplaced.value(key));
    if (!card) {
        // A leaf the timeline does not show (or an empty state) stays as it is
        // unless it now has a place.
        rebuild();
        return;
    }
    TimelineRecord record;
    try {
        record = m_timeline->get(node);
    } catch (const std::exception &error) {
        // The card keeps showing its previous values when the read fails.
        emit statusMessage(QStringLiteral("Could not read the story time: ") + errorText(error));
        return;
    }
    const TimelineLeafRow &shown = card->row();
    // Same column and same row, so a repaint is enough.
    if (record.ordinal == shown.effectiveOrdinal && displayThread(record.thread) == displayThread(shown.thread)) {
        // Starts from the card's own row, so what the record does not supply here, such as the
        // titles, is kept.
        TimelineLeafRow row = shown;
        row.storyDate = record.storyDate;
        row.storyTime = record.storyTime;
        row.thread = record.thread;
        row.notes = record.notes;
        card->setRow(row);
        return;
    }
    // A card from the unplaced strip ends in a rebuild here, since moveCardInPlace() looks only
    // among the placed ones.
    if (!moveCardInPlace(node, record))
        rebuild();
}

// Moves a placed card to another existing cell and refreshes its fields. Every false return comes
// before the first change, so the caller can rebuild from a consistent state.
bool TimelinePanel::moveCardInPlace(const NodeRef &node, const TimelineRecord &record) {
    const NodeRef &key = node;
    TimelineNodeCard *card = m_placed.value(key);
    // A record without an ordinal belongs in the unplaced strip, which this method does not
    // handle.
    if (!card || !record.ordinal || !m_gridContainer || !m_cardCell.contains(key))
        return false;
    const CellKey from = m_cardCell.value(key);
    const CellKey to{*record.ordinal, displayThread(record.thread)};
    TimelineDropZone *target = m_cells.value(to);
    // No such cell means the move needs a new column or a new row.
    if (!target)
        return false;
    if (from != to) {
        // The card's column and row must keep another card, or they would vanish.
        const auto others = [&](auto matches) {
            for (auto it = m_cellCards.cbegin(); it != m_cellCards.cend(); ++it)
                if (matches(it.key()))
                    for (TimelineNodeCard *other : it.value())
                        if (other != card)
                            return true;
            return false;
        };
        // Taking the only card out of column 20 would leave an empty column that a full build
        // would not have, so the move is refused. The same holds for a thread's row.
        if (!others([&](const CellKey &cell) { return cell.first == from.first; }) ||
            !others([&](const CellKey &cell) { return cell.second == from.second; }))
            return false;
        m_cellCards[from].removeOne(card);
        QList<TimelineNodeCard *> &cards = m_cellCards[to];
        const int index = m_readingIndex.value(key);
        // Inserts before the first card that comes later in reading order: index 5 goes between 2
        // and 7. With no later card it goes to the end.
        const auto place = std::find_if(cards.begin(), cards.end(), [&](TimelineNodeCard *other) {
            return m_readingIndex.value(other->node()) > index;
        });
        cards.insert(place, card);
        m_cardCell.insert(key, to);
        card->setParent(target);
        // setParent() hides a widget, so it must be shown again.
        card->show();
    }
    TimelineLeafRow row = card->row();
    row.ordinal = record.ordinal;
    row.effectiveOrdinal = record.ordinal;
    row.storyDate = record.storyDate;
    row.storyTime = record.storyTime;
    row.thread = record.thread;
    row.notes = record.notes;
    card->setRow(row);
    // The fullest cell of a row may have changed, and with it the height of that row and the
    // position of those below.
    layoutGrid();
    return true;
}

// Writes a drop to the service and leaves the cards alone; afterDrop() schedules that part. The
// early returns write nothing and emit no placementChanged.
void TimelinePanel::onDrop(const TimelineDropTarget &target, const NodeRef &node) {
    if (!m_timeline || !m_manuscriptId)
        return;
    QString message;
    try {
        switch (target.kind) {
        case TimelineDropTarget::Kind::Cell: {
            const TimelineRecord before = m_timeline->get(node);
            // An empty stored thread counts as null, so dropping such a leaf on the main row is
            // not reported as a change of thread.
            const std::optional<QString> was =
                before.thread && !before.thread->isEmpty() ? before.thread : std::nullopt;
            const std::optional<QString> now =
                target.thread == MAIN_TIMELINE ? std::nullopt : std::optional<QString>(target.thread);
            m_timeline->setPlacement(node, target.ordinal, now);
            message = QStringLiteral("Moved to ordinal %1").arg(*target.ordinal);
            if (was != now)
                message += QStringLiteral(" \u2014 thread '%1' (was '%2')")
                               .arg(now.value_or(MAIN_TIMELINE), was.value_or(MAIN_TIMELINE));
            break;
        }
        case TimelineDropTarget::Kind::Strip: {
            // The preview uses the same function with the same neighbours, so the ordinal shown
            // during the drag is the one stored.
            const std::optional<qint64> ordinal = computeInsertionOrdinal(target.left, target.right);
            if (!ordinal) {
                emit statusMessage(NO_ROOM);
                return;
            }
            const std::optional<QString> now =
                target.thread == MAIN_TIMELINE ? std::nullopt : std::optional<QString>(target.thread);
            m_timeline->setPlacement(node, ordinal, now);
            message = QStringLiteral("Inserted at ordinal %1").arg(*ordinal);
            break;
        }
        case TimelineDropTarget::Kind::Unplace: {
            // The leaf has no ordinal of its own, so there is nothing to remove or report.
            if (!m_timeline->get(node).ordinal)
                return;
            m_timeline->setOrdinal(node, std::nullopt);
            message = QStringLiteral("Moved to Unplaced Nodes");
            break;
        }
        }
    } catch (const std::exception &error) {
        // Each write is one statement, so nothing was stored; the cards stay as
        // they were.
        emit statusMessage(QStringLiteral("Could not move the card: ") + errorText(error));
        return;
    }
    afterDrop(message, node);
}

// Listeners hear of the new placement at once, while the cards wait for a later event loop turn,
// because the drop may still be running inside one of these widgets.
void TimelinePanel::afterDrop(const QString &message, const NodeRef &node) {
    emit statusMessage(message);
    emit placementChanged(node);
    QTimer::singleShot(0, this, [this, node] { settleAfterDrop(node); });
}

// Updates the view once the drag is over. The drag's nested loop also runs timers, so this can be
// called too early; it then posts itself again until the flag clears.
void TimelinePanel::settleAfterDrop(const NodeRef &node) {
    if (TimelineNodeCard::dragInProgress()) {
        // The drag's own loop still holds the card that started it.
        QTimer::singleShot(0, this, [this, node] { settleAfterDrop(node); });
        return;
    }
    bool moved = false;
    // The manuscript may have been closed since the drop, so this is checked again.
    if (m_timeline && m_manuscriptId) {
        try {
            moved = moveCardInPlace(node, m_timeline->get(node));
        } catch (const std::exception &error) {
            ignoreError(error, "the full build below reads again and reports its own error");
            moved = false; // the full build below reads again and reports
        }
    }
    if (!moved)
        rebuild();
    // Has to come last, as a rebuild replaces the cards and clears the selection.
    scrollToNode(node);
}

// Shows the preview with the ordinal a drop on this zone would give: over the cell itself, or
// centred on a strip.
void TimelinePanel::showPreview(TimelineDropZone *zone) {
    if (!m_preview || !zone)
        return;
    QWidget *container = m_preview->parentWidget();
    // The preview is a child of the container, so the zone's corner is converted to the
    // container's coordinates.
    const QPoint corner = zone->mapTo(container, QPoint(0, 0));
    const QSize size = cardSize();
    const TimelineDropTarget &target = zone->target();
    int x = corner.x();
    const int y = corner.y();
    if (target.kind == TimelineDropTarget::Kind::Cell) {
        m_previewLabel->setText(QStringLiteral("\u2192 ordinal %1").arg(*target.ordinal));
    } else if (target.kind == TimelineDropTarget::Kind::Strip) {
        const std::optional<qint64> ordinal = computeInsertionOrdinal(target.left, target.right);
        // With no room between the neighbours, a preview left from another zone must not stay
        // visible.
        if (!ordinal) {
            hidePreview();
            return;
        }
        // A strip is much narrower than a card: at zoom 1.0 the shift is 6 - 90 = -84, so a strip
        // at 122 puts the preview at 38.
        x = corner.x() + zone->width() / 2 - size.width() / 2;
        m_previewLabel->setText(QStringLiteral("\u2192 ordinal %1").arg(*ordinal));
    } else {
        return;
    }
    // At zoom 2.0 the first strip would give 122 + 6 - 180 = -52, so the left edge is held at 0.
    m_preview->setGeometry(std::max(0, x), std::max(0, y), size.width(), size.height());
    m_preview->show();
    m_preview->raise();
}

void TimelinePanel::hidePreview() {
    if (m_preview)
        m_preview->hide();
}

// Limits the zoom and rounds it to hundredths, so the label and the cards agree: 1.337 becomes
// 1.34 and shows as 134%.
void TimelinePanel::setZoom(double zoom) {
    const double clamped = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
    m_zoom = std::round(clamped * 100.0) / 100.0;
    m_zoomLabel->setText(QStringLiteral("%1%").arg(std::lround(m_zoom * 100)));
    m_zoomOutButton->setEnabled(m_zoom > MIN_ZOOM);
    m_zoomInButton->setEnabled(m_zoom < MAX_ZOOM);
    // A card's size is fixed when it is built, so a new zoom needs new cards.
    rebuild();
}

// At the upper limit this returns without the cost of a rebuild; zoomOut() does the same at the
// lower one.
void TimelinePanel::zoomIn() {
    if (m_zoom < MAX_ZOOM)
        setZoom(m_zoom + ZOOM_STEP);
}

void TimelinePanel::zoomOut() {
    if (m_zoom > MIN_ZOOM)
        setZoom(m_zoom - ZOOM_STEP);
}

// Lets the service renumber the ordinals, then reads everything again and reports the result.
void TimelinePanel::renumber() {
    if (!m_timeline || !m_manuscriptId)
        return;
    QMap<qint64, qint64> mapping;
    try {
        mapping = m_timeline->autoRenumber(*m_manuscriptId);
    } catch (const std::exception &error) {
        // The service rolled its transaction back; the ordinals are as they were.
        emit statusMessage(QStringLiteral("Could not renumber the timeline: ") + errorText(error));
        return;
    }
    // Counts the pairs whose two ordinals differ, not leaves: 10 to 10, 15 to 20 and 20 to 30 make
    // two changed positions.
    int changed = 0;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        if (it.key() != it.value())
            ++changed;
    // Comes before the signals, so listeners already find the new cards. The renumbered signal
    // follows even when no ordinal changed.
    rebuild();
    if (changed > 0)
        emit statusMessage(QStringLiteral("Renumbered timeline ordinals to 10-spaced values (%1 position%2 changed)")
                               .arg(changed)
                               .arg(changed == 1 ? QString() : QStringLiteral("s")));
    else
        emit statusMessage(QStringLiteral("Timeline ordinals are already tidy"));
    emit renumbered();
}

} // namespace larkspan
