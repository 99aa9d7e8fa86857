#pragma once

#include "services/entities/entitypresence.h"
#include "services/entities/entityrecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace larkspan {

class DBHandler;
class EntityService;
class NodeSelection;
class OpenManuscript;
class SettingsService;

// What the entity panel reads: the store, the open manuscript and node, the
// editor whose prose it matches, and the window's highlight tables.
struct EntityPanelContext {
    DBHandler &db;
    EntityService &entities;
    SettingsService &settings;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    QTextEdit &contentEdit;
    const QHash<QString, QString> &highlightColours;
    const QHash<QString, bool> &highlightEnabled;
};

// What the editor's resolved view holds while it is shown: the node's stored
// markup and the stretches of the shown text that are chips.
struct ResolvedViewState {
    bool shown = false;
    QString markup;
    QList<std::pair<int, int>> chipSpans;
};

// The entities of the open manuscript, one section per kind, with those the
// current node uses in bold; each row's children preview its merge tokens.
// It keeps no data beyond its widgets and two manuscript settings and reads
// the store anew on every refresh.
class EntityPanel : public QWidget {
    Q_OBJECT
public:
    // The outline changed (nodes added, removed or moved): the leaf
    // numbering is read again at the next refresh.
    void forgetNodeOrder() { m_ordinals.reset(); }
    // The four kinds whose sections the author orders, in the default order.
    static const QStringList &orderableKinds();
    // The five kinds in label-table order.
    static const QStringList &allKinds();
    static QString sectionLabel(const QString &kind);
    // The head of an entity's tokens: first keyword, else the name, else the kind.
    static QString tokenPrefix(const EntityRecord &entity);
    // name, keyword1..9, then the variables by key; repeats and blanks skipped.
    static QList<std::pair<QString, QString>> tokenPairs(const EntityRecord &entity);
    // The prose the panel matches names in: tokens of any kind removed.
    static QString proseText(const QString &plainText);
    // The shown text of the resolved view with its chips cut out, so a
    // chip's value is no mention.
    static QString textOutsideChips(const QString &shownText, QList<std::pair<int, int>> chipSpans);
    // A value as the context menu shows it: at most 40 characters, then "…".
    static QString shortValue(const QString &value);

    explicit EntityPanel(EntityPanelContext context, QWidget *parent = nullptr);
    // Where the panel learns whether the resolved view is shown; without
    // one it reads the editor as it is.
    void setResolvedViewSource(std::function<ResolvedViewState()> source) { m_resolvedView = std::move(source); }

    // The four orderable kinds once each, then "concept" while concepts exist.
    QStringList effectiveOrder() const;
    QStringList sectionOrder() const { return m_sectionOrder; }
    QString focusedKind() const { return m_focused; }
    QTreeWidget *sectionTree(const QString &kind) const;
    QFrame *sectionFrame(const QString &kind) const;

    void rebuildLayout();
    void applyOrderForCurrentManuscript();
    void moveSection(const QString &kind, int direction);
    void setFocusedKind(const QString &kind);
    void toggleFocus(const QString &kind);
    void focusByPosition(int position);
    void restoreFocus();
    // Sets the swatches from the window's flags without announcing it.
    void syncHighlightSwatches();

    // Refills every section. Unless forced, a refresh whose inputs (node,
    // prose, filters) are those of the last one is skipped; false then.
    bool refresh(bool force = true);
    int refreshCount() const { return m_refreshCount; }
    // The lists of the last refresh, by kind, for the editor's highlights.
    const QHash<QString, QList<EntityRecord>> &lastEntities() const { return m_lastEntities; }

    // The token entries of an entity row (or a token row under it); empty
    // for the placeholder.
    void fillContextMenu(QMenu &menu, QTreeWidgetItem *item);

protected:
    void showEvent(QShowEvent *event) override;

signals:
    void managerRequested(const QString &kind);
    void detailRequested(const QString &kind, const QString &entityId);
    void tokenInsertRequested(const QString &token);
    void highlightToggled(const QString &kind, bool on);

private:
    struct Section {
        QFrame *frame = nullptr;
        QTreeWidget *tree = nullptr;
        QComboBox *filterCombo = nullptr;
        QToolButton *upButton = nullptr;
        QToolButton *downButton = nullptr;
        QToolButton *highlightButton = nullptr;
        QToolButton *focusButton = nullptr;
    };
    struct WantedRow {
        QString id;
        QString text;
        bool bold = false;
        QStringList children;
    };

    // The legend and the sections, built once, on first need.
    void ensureBuilt();
    Section buildSection(const QString &label, const QString &kind);
    bool conceptEntitiesExist() const;
    void persistOrder();
    void updateMoveButtons();
    void styleSwatch(const QString &kind);
    std::optional<NodeRangeOrdinals> currentOrdinals() const;
    // The leaf numbering walks the whole outline; it changes only with the
    // outline, so a node switch reads it from here.
    mutable std::optional<std::pair<QString, NodeRangeOrdinals>> m_ordinals;
    QList<EntityRecord> activeAtCurrentNode(const QList<EntityRecord> &entities,
                                            const std::optional<NodeRangeOrdinals> &ordinals) const;
    QSet<QString> tokenDrivenEntityIds(const QString &markup) const;
    void refreshSection(const QString &kind, const QString &prose, const QList<EntityRecord> &entities,
                        const QList<EntityRecord> &active, const QSet<QString> &tokenIds);
    static void syncChildren(QTreeWidgetItem *row, const QStringList &texts);
    void showContextMenu(QTreeWidget *tree, const QPoint &position);

    EntityPanelContext m;
    std::function<ResolvedViewState()> m_resolvedView;
    bool m_built = false;
    QHash<QString, Section> m_sections;
    QStringList m_sectionOrder;
    QVBoxLayout *m_sectionsLayout = nullptr;
    QString m_focused;
    QString m_lastSignature;
    int m_refreshCount = 0;
    QHash<QString, QList<EntityRecord>> m_lastEntities;
};

} // namespace larkspan
