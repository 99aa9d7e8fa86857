/*
 * Draws text stored in the default colour with the editor's palette text colour, so it follows the
 * theme while the document keeps its stored colour. After yieldTo hands the document to another
 * highlighter, requests to redraw go to that one.
 */
#include "gui/editor/defaulttextcolour.h"

#include <QEvent>
#include <QTextBlock>
#include <QTextEdit>

namespace larkspan {

DefaultTextColour::DefaultTextColour(QTextEdit &editor) : QSyntaxHighlighter(&editor), m_editor(editor) {
    setDocument(editor.document());
    // A theme switch changes the editor's palette: the runs are drawn again.
    editor.installEventFilter(this);
}

void DefaultTextColour::setDefaultColour(const QColor &colour) {
    if (colour == m_default)
        return;
    m_default = colour;
    if (m_yieldedTo)
        m_yieldedTo->rehighlight();
    else
        rehighlight();
}

// rgb() leaves out alpha, so two colours that differ only in transparency count as equal.
bool DefaultTextColour::mapsAnyColour() const { return m_default.isValid() && shownColour().rgb() != m_default.rgb(); }

bool DefaultTextColour::maps(const QTextCharFormat &stored) const {
    return stored.hasProperty(QTextFormat::ForegroundBrush) && stored.foreground().style() == Qt::SolidPattern &&
           stored.foreground().color().rgb() == m_default.rgb();
}

// Passing null takes the document back; the other highlighter must stay alive while it is set
// here.
void DefaultTextColour::yieldTo(QSyntaxHighlighter *other) {
    m_yieldedTo = other;
    setDocument(other ? nullptr : m_editor.document());
}

QColor DefaultTextColour::shownColour() const { return m_editor.palette().color(QPalette::Text); }

void DefaultTextColour::highlightBlock(const QString &text) {
    Q_UNUSED(text);
    if (!m_default.isValid())
        return;
    const QColor shown = shownColour();
    if (shown.rgb() == m_default.rgb())
        return;
    // Only the foreground is set, so the run's other formatting stays.
    QTextCharFormat drawn;
    drawn.setForeground(shown);
    const QTextBlock block = currentBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (!format.hasProperty(QTextFormat::ForegroundBrush) || format.foreground().style() != Qt::SolidPattern)
            continue;
        // setFormat counts from the start of the block: a fragment at 110 in a block at 100 starts
        // at 10.
        if (format.foreground().color().rgb() == m_default.rgb())
            setFormat(fragment.position() - block.position(), fragment.length(), drawn);
    }
}

bool DefaultTextColour::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &m_editor && event->type() == QEvent::PaletteChange) {
        if (m_yieldedTo)
            m_yieldedTo->rehighlight();
        else
            rehighlight();
    }
    // The event is passed on, so the editor still handles its own palette change.
    return QSyntaxHighlighter::eventFilter(watched, event);
}

} // namespace larkspan
