#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QTextCursor;

namespace larkspan {

class DefaultTextColour;
class ManuscriptSession;
class OpenManuscript;
class ResizableImageTextEdit;
class SettingsService;
class SpellCheckHighlighter;
class SpellCheckService;
struct EditorOverlays;

// What the inline spelling check works with.
struct SpellCheckContext {
    SettingsService &settings;
    // The open book's session holds its dictionary.
    OpenManuscript &manuscript;
    ResizableImageTextEdit &contentEdit;
    // The status bar's "Spell" box and Writing Tools > Spell Check Language.
    QCheckBox &spellCheckBox;
    QAction &ukAction;
    QAction &usAction;
    // The one merge of the editor's extra selections: spelling is drawn
    // again after each push.
    EditorOverlays &overlays;
    // The default-colour rule, which steps aside while spelling draws.
    DefaultTextColour &colours;
};

// The editor's spelling for the open manuscript: the session's service and
// its underlines, the Spell box (manuscript setting spell_check_enabled), the
// language menu (spell_check_language), the context menu's spelling entries
// and the entity vocabulary. Without a dictionary there is no spelling for
// the manuscript and the Spell box says why.
class SpellCheckCommands : public QObject {
    Q_OBJECT
public:
    explicit SpellCheckCommands(SpellCheckContext context, QObject *parent = nullptr);
    ~SpellCheckCommands() override;

    // Follows the open manuscript and the merge of the editor's layers.
    void attach();

    // The open manuscript's service when a dictionary opened, else null.
    SpellCheckService *service() const { return m_service; }
    SpellCheckHighlighter *highlighter() const;

    // The context menu's spelling section for the word under the click:
    // suggestions, Add to Dictionary and Ignore, or "spelled correctly".
    bool addMenuSection(QMenu &menu, const QTextCursor &clickCursor);


public slots:
    void setupSpellCheck();
    void onSpellCheckToggled(bool checked);
    void setSpellLanguage(const QString &language);
    void setEntityVocabulary(const QSet<QString> &words);
    // A full pass now (after a language switch, a word added or ignored, a
    // navigation to a spelling hit, the report window closing).
    void rehighlightNow();
    // A full pass on the next turn, while Spell is ticked.
    void rehighlightSpellIfActive();
    // Node loads: no spelling while the editors fill, then as the box and
    // the editor's read-only state say.
    void nodeLoadStarting();
    void nodeLoadFinished();

signals:
    // Spelling began: the entity names are wanted (setEntityVocabulary takes them).
    void entityVocabularyWanted();

private:
    void teardown();
    // The session of the book still open, none while it closes.
    ManuscriptSession *openSession() const;
    void applySpellCheckState(bool enabled);
    void updateSpellLangMenuChecks();
    void syncControls();
    bool storedSwitch() const;

    SpellCheckContext m;
    // The session's, dropped before the session lets it go.
    SpellCheckService *m_service = nullptr;
    QPointer<SpellCheckHighlighter> m_highlighter;
    // Why the manuscript has no spelling, for the box's tool tip.
    QString m_unavailableReason;
};

} // namespace larkspan
