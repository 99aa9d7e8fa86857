#pragma once

#include "services/structure/annotationservice.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace larkspan {

class UserPrompts;

// The notes on the node being edited, as a column of cards: add, resolve or
// reopen, delete, and jump from a span note to its text. The window hands it
// the annotation service of each manuscript it opens.
class AnnotationsPanel : public QWidget {
    Q_OBJECT
public:
    AnnotationsPanel(AnnotationService *service, UserPrompts &prompts, QWidget *parent = nullptr);

    void setService(AnnotationService *service);
    void loadNode(const NodeRef &node);
    void clear();
    void setSpanHighlightEnabled(bool enabled);
    void scrollToAnnotation(const QString &annotationId);
    void reload();
    // Starts adding a node-scoped note ("+" and "Add annotation…").
    void addNote();
    void setShowResolved(bool show);

    // Display order: anchored notes by start (ties keep newest first), the
    // others slotted in before the first entry made later than they were.
    static QList<AnnotationRecord> displayOrder(const QList<AnnotationRecord> &newestFirst);
    // "5 Mar 2026 14:07" in UTC; the stored text when it cannot be read.
    static QString metaTime(const QString &createdAt);
    // The quote as a card shows it: trimmed, cut to 199 characters and "…" past 200.
    static QString shownQuote(const QString &quote);

    // What is shown, for the window's tests.
    const QList<AnnotationRecord> &shown() const { return m_shown; }
    QFrame *cardFor(const QString &annotationId) const { return m_cards.value(annotationId); }
    QString countText() const;
    QString emptyText() const;
    QToolButton *highlightSwatch() const { return m_swatch; }
    QCheckBox *showResolvedBox() const { return m_showResolved; }
    // The context menu the panel offers, built fresh; the caller owns it.
    QMenu *buildContextMenu();
    // How long a flashed card keeps its flash colour.
    void setFlashMs(int milliseconds) { m_flashMs = milliseconds; }

signals:
    void annotationsChanged();
    void jumpToSource(const larkspan::AnnotationRecord &record);
    void addSpanAnnotationRequested();
    void spanHighlightToggled(bool enabled);

private:
    void redraw();
    QFrame *makeCard(const AnnotationRecord &record);
    void setResolved(const QString &annotationId, bool resolved);
    void deleteNote(const QString &annotationId);
    void styleSwatch();
    void openContextMenu(QWidget *source, const QPoint &pos);

    AnnotationService *m_service = nullptr;
    UserPrompts &m_prompts;
    std::optional<NodeRef> m_node;
    bool m_showResolvedFlag = false;
    QList<AnnotationRecord> m_shown;
    QString m_readError;
    QHash<QString, QFrame *> m_cards;
    int m_flashMs = 600;

    QLabel *m_countLabel = nullptr;
    QToolButton *m_swatch = nullptr;
    QCheckBox *m_showResolved = nullptr;
    QToolButton *m_addButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnBox = nullptr;
    QPointer<QLabel> m_emptyLabel;
};

} // namespace larkspan
