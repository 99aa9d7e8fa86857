#pragma once

#include <QColor>
#include <QPointer>
#include <QSyntaxHighlighter>

class QTextEdit;

namespace larkspan {

// Prose typed in the editor is stored in the manuscript's default text
// colour (black unless the author chose another), which a dark theme would
// draw as black on dark grey. Runs in that colour are drawn in the editor's
// own text colour instead; only the drawing changes, never the document, so
// the stored markup and every export keep the colour.
class DefaultTextColour : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit DefaultTextColour(QTextEdit &editor);

    // The manuscript's default colour; an invalid colour maps nothing.
    void setDefaultColour(const QColor &colour);
    QColor defaultColour() const { return m_default; }
    // The colour such runs are drawn in: the editor's palette text colour.
    QColor shownColour() const;
    // Whether any run is drawn in another colour at all (a dark theme over
    // a dark default), and whether a run stored in this format is.
    bool mapsAnyColour() const;
    bool maps(const QTextCharFormat &stored) const;
    // Another highlighter of the same document draws these runs (only one
    // highlighter's formats survive on a paragraph): this one steps off the
    // document and asks that one to draw again when the colours change.
    // Null takes the document back.
    void yieldTo(QSyntaxHighlighter *other);

protected:
    void highlightBlock(const QString &text) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTextEdit &m_editor;
    QColor m_default;
    QPointer<QSyntaxHighlighter> m_yieldedTo;
};

} // namespace larkspan
