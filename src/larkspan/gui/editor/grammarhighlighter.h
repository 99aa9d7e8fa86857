#pragma once

#include "services/analysis/grammarissue.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTextEdit>
#include <functional>
#include <tuple>

class QTextBlock;
class QTextDocument;

namespace larkspan {

// The grammar findings of the node in the content editor as green wavy
// underlines. Not a syntax highlighter: spelling formats the same document,
// and two highlighters on one document wipe each other's formats. The
// underlines are extra selections, computed afresh from the document on every
// call, which the window's one merge of overlay layers pushes.
class GrammarHighlighter {
public:
    struct Entry {
        QString matchText;
        QStringList suggestions;
        int offset = -1;
        int length = 0;
        QString paraKey;
    };
    struct Hit {
        QString matchText;
        QStringList suggestions;
        int position = -1; // in the document
    };

    explicit GrammarHighlighter(QTextEdit *editor);

    void setRefreshCallback(std::function<void()> callback) { m_refresh = std::move(callback); }
    // Teardown calls this on both highlighters alike; there is nothing to detach.
    void setDocument(QTextDocument *) {}
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setIssues(const QList<GrammarIssue> &issues);
    void clearIssues();
    void removeMatch(const QString &matchText);
    // Replaces the hit at `position` (in the document) with the author's
    // choice. Only that hit goes; the others of its paragraph follow the
    // edit (shifted, and keyed to the paragraph as it now reads), so every
    // other underline stays until the next check answers.
    void applySuggestion(int position, const QString &matchText, const QString &replacement);
    const QList<Entry> &entries() const { return m_entries; }

    Hit matchAt(const QTextBlock &block, int positionInBlock) const;
    QList<QTextEdit::ExtraSelection> selections() const;

    // Curly quotes and dashes as their plain forms, one character for one.
    static QString normalise(const QString &text);
    // The block's text as the grammar service read it ("…" as three full stops).
    static QString languageToolForm(const QString &text);

private:
    // The [start, end) ranges where an entry lies in one block.
    QList<std::pair<int, int>> placesIn(const Entry &entry, const QString &editorForm, const QString &ltForm) const;
    void refresh() const;

    QPointer<QTextEdit> m_editor;
    QList<Entry> m_entries;
    bool m_enabled = false;
    std::function<void()> m_refresh;
};

} // namespace larkspan
