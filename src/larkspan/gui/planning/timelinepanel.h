#pragma once

#include "gui/planning/timelinedropzone.h"
#include "gui/planning/timelinenodecard.h"
#include "services/planning/timelineservice.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPushButton;
class QScrollArea;

namespace larkspan {

class TimelineZoomScrollArea;

// The ordinal for a card put between two columns (none is an open end), or
// nothing when no whole number fits strictly between them.
std::optional<qint64> computeInsertionOrdinal(std::optional<qint64> left, std::optional<qint64> right);

// The story timeline: the book's prose leaves in a grid of ordinals (columns)
// by threads (rows), the unplaced ones in a strip below. Cards are dragged to
// place, move and unplace them; Renumber tidies the ordinals. All reading and
// writing goes through the timeline service; the panel keeps only its
// widgets and the zoom level between builds.
class TimelinePanel : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePanel(QWidget *parent = nullptr);
    ~TimelinePanel() override;

    // The open manuscript's service, or null when none is open.
    void setServices(TimelineService *timeline);
    void load(const QString &manuscriptId);
    void clear();
    void refresh();
    // Selects the node's card, placed or unplaced, and scrolls it into view.
    void scrollToNode(const NodeRef &node);
    // The node's story time changed elsewhere: its card alone is redrawn, or
    // moved to its new cell; the whole grid is built anew only when its
    // columns or rows change.
    void updateNode(const NodeRef &node);

    double zoom() const { return m_zoom; }
    void zoomIn();
    void zoomOut();
    void renumber();

    // What the panel shows now, for the window's tests and benchmarks.
    TimelineNodeCard *placedCard(const NodeRef &node) const;
    TimelineNodeCard *unplacedCard(const NodeRef &node) const;
    TimelineNodeCard *selectedCard() const { return m_selected; }
    int placedCount() const { return int(m_placed.size()); }
    int unplacedCount() const { return int(m_unplaced.size()); }
    // The empty-state message, or empty while cards are shown.
    QString emptyStateText() const;
    QList<qint64> columns() const { return m_columns; }
    QStringList threadRows() const { return m_threads; }
    // Every drop target of the current build, in building order.
    QList<TimelineDropZone *> dropZones() const;
    QFrame *dropPreview() const { return m_preview; }

signals:
    void navigateRequested(const larkspan::NodeRef &node);
    void unplacedSelected(const larkspan::NodeRef &node);
    void placementChanged(const larkspan::NodeRef &node);
    void statusMessage(const QString &text);
    void renumbered();

private:
    using CellKey = std::pair<qint64, QString>;

    void rebuild();
    void forgetCards();
    void showEmpty(const QString &message);
    void buildGrid(const QList<TimelineLeafRow> &placed);
    void buildStarterTarget();
    void buildUnplaced(const QList<TimelineLeafRow> &unplaced);
    void layoutGrid();
    void createPreview(QWidget *container);
    TimelineDropZone *addGridZone(const TimelineDropTarget &target, QWidget *parent);
    TimelineNodeCard *makeCard(const TimelineLeafRow &row, QSize size, QWidget *parent, bool unplaced);
    QSize cardSize() const;
    void setZoom(double zoom);
    void updateCountLabel();

    void onDrop(const TimelineDropTarget &target, const NodeRef &node);
    void afterDrop(const QString &message, const NodeRef &node);
    void settleAfterDrop(const NodeRef &node);
    // Moves a placed card into another existing cell; false when the grid's
    // columns or rows would change, which needs a full build.
    bool moveCardInPlace(const NodeRef &node, const TimelineRecord &record);
    void showPreview(TimelineDropZone *zone);
    void hidePreview();

    TimelineService *m_timeline = nullptr;
    std::optional<QString> m_manuscriptId;
    double m_zoom = 1.0;

    // --- built once
    QPushButton *m_renumberButton = nullptr;
    QLabel *m_countLabel = nullptr;
    QPushButton *m_zoomOutButton = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QPushButton *m_zoomInButton = nullptr;
    TimelineZoomScrollArea *m_gridArea = nullptr;
    QFrame *m_unplacedHeader = nullptr;
    QLabel *m_unplacedTitle = nullptr;
    QScrollArea *m_unplacedArea = nullptr;

    // --- the current build
    QPointer<QLabel> m_emptyLabel;
    QPointer<QWidget> m_gridContainer;
    QPointer<QFrame> m_preview;
    QPointer<QLabel> m_previewLabel;
    QHash<NodeRef, TimelineNodeCard *> m_placed;
    QHash<NodeRef, TimelineNodeCard *> m_unplaced;
    QPointer<TimelineNodeCard> m_selected;
    QList<qint64> m_columns;
    QStringList m_threads;
    QList<QLabel *> m_headers;
    QList<QLabel *> m_threadLabels;
    QHash<CellKey, TimelineDropZone *> m_cells;
    // Cards of each cell in reading order, and each placed card's cell.
    QHash<CellKey, QList<TimelineNodeCard *>> m_cellCards;
    QHash<NodeRef, CellKey> m_cardCell;
    // Each leaf's place in reading order, so a moved card lands in order.
    QHash<NodeRef, int> m_readingIndex;
    // strips[i] is the insertion strip before column i (the last one after all).
    QList<QList<TimelineDropZone *>> m_strips;
    QList<TimelineDropZone *> m_otherZones;
};

} // namespace larkspan
