#pragma once

#include <QSyntaxHighlighter>

class QTextDocument;

namespace larkspan {

class DefaultTextColour;
class SpellCheckService;

// The red wavy underline under every word of the content editor that the
// manuscript's spelling service rejects. It is the document's one syntax
// highlighter while it is attached (a second one would wipe its formats),
// so it also draws the default-colour runs the editor's DefaultTextColour
// would. Words inside merge tokens and double-bracket tokens are left alone;
// an underlined stretch keeps its own font, weight and colour. After an edit
// only the touched paragraphs are checked again, on the next turn of the
// event loop (during the change the layout still holds stale fragments).
class SpellCheckHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    SpellCheckHighlighter(QTextDocument *document, SpellCheckService *service, QObject *parent = nullptr);

    // Off at first; switching on draws the whole document at once.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setService(SpellCheckService *service);
    // The default-colour rule drawn alongside, or none.
    void setColours(const DefaultTextColour *colours) { m_colours = colours; }
    // Re-checks the whole document, timed as "spell highlight".
    void rehighlightAll();
    // The full pass on the next turn of the event loop; several requests
    // made in one turn make one pass.
    void scheduleRehighlight();

protected:
    void highlightBlock(const QString &text) override;

private:
    bool gateOpen() const;
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void recheckRange(int start, int end);

    SpellCheckService *m_service = nullptr;
    const DefaultTextColour *m_colours = nullptr;
    bool m_enabled = false;
    bool m_passQueued = false;
    // The range touched by edits since the last deferred re-check.
    int m_pendingStart = -1;
    int m_pendingEnd = -1;
    // Our own format changes come back as contentsChange; they are not edits.
    bool m_drawing = false;
};

} // namespace larkspan
