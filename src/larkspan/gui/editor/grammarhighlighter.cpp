/*
 * Holds the findings of one node as plain entries and works out afresh, at each call, where they
 * lie in the document. One matching rule, placesIn(), serves drawing, clicking and replacing, so
 * what is underlined is also what can be clicked. A finding whose text has changed under it stops
 * matching and disappears by itself. Changes are announced through the refresh callback, whose
 * receiver is expected to ask for selections() again.
 */
#include "gui/editor/grammarhighlighter.h"

#include "utils/textrules.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace larkspan {

GrammarHighlighter::GrammarHighlighter(QTextEdit *editor) : m_editor(editor) {}

// Offsets found in this form are used directly as positions in the block, which holds only as long
// as the length does not change.
QString GrammarHighlighter::normalise(const QString &text) {
    return straightenQuotesAndDashes(text);
}

// Not fit for editor offsets, because it can be longer than the block: "Wait…" has 5 characters,
// its form here "Wait..." has 7. It serves only for comparison with an entry's paragraph key.
QString GrammarHighlighter::languageToolForm(const QString &text) {
    return normalise(QString(text).replace(QChar(0x2026), QStringLiteral("...")));
}

void GrammarHighlighter::refresh() const {
    if (m_refresh)
        m_refresh();
}

// Redraws in both directions: once disabled, selections() returns nothing, and that redraw is what
// removes the underlines.
void GrammarHighlighter::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    refresh();
}

// Replaces the whole list. Findings without text are skipped, as there would be nothing to match.
// While disabled, the list is stored silently and appears on enabling.
void GrammarHighlighter::setIssues(const QList<GrammarIssue> &issues) {
    m_entries.clear();
    for (const GrammarIssue &issue : issues) {
        if (issue.matchText.isEmpty())
            continue;
        m_entries.append({issue.matchText, issue.suggestions, issue.offset, issue.length, issue.paraKey});
    }
    if (m_enabled)
        refresh();
}

void GrammarHighlighter::clearIssues() {
    if (m_entries.isEmpty())
        return;
    m_entries.clear();
    if (m_enabled)
        refresh();
}

// Drops every entry with exactly this text, wherever it lies; case counts.
void GrammarHighlighter::removeMatch(const QString &matchText) {
    const qsizetype before = m_entries.size();
    m_entries.removeIf([&matchText](const Entry &entry) { return entry.matchText == matchText; });
    if (m_enabled && m_entries.size() < before)
        refresh();
}

void GrammarHighlighter::applySuggestion(int position, const QString &matchText, const QString &replacement) {
    if (!m_editor || !m_editor->document())
        return;
    QTextDocument *document = m_editor->document();
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid())
        return;
    const int start = position - block.position();
    const int end = start + int(matchText.size());
    // How far later findings of the block shift. In "He go to teh shop", replacing "go" (3 to 5)
    // with "goes" gives 2, so "teh" moves from 9 to 11.
    const int delta = int(replacement.size()) - int(matchText.size());
    const QString editorForm = normalise(block.text());
    const QString ltForm = languageToolForm(block.text());
    // Where each entry of this block will stand after the edit; -1: it goes.
    QList<int> moved(m_entries.size(), -2);
    bool hitTaken = false;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QList<std::pair<int, int>> places = placesIn(m_entries[i], editorForm, ltForm);
        if (places.isEmpty())
            continue;
        const auto [from, to] = places.first();
        if (!hitTaken && from == start && to == end && m_entries[i].matchText == matchText) {
            moved[i] = -1;
            hitTaken = true;
        } else if (from >= end) {
            moved[i] = from + delta;
        } else if (to <= start) {
            moved[i] = from;
        } else {
            moved[i] = -1; // the edit ran through it
        }
    }
    // The edit must come after the loop above: the old offsets and keys match only the old text.
    QTextCursor cursor(document);
    cursor.setPosition(position);
    cursor.setPosition(position + int(matchText.size()), QTextCursor::KeepAnchor);
    cursor.insertText(replacement);
    const QString now = languageToolForm(document->findBlock(position).text());
    const qsizetype lineEnd = now.indexOf(QChar::LineSeparator);
    // The key is rebuilt because placesIn() compares it with the start of the paragraph. After an
    // edit within the first 60 characters the old key would no longer match, and the paragraph's
    // other underlines would vanish. It ends at the first soft line break, if that comes sooner.
    const QString key = (lineEnd < 0 ? now : now.left(lineEnd)).left(60);
    QList<Entry> kept;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (moved[i] == -1)
            continue;
        Entry entry = m_entries[i];
        if (moved[i] >= 0) {
            entry.offset = moved[i];
            entry.paraKey = key;
        }
        kept.append(entry);
    }
    m_entries = kept;
    if (m_enabled)
        refresh();
}

// Returns one range or none. An entry without a paragraph key is tested by offset and text alone.
QList<std::pair<int, int>> GrammarHighlighter::placesIn(const Entry &entry, const QString &editorForm,
                                                         const QString &ltForm) const {
    // Only a hit placed exactly is shown: one the service could not place
    // (offset -1) would otherwise land on the same letters inside other words,
    // and its suggestions would rewrite them.
    QList<std::pair<int, int>> places;
    if (entry.offset < 0 || entry.length <= 0)
        return places;
    if (!entry.paraKey.isEmpty()) {
        // Only the shared length is compared, so a block shorter than its key can still match:
        // with a key of 60 and a block of 40 characters, the first 40 decide.
        const qsizetype n = std::min(ltForm.size(), entry.paraKey.size());
        if (n > 0 && QStringView(ltForm).left(n) != QStringView(entry.paraKey).left(n))
            return places;
    }
    // The bounds test and the comparison together drop a finding whose words were edited or pushed
    // aside since the check.
    const int end = entry.offset + entry.length;
    if (end <= editorForm.size() && QStringView(editorForm).mid(entry.offset, entry.length) == entry.matchText)
        places.append({entry.offset, end});
    return places;
}

// The end is exclusive: a finding from 3 to 5 is hit at 3 and 4, not at 5. Where findings overlap,
// the first in the list wins. No hit leaves position at -1.
GrammarHighlighter::Hit GrammarHighlighter::matchAt(const QTextBlock &block, int positionInBlock) const {
    if (!block.isValid())
        return {};
    const QString editorForm = normalise(block.text());
    const QString ltForm = languageToolForm(block.text());
    for (const Entry &entry : m_entries) {
        for (const auto &[start, end] : placesIn(entry, editorForm, ltForm)) {
            if (positionInBlock >= start && positionInBlock < end)
                return {entry.matchText, entry.suggestions, block.position() + start};
        }
    }
    return {};
}

QList<QTextEdit::ExtraSelection> GrammarHighlighter::selections() const {
    QList<QTextEdit::ExtraSelection> out;
    if (!m_enabled || m_entries.isEmpty() || !m_editor || !m_editor->document())
        return out;
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(QColor(QStringLiteral("green")));
    QTextDocument *document = m_editor->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Both forms are built once per block, not per entry, as each needs a pass over the text.
        const QString editorForm = normalise(block.text());
        const QString ltForm = languageToolForm(block.text());
        for (const Entry &entry : m_entries) {
            for (const auto &[start, end] : placesIn(entry, editorForm, ltForm)) {
                QTextEdit::ExtraSelection selection;
                // A cursor of its own on the document, so the author's cursor and selection in the
                // editor do not move.
                selection.cursor = QTextCursor(document);
                selection.cursor.setPosition(block.position() + start);
                selection.cursor.setPosition(block.position() + end, QTextCursor::KeepAnchor);
                selection.format = format;
                out.append(selection);
            }
        }
    }
    return out;
}

} // namespace larkspan
