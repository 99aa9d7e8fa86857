#pragma once

#include <QColor>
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

protected:
    void highlightBlock(const QString &text) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTextEdit &m_editor;
    QColor m_default;
};

} // namespace larkspan
