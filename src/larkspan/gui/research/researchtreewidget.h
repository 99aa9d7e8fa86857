#pragma once

#include <QTreeWidget>
#include <functional>

namespace larkspan {

// The research tree's rows: one column headed "Research", rows carrying the
// item id as user data. It never rearranges rows itself: a drop is handed to
// the drop-move handler, which moves the item in the store and rebuilds.
class ResearchTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    // Where the pointer was over the row under it when the drop came.
    enum class DropPosition { OnItem, AboveItem, BelowItem, OnViewport };
    // (dragged item id, id of the row under the drop point or empty, position)
    // → whether the move was made.
    using DropMoveHandler = std::function<bool(const QString &, const QString &, DropPosition)>;

    static constexpr int ID_ROLE = Qt::UserRole;

    explicit ResearchTreeWidget(QWidget *parent = nullptr);

    void setDropMoveHandler(DropMoveHandler handler) { m_dropMoveHandler = std::move(handler); }
    // The item id a row carries; empty for none.
    static QString itemIdOf(const QTreeWidgetItem *row);
    // The position a drop at `point` (viewport coordinates) falls on, as the
    // drop indicator draws it.
    DropPosition dropPositionAt(const QPoint &point) const;

protected:
    void dropEvent(QDropEvent *event) override;

private:
    DropMoveHandler m_dropMoveHandler;
};

} // namespace larkspan
