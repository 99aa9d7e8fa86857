#pragma once

#include "utils/htmltokenizer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

// Turns one fragment of stored markup into CommonMark blocks: paragraphs,
// headings at the level they were stored at, rules, whole top-level lists
// (nested lists under the item they belong to), emphasis markers, links a
// reader may follow and image links. Text is escaped so that it reads back
// as the same text. One converter per fragment.
class MarkdownConverter : public HtmlTokenHandler {
public:
    // `imageSources`: the picture files this run wrote (see BlockExtractor).
    MarkdownConverter(bool includeAuthorNotes, const QSet<QString> *imageSources = nullptr);

    static QStringList convert(const QString &html, bool includeAuthorNotes, const QSet<QString> *imageSources = nullptr);

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;
    QStringList finish();

private:
    enum class Kind { Bold, Italic, Underline, Strike, None, Link, Span };
    struct Mark {
        Kind kind;
        QStringList markers; // what it opened, in order
    };
    struct OpenList {
        QString type;
        QStringList lines; // relative to the list's own marker column
        int counter = 0;
        int lastMarkerWidth = 0;
        bool enclosingItemOpen = false;
        QStringList enclosingItemParts;
        QStringList enclosingItemNested;
    };

    void open(Kind kind, const QStringList &markers);
    void closeMark(const Mark &mark);
    void closeAll();
    QString takeBlockText();
    void endBlock();
    void endItem();
    void endList();
    void flushLooseText();
    void endLink();

    bool m_includeAuthorNotes;
    const QSet<QString> *m_imageSources;
    int m_skipDepth = 0;
    bool m_skipParagraph = false;
    bool m_inBlock = false;
    QStringList m_blocks;
    QStringList m_pieces;
    QList<Mark> m_marks;
    QString m_blockTag = QStringLiteral("p");
    QString m_linkTarget;
    qsizetype m_linkStart = -1;
    QList<OpenList> m_lists;
    bool m_itemOpen = false;
    QStringList m_itemParts;
    QStringList m_itemNested; // lines of lists nested in the open item
};

} // namespace larkspan
