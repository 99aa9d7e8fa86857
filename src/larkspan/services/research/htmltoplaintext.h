#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// The reader-mode text of a web page: its readable blocks (paragraphs,
// headings, list items, ...) one after another, navigation, forms, headers,
// footers and scripts left out, headings marked with "# " or "## ". Made
// anew for each page; `feed` never throws.
class HtmlToPlainText {
public:
    static constexpr int MAX_CHARS = 50000;

    void feed(const QString &html);
    QString toText() const;

    void startTag(const QString &name);
    void endTag(const QString &name);
    void text(const QString &text);
    void flush();

private:
    QStringList m_blocks;
    QStringList m_pieces;
    int m_skipDepth = 0;
    std::optional<int> m_headingLevel;
};

} // namespace larkspan
