#pragma once

#include "gui/common/deferredpage.h"

#include <QObject>
#include <QString>
#include <functional>

class QStackedWidget;
class QTextEdit;

namespace larkspan {

class MainViews;
class TokenInserter;

class BuiltinTokensPanel;
class DBHandler;
class NodeSelection;
class OpenManuscript;
class SettingsService;
class OutlineModel;

// What the built-in tokens' window commands work with, handed over by the window.
struct BuiltinTokenContext {
    DBHandler &db;
    SettingsService &settings;
    // Made when first shown; its previews follow the node from then on.
    DeferredPage<BuiltinTokensPanel> &panel;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    const OutlineModel &outline;
    QTextEdit &contentEdit;
    QStackedWidget &rightStack;
    // Inserts token text at the caret of whichever view the editor shows.
    TokenInserter &editor;
    // Front and back matter bring their page forward.
    MainViews &views;
};

// The built-in tokens page in the window: its previews for the current node,
// the page coming forward on front and back matter, and insertion at the caret.
class BuiltinTokenCommands : public QObject {
    Q_OBJECT
public:
    explicit BuiltinTokenCommands(BuiltinTokenContext context, QObject *parent = nullptr);

    // A token picked on the page goes in at the caret.
    void attach();

    // The plain text "<<name>>" gives at the current node: empty when nothing
    // is open, the value is empty or the token stays unresolved; the token
    // itself when resolving fails.
    QString resolveTokenToText(const QString &name);
    // The special type of the chapter the current node is or lies under; empty otherwise.
    QString currentChapterSpecialType() const;

public slots:
    void insertBuiltinToken(const QString &name);
    // On every node load: fresh previews, and the page the node's chapter asks for.
    void applyBuiltinTokensPanelForNode();

private:
    BuiltinTokenContext m;
};

} // namespace larkspan
