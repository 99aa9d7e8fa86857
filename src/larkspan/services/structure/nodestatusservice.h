#pragma once

#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;
class SettingsService;

// The writing status of chapters, scenes and sections: one row per node in
// the settings table of its level, holding "todo", "draft", "revised" or
// "final" as plain text. A node without a row is "todo". The automatic
// status only ever moves a node between "todo" and "draft"; "revised" and
// "final" belong to the author. Every failure here is silent: a status is a
// hint, never worth interrupting the author's writing for.
class NodeStatusService : public QObject {
    Q_OBJECT
public:
    // The statuses of one manuscript's nodes; `manuscriptId` is the book
    // its whole-book passes cover.
    NodeStatusService(DBHandler &dbHandler, SettingsService &settingsService, const QString &manuscriptId,
                      QObject *parent = nullptr);

    const QString &manuscriptId() const { return m_manuscriptId; }

    static inline const QString STATUS_TODO = QStringLiteral("todo");
    static inline const QString STATUS_DRAFT = QStringLiteral("draft");
    static inline const QString STATUS_REVISED = QStringLiteral("revised");
    static inline const QString STATUS_FINAL = QStringLiteral("final");
    // In menu order.
    static const QStringList &nodeStatusKeys();
    static QString statusLabel(const QString &status);
    static QString statusColour(const QString &status);

    // Special chapters whose pages are generated or structural carry no status.
    static bool specialTypeCarriesStatus(const QVariant &specialType);

    // Stored content is neither null nor empty text (bare markup counts).
    static bool hasRawContent(const QVariant &content);
    // Something other than white space is left once character references are
    // decoded and tags removed.
    static bool hasVisibleText(const QVariant &content);

    // The node's stored status; "todo" without a row. A chapter reads
    // chapter_settings, a scene scene_settings, a section section_settings,
    // the manuscript the file's settings.
    // Raises on a failed read.
    QString getNodeStatus(const NodeRef &node);
    // Writes (replacing) the node's status row; false when the write failed.
    // Emits statusWritten after a successful write.
    bool setNodeStatus(const NodeRef &node, const QString &status);
    // The same for a choice of the author's, who is told why it failed:
    // raises the store's error. The manuscript's own status (the board's
    // manuscript card) is written here too.
    void writeNodeStatus(const NodeRef &node, const QString &status);

    bool autoStatusEnabled() const;

    // Moves a todo/draft node to draft (content) or todo (none); false when
    // nothing was written.
    bool autoUpdateNodeStatus(const NodeRef &node, bool hasContent);
    // Recomputes the scene and the chapter above a changed scene or section.
    void autoUpdateParentStatuses(const NodeRef &node);
    // Reconciles every node of the manuscript with its content, in one
    // transaction; statusWritten follows for each row once it is committed.
    // Returns how many statuses were written.
    int syncAutoStatusOnLoad();

    // Stored statuses of a whole manuscript, node id → stored value, read in
    // three queries; a failed read leaves its map as far as it got.
    struct ManuscriptStatuses {
        QHash<QString, QString> chapters;
        QHash<QString, QString> scenes;
        QHash<QString, QString> sections;
    };
    ManuscriptStatuses readManuscriptStatuses();

signals:
    // After every status row written, so the outline's row follows without a rebuild.
    void statusWritten(const larkspan::NodeRef &node, const QString &status);

private:
    void reconcileAll(const QString &rawSectionCondition);
    // hasVisibleText of a row read with only a head of its text (`table`
    // is one of the fixed level tables).
    bool showsText(const QString &table, const QString &id, const QVariant &head);
    void reconcile(const NodeRef &node, const QVariant &storedStatus, bool hasContent);

    DBHandler &m_dbHandler;
    SettingsService &m_settingsService;
    QString m_manuscriptId;
    // While a reconciliation's transaction is open: the writes announced
    // once it commits.
    std::optional<QList<std::pair<NodeRef, QString>>> m_heldWrites;
};

} // namespace larkspan
