#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QTextFrameFormat>
#include <QVector>

class QTextBlock;
class QTextDocument;

namespace larkspan {

// The HTML of a rich-text document, the same text as QTextDocument::toHtml,
// kept paragraph by paragraph so that a keystroke exports only the
// paragraph it changed instead of the whole document (a long scene costs
// milliseconds a key otherwise). It holds for documents made only of plain
// paragraphs and headings; a list, a table, an image or an edit across
// paragraphs makes the next call export the whole document and start over.
class IncrementalHtml : public QObject {
    Q_OBJECT
public:
    explicit IncrementalHtml(QTextDocument &document, QObject *parent = nullptr);

    // The document's HTML now.
    QString html();
    // The document's HTML, as it was just exported whole by the caller.
    void seed(const QString &wholeHtml);
    // Whether the last html() re-exported changed paragraphs only.
    bool lastWasIncremental() const { return m_lastIncremental; }

private:
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void rebuild(const QString &wholeHtml);
    bool refreshDirty();
    QString blockHtml(const QTextBlock &block) const;
    bool sameDocumentFormats() const;

    QTextDocument &m_document;
    bool m_valid = false;
    bool m_lastIncremental = false;
    QString m_head;
    QVector<QString> m_blocks;
    QVector<int> m_revisions;
    QVector<int> m_dirty;
    QFont m_defaultFont;
    QTextFrameFormat m_rootFormat;
    qreal m_documentMargin = 0;
    qreal m_indentWidth = 0;
};

} // namespace larkspan
