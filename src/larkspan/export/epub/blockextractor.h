#pragma once

#include "utils/htmltokenizer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

// Turns one fragment of stored markup into the blocks of an XHTML (EPUB)
// or HTML page: paragraphs with their alignment and indent (and, in XHTML,
// their colour and span fonts), headings, rules, lists and pictures. One
// extractor per fragment, so an element left open never reaches the next.
// Text outside any block, and blocks left open at the end, are written too:
// nothing the author typed is lost.
class BlockExtractor : public HtmlTokenHandler {
public:
    enum class Flavour { Xhtml, Html };

    // `imageSources`: the picture files this run wrote; an image element
    // is kept only when it carries the run's marker and one of these
    // sources (stored markup cannot forge a picture into the book).
    BlockExtractor(Flavour flavour, bool includeAuthorNotes, const QSet<QString> *imageSources = nullptr);

    static QStringList extract(const QString &html, Flavour flavour, bool includeAuthorNotes,
                               const QSet<QString> *imageSources = nullptr);

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

    // Closes what is still open and returns the finished blocks.
    QStringList finish();

    // The attribute that marks an image element made from an image token.
    static inline const QString IMAGE_MARKER = QStringLiteral("lk-img-uuid");

private:
    struct OpenList {
        QString type; // "ul" or "ol"
        QStringList items;
        // The item of the enclosing list this list was opened in, if any.
        bool enclosingItemOpen = false;
        QStringList enclosingItemParts;
    };

    bool xhtml() const { return m_flavour == Flavour::Xhtml; }
    void clearBlock();
    QString takeBlockText();
    void endBlock();
    void endItem();
    void endList();
    void flushLooseText();
    void appendBlock(const QString &block);
    QString spanOpening(const QString &style);
    QString imageElement(const HtmlAttributes &attributes) const;

    Flavour m_flavour;
    bool m_includeAuthorNotes;
    const QSet<QString> *m_imageSources;

    int m_skipDepth = 0;
    bool m_skipParagraph = false;
    // A block element is open (its end tag not seen yet).
    bool m_inBlock = false;
    QStringList m_blocks;
    QStringList m_pieces;
    QStringList m_closing;
    QString m_blockTag = QStringLiteral("p");
    QString m_indent;
    QString m_align;
    QString m_colour;
    QList<OpenList> m_lists;
    bool m_itemOpen = false;
    QStringList m_itemParts;
};

} // namespace larkspan
