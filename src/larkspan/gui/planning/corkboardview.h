#pragma once

#include "services/planning/corkboardservice.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSplitter;
class QToolButton;

namespace larkspan {

class BreadcrumbBar;
class CorkboardCard;
class CorkboardCardContainer;
class CorkboardDetailPanel;
class CorkboardScrollArea;
class NodeStatusService;
class UserPrompts;

// The second main view: one level of the tree as index cards in a wrapping
// grid, a breadcrumb and zoom strip above, the selected card enlarged
// below. It writes descriptions, statuses, colour labels and word targets
// itself (through the open book's CorkboardService and, for statuses, its
// NodeStatusService, which tells the outline); every structural change and every
// navigation goes to the window as a signal. A failed read or write is told
// to the author and the card shows what the file holds; nothing escapes an
// event handler.
class CorkboardView : public QWidget {
    Q_OBJECT
public:
    using Level = CorkboardService::Level;

    explicit CorkboardView(UserPrompts &prompts, QWidget *parent = nullptr);
    ~CorkboardView() override;

    // The open book's services; none while no book is open (a load or a
    // write then tells the author so).
    void setServices(CorkboardService *service, NodeStatusService *statuses) {
        m_service = service;
        m_statuses = statuses;
    }
    bool hasService() const { return m_service != nullptr; }
    // Writes the description being typed on the selected card (it is
    // otherwise written when its editor loses focus); the book is about to go.
    void flushDescription();

    void loadChapters();
    void loadScenes(const QString &chapterId);
    void loadSections(const QString &sceneId);
    void loadSingleChapter(const QString &chapterId);
    void loadSingleScene(const QString &sceneId);
    void loadSingleSection(const QString &sectionId);
    void showEmpty(const QString &message);
    void setPendingSelection(const QString &nodeId) { m_pendingSelection = nodeId; }
    // Reloads the level shown (a lone chapter stays as it is).
    void rebuildCurrentView(const std::optional<QString> &pendingId = std::nullopt);
    // After a sibling was added: the list holding both, the new one selected.
    void rebuildForSiblingOf(const NodeRef &node, const QString &newSiblingId);
    // A stored level: no signal, no rebuild.
    void setZoom(double level);
    // The count each card shows, so the corkboard and the status bar give
    // one book one count; without it the cards keep the board's own count.
    using WordCounter = std::function<qsizetype(const NodeRef &)>;
    void setWordCounter(WordCounter counter) { m_wordCounter = std::move(counter); }

    double zoomLevel() const { return m_zoom; }
    Level level() const { return m_board.level; }
    const QString &currentId() const { return m_board.currentId; }
    const std::optional<QString> &selectedNodeId() const { return m_selected; }
    const std::optional<QString> &pendingSelection() const { return m_pendingSelection; }
    CorkboardCard *cardFor(const QString &nodeId) const;
    QList<CorkboardCard *> cards() const;
    CorkboardCardContainer *container() const { return m_container; }
    CorkboardDetailPanel *detailPanel() const { return m_detail; }
    BreadcrumbBar *breadcrumbBar() const { return m_breadcrumb; }
    QString placeholderText() const;
    bool placeholderShown() const;

public slots:
    void zoomIn();
    void zoomOut();
    void selectCard(const QString &nodeId);

signals:
    void cardClicked(const larkspan::NodeRef &node);
    void reorderRequested(const larkspan::NodeRef &node, const QString &parentId, int position);
    void zoomChanged(double level);
    void addChildRequested(const larkspan::NodeRef &parent);
    void addSiblingRequested(const larkspan::NodeRef &node);
    void deleteRequested(const larkspan::NodeRef &node, const QString &label, bool isSpecial);
    void repositionRequested(const larkspan::NodeRef &node, int direction);
    // A status was stored (the outline's row follows through the status service).
    void nodeStatusChanged(const larkspan::NodeRef &node, const QString &status);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Runs a loader, showing what went wrong instead of letting it escape.
    void load(const CorkboardService::Board &asked, const std::function<CorkboardService::Board()> &read,
              const QString &manuscriptId = {});
    void resetBoard();
    void showBoard();
    void buildCards();
    void rebuildBreadcrumb();
    void onCrumb(const QString &id);
    void onDrop(const QString &nodeId, int position);
    void onStatusChosen(const QString &nodeId, const QString &status);
    void onColourChosen(const QString &nodeId, const QString &colour);
    void onWordTarget(const QString &nodeId);
    // Writes the panel's text back when it was edited; false when the write failed.
    bool writeBackDescription(const QString &nodeId);
    void applyZoomControls();
    void rebuildCards(std::optional<QString> select);
    void showPlaceholder(const QString &text);
    void reportFailure(const QString &what, const std::exception &error);
    CorkboardService::Card *cardData(const QString &nodeId);
    // The services; raise InvalidState while no book is open.
    CorkboardService &service() const;
    NodeStatusService &statuses() const;

    CorkboardService *m_service = nullptr;
    NodeStatusService *m_statuses = nullptr;
    UserPrompts &m_prompts;
    CorkboardService::Board m_board;
    std::optional<QString> m_manuscriptId;
    std::optional<QString> m_selected;
    std::optional<QString> m_pendingSelection;
    double m_zoom = 1.0;
    QList<CorkboardService::Crumb> m_breadcrumbPath;
    QHash<QString, QPointer<CorkboardCard>> m_cardWidgets;

    BreadcrumbBar *m_breadcrumb = nullptr;
    QToolButton *m_zoomOutButton = nullptr;
    QToolButton *m_zoomInButton = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QSplitter *m_splitter = nullptr;
    CorkboardScrollArea *m_scroll = nullptr;
    CorkboardCardContainer *m_container = nullptr;
    CorkboardDetailPanel *m_detail = nullptr;
    WordCounter m_wordCounter;
};

} // namespace larkspan
