#pragma once

#include "services/analysis/grammarissue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTextCursor;
class QTimer;
class QWidget;

namespace larkspan {

class GrammarHighlighter;
class GrammarService;
class LanguageToolServerManager;
class ManuscriptSession;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class SettingsService;
class UserPrompts;
struct EditorOverlays;

// What the inline grammar check works with.
struct GrammarCheckContext {
    SettingsService &settings;
    // The open book's session holds its grammar service (and its spelling).
    OpenManuscript &manuscript;
    NodeSelection &selection;
    ResizableImageTextEdit &contentEdit;
    // The status bar's "Grammar" box and "LanguageTool" indicator.
    QCheckBox &grammarCheckBox;
    QLabel &languageToolStatusLabel;
    // Writing Tools > Grammar Rules…
    QAction &rulesAction;
    // The window's single-shot debounce timer (1,500 ms).
    QTimer &checkTimer;
    EditorOverlays &overlays;
    UserPrompts &prompts;
    QWidget &dialogParent;
    // None in a window built without one.
    LanguageToolServerManager *serverManager = nullptr;
    // While a check runs, a due check waits this long again.
    int retryMs = 1000;
    // Polls of the running check.
    int pollMs = 300;
};

// The editor's grammar for the open manuscript: the session's grammar service
// (warmed up on a worker thread), the green underlines, the Grammar box (manuscript
// setting grammar_check_enabled) gated by whether a LanguageTool address is
// known, the debounced check on a worker thread polled from the GUI thread,
// the context menu's suggestions and the rules dialog. The GUI thread never
// waits for the server.
class GrammarCheckCommands : public QObject {
    Q_OBJECT
public:
    explicit GrammarCheckCommands(GrammarCheckContext context, QObject *parent = nullptr);
    ~GrammarCheckCommands() override;

    // Follows the open manuscript, the editor's text, the box and the timer.
    void attach();

    // Shared with the worker threads that use it; null without a manuscript.
    std::shared_ptr<GrammarService> service() const { return m_service; }
    GrammarHighlighter *highlighter() const { return m_highlighter.get(); }
    bool grammarAvailable() const { return m_grammarAvailable; }
    bool checkRunning() const { return m_checkRunning; }

    // The context menu's grammar section for the click: the match and up to five replacements.
    bool addMenuSection(QMenu &menu, const QTextCursor &clickCursor);
    // The rule ids the author switched off (grammar_suppressed_rules), empty when unreadable.
    QSet<QString> suppressedRules() const;

public slots:
    void setupForManuscript();
    void warmUpGrammarService();
    void restartGrammarService();
    void refreshGrammarAvailability();
    void onGrammarCheckToggled(bool checked);
    void applyGrammarCheckState(bool enabled);
    void scheduleGrammarCheck();
    void runGrammarCheck();
    // Writing Tools > Grammar Rules… over the service (possibly none); each
    // Apply checks the open node again.
    void openGrammarRulesDialog();
    void nodeLoadStarting();
    void nodeLoadFinished();
    void onContentTextChanged();

signals:
    // A check's issues reached the highlighter.
    void issuesShown(int count);

private:
    void pushUnderlines();
    // The indicator turns grey, with the reason, while checks fail.
    void showServerAnswered(const GrammarCheckFailures &failures);
    void pollCheck(std::shared_ptr<struct GrammarCheckSlot> slot, const GrammarHighlighter *started,
                   const QString &nodeId);
    bool storedSwitch() const;
    // The session of the book still open, none while it closes.
    ManuscriptSession *openSession() const;

    GrammarCheckContext m;
    std::shared_ptr<GrammarService> m_service;
    std::unique_ptr<GrammarHighlighter> m_highlighter;
    bool m_grammarAvailable = false;
    bool m_checkRunning = false;
    bool m_serverFailing = false;
    int m_debounceMs = 1500;
    QPointer<EditorOverlays> m_overlaysAlive;
    // The editor's text when it last pushed the check back; stale once a
    // key has changed the length since.
    QString m_lastText;
    bool m_lastTextStale = false;
    bool m_lengthChanged = false;
};

} // namespace larkspan
