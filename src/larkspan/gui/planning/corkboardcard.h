#pragma once

#include "gui/planning/corkboardmetrics.h"

#include <QFont>
#include <QFrame>
#include <QPoint>
#include <QString>
#include <optional>

class QDrag;
class QMenu;

namespace larkspan {

// One index card of the corkboard: colour strip, title, excerpt, word count
// and status. It shows what the view hands it and reports the author's
// actions; it reads and writes nothing itself. Its menu and its drag are
// each built by one call and run by another, so tests drive them without a
// modal loop.
class CorkboardCard : public QFrame {
    Q_OBJECT
public:
    enum class Kind { NORMAL, PARENT, SPECIAL };

    struct Options {
        QString nodeId;
        QString title;
        // As stored (rich text for descriptions written in the side panel).
        QString description;
        qsizetype wordCount = 0;
        QString status;
        QString colour;
        bool draggable = true;
        bool hasContextMenu = true;
        bool doubleClickEnabled = true;
        bool isParent = false;
        bool isSpecial = false;
        bool canAddChild = false;
        bool canAddSibling = false;
        bool canDelete = false;
        // "manuscript", "chapter", "scene" or "section".
        QString nodeType;
        int wordTarget = 0;
        double scale = 1.0;
    };

    explicit CorkboardCard(const Options &options, QWidget *parent = nullptr);

    const QString &nodeId() const { return m.nodeId; }
    const QString &synopsisRaw() const { return m.description; }
    qsizetype wordCount() const { return m.wordCount; }
    const QString &statusKey() const { return m.status; }
    const QString &colorKey() const { return m.colour; }
    bool isDraggable() const { return m.draggable; }
    Kind kind() const;
    bool isSelected() const { return m_selected; }

    void setStatus(const QString &key);
    void setColorKey(const QString &key);
    // A description written from the detail panel: the excerpt follows it.
    void setDescription(const QString &description);
    void setSelected(bool selected);

    // The menu a right click opens, filled into `menu`; false when the card has none.
    bool buildContextMenu(QMenu &menu);
    // The drag a move past the start distance starts: the card's id in the
    // card format, a two-thirds grab of the card, hot spot top left.
    QDrag *buildDrag();

    // What the card shows, for tests and the detail panel.
    QString titleText() const;
    QString excerptText() const;
    QString countText() const;
    QString statusText() const;
    bool stripShown() const;
    QSize sizeHint() const override;

    static QString statusLabel(const QString &key);
    // "#E57373" for "red"; empty for "none" and any other key.
    static QString colourOf(const QString &key);
    // The colour submenu's (key, label) pairs in menu order.
    static const QList<std::pair<QString, QString>> &colourNames();
    // The style sheet the board sets once over all its cards.
    static QString boardStyleSheet(bool dark);

signals:
    void selected(const QString &nodeId);
    void activated(const QString &nodeId);
    void statusChanged(const QString &nodeId, const QString &status);
    void colorChanged(const QString &nodeId, const QString &colour);
    void addChildRequested(const QString &nodeId);
    void addSiblingRequested(const QString &nodeId);
    void deleteRequested(const QString &nodeId);
    void wordTargetRequested(const QString &nodeId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyStyle();
    int preferredHeight() const;
    // Runs the drag; the card may be gone when it returns.
    void runDrag();

    Options m;
    CorkboardMetrics m_metrics;
    bool m_dark = false;
    bool m_selected = false;
    bool m_polished = false;
    std::optional<QPoint> m_pressPos;
    QString m_titleText;
    QString m_excerptText;
    QString m_countText;
    QString m_statusText;
    QFont m_titleFont;
    QFont m_excerptFont;
    QFont m_metaFont;
    QFont m_statusFont;
    int m_titleHeight = 0;
    int m_excerptHeight = 0;
    int m_metaHeight = 0;
};

} // namespace larkspan
