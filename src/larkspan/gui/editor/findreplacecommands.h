#pragma once

#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>

class QStatusBar;
class QTextDocument;
class QTextEdit;
class QWidget;

namespace larkspan {

class ChangeHistory;
class EditService;
class EditorCommands;
class FormattingCommands;

class FindReplaceDialog;
class NodeSelection;
class OpenManuscript;
class OutlineModel;
class QueryService;
class ResizableImageTextEdit;
class ResolvedViewController;
class UserPrompts;

// One place a search found: positions in that node's searchable text.
struct SearchHit {
    NodeType nodeType = NodeType::MANUSCRIPT;
    QString nodeId;
    int start = 0;
    int end = 0;
    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

struct FindReplaceContext {
    QueryService &query;
    UserPrompts &prompts;
    QWidget &window;
    QStatusBar &statusBar;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    // Searched in its order.
    const OutlineModel &outline;
    QTextEdit &titleEdit;
    QTextEdit &synopsisEdit;
    ResizableImageTextEdit &contentEdit;
    QTextEdit *&activeEditor;
    bool &updatingUi;
    ResolvedViewController *resolved = nullptr;
    // The change gate before Replace All, and the restore-point mark after it.
    ChangeHistory &history;
    FormattingCommands &formatting;
    // The content editor's save handler.
    EditorCommands &editor;
    // Writes the other nodes' content for Replace All over "All Content".
    EditService *edit = nullptr;
};


// Find and replace over the current node or the whole book. The plain text
// of every node other than the open one is read from the store once and
// kept, as are its hits for the search, until that node's content is saved
// again or the outline is rebuilt; so stepping from hit to hit reads and
// lays out nothing but the open node's text.
class FindReplaceCommands : public QObject {
    Q_OBJECT
public:
    static inline const QString CURRENT_CONTENT = QStringLiteral("Current Content");
    static inline const QString ALL_CONTENT = QStringLiteral("All Content");

    explicit FindReplaceCommands(FindReplaceContext context, QObject *parent = nullptr);

    // Kept texts of other nodes are forgotten once they change or the outline is rebuilt.
    void attach();
    ~FindReplaceCommands() override;

    FindReplaceDialog *dialog() const;
    // Selects the next hit and gives true, or gives false.
    bool findInScope(const QString &needle, bool caseSensitive, bool wholeWord, const QString &scope);
    // Replaces every hit in the scope's editors; the number replaced, or
    // nothing when the author or the gate stopped it.
    std::optional<int> replaceAll(const QString &find, const QString &replacement, bool caseSensitive, bool wholeWord,
                                  const QString &scope);
    static QRegularExpression compileSearchPattern(const QString &query, bool caseSensitive, bool wholeWord);
    static QString plainTextFromStoredContent(const QString &content);

    const QList<SearchHit> &navigationHits() const { return m_navHits; }
    int navigationIndex() const { return m_navIndex; }
    // How many node contents were read from the store so far.
    int storedReads() const { return m_storedReads; }

public slots:
    void openSearchReplaceDialog();
    // A node's stored content changed: its text and hits are read again.
    void forgetNode(const larkspan::NodeRef &node);
    // The outline or the manuscript changed: everything is read again.
    void forgetAll();

private:
    struct SearchKey {
        QString query;
        bool caseSensitive = false;
        bool wholeWord = false;
        QString scope;
        std::optional<QString> nodeId;
        friend bool operator==(const SearchKey &, const SearchKey &) = default;
    };
    struct CachedNode {
        QString text;
        // Hits of m_hitQuery in the text, once searched.
        std::optional<QList<SearchHit>> hits;
    };

    void findNextFromDialog();
    void replaceFromDialog();
    void replaceAllFromDialog();
    // The searchable nodes in outline order.
    QList<NodeRef> searchableNodes() const;
    QString contentForNode(const NodeRef &node) const;
    QList<SearchHit> hitsIn(const NodeRef &node, const QString &text, const QRegularExpression &pattern) const;
    QList<SearchHit> allContentHits(const QRegularExpression &pattern, const QList<SearchHit> &currentHits);
    QList<SearchHit> currentContentHits(const QRegularExpression &pattern);
    bool selectSearchHit(const SearchHit &hit);
    QList<QTextEdit *> searchEditorsForScope(const QString &scope) const;
    int replaceInContentEditor(const QString &find, const QString &replacement, int flags);
    // Replace All in the stored content of every searchable node but the
    // open one; the count, and whether every write went through.
    std::pair<int, bool> replaceInOtherNodes(const QString &find, const QString &replacement, int flags);
    void showStatus(const QString &text, int ms);

    FindReplaceContext m;
    QPointer<FindReplaceDialog> m_dialog;
    QList<SearchHit> m_navHits;
    int m_navIndex = -1;
    std::optional<SearchKey> m_navKey;
    // Per node other than the open one.
    QHash<QString, CachedNode> m_nodes;
    // The search the cached hits belong to.
    QString m_hitPattern;
    QRegularExpression::PatternOptions m_hitOptions;
    // The open node's text and hits as last searched.
    QString m_currentText;
    QString m_currentNodeId;
    QString m_currentPattern;
    QList<SearchHit> m_currentHits;
    // The searchable nodes as last walked, until the outline's rows change:
    // each Find Next asks for them.
    mutable std::optional<QList<NodeRef>> m_searchableNodes;
    int m_storedReads = 0;
};

} // namespace larkspan
