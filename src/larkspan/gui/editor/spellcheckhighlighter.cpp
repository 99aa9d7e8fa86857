/*
 * Draws the underlines of rejected words and the default-colour runs, one paragraph at a time, in
 * highlightBlock. Three routes lead there: an immediate full pass, a full pass queued for the next
 * turn, and a deferred re-check of the paragraphs an edit touched. All of them raise m_drawing
 * while they run, so the format changes they make are not recorded as edits and cannot start
 * another re-check.
 */
#include "gui/editor/spellcheckhighlighter.h"

#include "gui/editor/defaulttextcolour.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellingwords.h"
#include "utils/perftimer.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

namespace larkspan {

SpellCheckHighlighter::SpellCheckHighlighter(QTextDocument *document, SpellCheckService *service, QObject *parent)
    : QSyntaxHighlighter(parent), m_service(service) {
    if (document) {
        setDocument(document);
        connect(document, &QTextDocument::contentsChange, this, &SpellCheckHighlighter::onContentsChange);
    }
}

bool SpellCheckHighlighter::gateOpen() const { return m_enabled && m_service && m_service->available(); }

// Switching off starts no pass: formats already drawn stay until their paragraph is highlighted
// again.
void SpellCheckHighlighter::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled)
        rehighlightAll();
}

void SpellCheckHighlighter::setService(SpellCheckService *service) {
    m_service = service;
    if (m_enabled)
        rehighlightAll();
}

void SpellCheckHighlighter::rehighlightAll() {
    const PerfTimer timer(QStringLiteral("spell highlight"));
    // The earlier value is put back, not plain false, so a pass begun inside another does not
    // lower the flag too soon.
    const bool wasDrawing = m_drawing;
    m_drawing = true;
    rehighlight();
    m_drawing = wasDrawing;
}

void SpellCheckHighlighter::scheduleRehighlight() {
    if (m_passQueued)
        return;
    m_passQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so a request made while it runs queues a new one.
        m_passQueued = false;
        if (document())
            rehighlightAll();
    });
}

void SpellCheckHighlighter::highlightBlock(const QString &text) {
    const QTextBlock block = currentBlock();
    // The default-colour runs are drawn whether or not spelling is on.
    if (m_colours && m_colours->mapsAnyColour()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && m_colours->maps(fragment.charFormat())) {
                QTextCharFormat drawn;
                drawn.setForeground(m_colours->shownColour());
                // setFormat counts from the start of the paragraph: a fragment at 104 in a block
                // at 100 starts at 4.
                setFormat(fragment.position() - block.position(), fragment.length(), drawn);
            }
        }
    }
    if (!gateOpen())
        return;
    const QList<SpellingWords::Span> tokens = SpellingWords::tokenSpans(text);
    for (const SpellingWords::Span &word : SpellingWords::words(text)) {
        if (SpellingWords::inside(tokens, word.start))
            continue;
        if (m_service->check(SpellingWords::normalise(QStringView(text).mid(word.start, word.length))))
            continue;
        // Each run the word crosses keeps its own format under the underline.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            // Cuts the word to this fragment: a word at 10 to 16 over fragments 8 to 13 and 13 to
            // 20 is drawn as 10 to 13 and 13 to 16.
            const qsizetype start = fragment.position() - block.position();
            const qsizetype from = std::max(start, word.start);
            const qsizetype to = std::min(start + fragment.length(), word.end());
            if (from >= to)
                continue;
            QTextCharFormat underline = fragment.charFormat();
            // setFormat replaces what was set above for these characters, so the default colour
            // has to be put in again.
            if (m_colours && m_colours->maps(underline))
                underline.setForeground(m_colours->shownColour());
            underline.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
            underline.setUnderlineColor(Qt::red);
            setFormat(int(from), int(to - from), underline);
        }
    }
}

void SpellCheckHighlighter::onContentsChange(int position, int charsRemoved, int charsAdded) {
    if (m_drawing || !gateOpen())
        return;
    const int end = std::max(position, position + std::max(charsAdded, charsRemoved));
    const bool queued = m_pendingStart >= 0;
    // Edits of one turn grow into one range: 40 to 43 and then 10 to 12 give 10 to 43. A start of
    // -1 means no re-check is queued.
    m_pendingStart = queued ? std::min(m_pendingStart, position) : position;
    m_pendingEnd = queued ? std::max(m_pendingEnd, end) : end;
    if (queued)
        return;
    QTimer::singleShot(0, this, [this] {
        const int start = m_pendingStart;
        const int stop = m_pendingEnd;
        m_pendingStart = m_pendingEnd = -1;
        recheckRange(start, stop);
    });
}

void SpellCheckHighlighter::recheckRange(int start, int end) {
    QTextDocument *doc = document();
    if (!doc || !gateOpen() || start < 0)
        return;
    const bool wasDrawing = m_drawing;
    m_drawing = true;
    for (QTextBlock block = doc->findBlock(start); block.isValid(); block = block.next()) {
        rehighlightBlock(block);
        // Stops only once a block reaches past the end. Enter pressed at 9 gives an end of 10,
        // which the first block (0 to 10) does not pass, so the new paragraph is checked too.
        if (block.position() + block.length() > end)
            break;
    }
    m_drawing = wasDrawing;
}

} // namespace larkspan
