#pragma once

#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class QStatusBar;
class QTextBlock;
class QTextDocument;
class QTextEdit;

namespace larkspan {

class EntityService;
class NodeSelection;
class OpenManuscript;
class OutlineModel;

// What keyboard navigation works with, handed over by the window.
struct NavigationContext {
    const OutlineModel &outline;
    QTextEdit &contentEdit;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    EntityService &entities;
    // The window's switch per entity kind: only highlighted kinds are visited.
    const QHash<QString, bool> &highlightEnabled;
    QStatusBar &statusBar;
};

// Moving by keyboard through the outline (Ctrl+PgUp/PgDown), headings
// (Alt+Up/Down), entity mentions (Ctrl+Alt+Left/Right), span notes
// (Ctrl+F3, Ctrl+Shift+F3) and spelling marks (F3, Shift+F3), and the jumps
// the report window and research bindings ask for. Another node is always
// reached through the outline, which loads it into the editors.
class NavigationCommands : public QObject {
    Q_OBJECT
public:
    explicit NavigationCommands(NavigationContext context, QObject *parent = nullptr)
        : QObject(parent), m(context) {}

    // Every node in the outline's order.
    QList<NodeRef> outlineOrder() const;
    // A heading level 1 to 6, or a first sized run larger than 1.24 times the document's default size.
    static bool isHeadingBlock(const QTextBlock &block);
    static QTextBlock findHeadingBlock(const QTextDocument &document, const QTextBlock &start, bool forward,
                                       bool skipCurrent);
    // Name, differing keywords and variable values of every entity of the kinds.
    QStringList collectEntityTermsForNav(const QStringList &kinds) const;
    // (start, end) of each mention; the longest wins an overlap.
    static QList<std::pair<int, int>> findEntityMentions(const QString &text, const QStringList &terms);
    // The next or previous spelling mark after or before a position, in the document's own formats.
    static std::optional<int> findIssuePosition(const QTextDocument &document, int fromPosition, bool forward);
    // Curly quotes and dashes as their plain forms; the length never changes.
    static QString normaliseGrammarText(const QString &text);

signals:
    // A spelling hit was shown: its marks are due again.
    void spellingWordShown();
    // The management dialog of a kind with one entity selected (the report's jump).
    void entityManagerWanted(const QString &kind, const QString &entityId);
    // An entity's detail dialog (a research binding).
    void entityDetailWanted(const QString &entityId);

public slots:
    // False when the step moved nothing (no outline, or its end).
    bool navigateTreeStep(bool forward);
    void navigateToHeading(bool forward);
    void navigateEntityMention(bool forward);
    void navigateSpanAnnotation(bool forward);
    void navigateIssue(bool forward);
    void placeCursorAt(int position);
    void onResearchBindingActivated(const QString &targetType, const QString &targetId);
    void jumpToNodeFromReport(const QString &nodeId);
    void jumpToEntityFromReport(const QString &entityId);
    void navigateToSpellingWord(const QString &nodeId, const QString &word, int paraOffset = -1, int length = 0,
                                const QString &paraKey = {});

private:
    // The markup loading this node would show; none when only a load can
    // tell (a generated page, a read that failed, no book open).
    std::optional<QString> shownMarkup(const NodeRef &node) const;

    // Steps through the outline from the selected node, at most `limit`
    // nodes, loading only those whose markup `mayHold` lets through, until
    // `foundInEditor` finds a hit in the loaded node (and moves to it). A
    // walk that finds nothing ends on the last node it stepped to.
    bool walkOutline(bool forward, int limit, const std::function<bool(const QString &)> &mayHold,
                     const std::function<bool()> &foundInEditor);
    // Selects the node with this id; false when the outline has none.
    bool goToNode(const QString &nodeId);
    void placeCaretAtBlock(const QTextBlock &block);
    void moveCaretTo(int position);

    NavigationContext m;
};

} // namespace larkspan
