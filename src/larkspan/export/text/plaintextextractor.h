#pragma once

#include "utils/htmltokenizer.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// Reads one fragment of stored markup into the paragraphs of a plain-text
// file: headings and paragraphs as they are, list items with "• " or their
// number, a rule as "---". Text outside any block is never written.
class PlainTextExtractor : public HtmlTokenHandler {
public:
    explicit PlainTextExtractor(bool includeAuthorNotes);

    static QStringList extract(const QString &html, bool includeAuthorNotes);
    const QStringList &paragraphs() const { return m_paragraphs; }

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

private:
    struct OpenList {
        bool ordered = false;
        int counter = 0;
    };

    static bool isBlockTag(const QString &name);
    void finishItem();

    bool m_includeAuthorNotes;
    QStringList m_paragraphs;
    QString m_buffer;
    QString m_blockTag = QStringLiteral("p");
    int m_skipDepth = 0;
    bool m_skipParagraph = false;
    QList<OpenList> m_lists;
    bool m_inListItem = false;
    QStringList m_itemParts;
};

} // namespace larkspan
