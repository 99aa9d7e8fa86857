/*
 * Finds the raw tokens in the editor's text and underlines them as one layer of extra selections
 * in the shared overlays. Requests go through scheduleUpdate to the timer, or straight to update
 * when there is none, and each update replaces the whole layer.
 */
#include "gui/editor/tokenunderlines.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokensyntax.h"
#include "gui/editor/editoroverlays.h"
#include "utils/imagetokens.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace larkspan {

TokenUnderlines::TokenUnderlines(QTextEdit &editor, EditorOverlays &overlays, QObject *parent)
    : QObject(parent), m_editor(editor), m_overlays(overlays) {}

void TokenUnderlines::setTimer(QTimer *timer) { m_timer = timer; }

void TokenUnderlines::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) {
        // The overlays are applied again only if there was something to remove.
        if (!m_overlays.tokenUnderlines.isEmpty()) {
            m_overlays.tokenUnderlines.clear();
            m_overlays.apply(m_editor);
        }
        return;
    }
    scheduleUpdate();
}

void TokenUnderlines::scheduleUpdate() {
    if (!m_enabled)
        return;
    // Starting a running timer begins its wait again, so a burst of requests ends in one rebuild.
    if (m_timer)
        m_timer->start();
    else
        update();
}

void TokenUnderlines::update() {
    // The timer may still fire after the layer was switched off.
    if (!m_enabled)
        return;
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    underline.setUnderlineColor(QColor(QStringLiteral("blue")));
    QList<QTextEdit::ExtraSelection> layer;
    QTextDocument *document = m_editor.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // A cheap test that spares most paragraphs the three expressions.
        if (!text.contains(QLatin1String("<<")) && !text.contains(QLatin1String("[[")))
            continue;
        for (const QRegularExpression *re : {&mergeTokenRe(), &citationTokenRe(), &inlineImageTokenRe()}) {
            auto it = re->globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                QTextEdit::ExtraSelection selection;
                selection.cursor = QTextCursor(document);
                // Matches count from the paragraph's start: 4 to 15 in a block at 120 becomes 124
                // to 135.
                selection.cursor.setPosition(block.position() + int(match.capturedStart()));
                selection.cursor.setPosition(block.position() + int(match.capturedEnd()), QTextCursor::KeepAnchor);
                selection.format = underline;
                layer.append(selection);
            }
        }
    }
    m_overlays.tokenUnderlines = layer;
    m_overlays.apply(m_editor);
}

} // namespace larkspan
