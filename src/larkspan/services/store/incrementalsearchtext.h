#pragma once

#include <QString>
#include <vector>

namespace larkspan {

// The search text of one leaf's markup (IndexHitCache::searchText), kept
// paragraph by paragraph, so that the next markup of the same leaf costs
// the derivation of the paragraphs it changed only: a keystroke in a long
// scene otherwise strips the tags of the whole scene, decodes and collapses
// it again.
//
// The markup is cut only after a paragraph's "</p>" and line feed, and only
// where the derivation provably carries nothing across the cut: no head,
// style or script block reaches past it, and the text just before it holds
// no tag left open. Markup with a long s or a surrogate, whose derivation
// follows the pattern engine's own rules, is derived whole every time.
class IncrementalSearchText {
public:
    // IndexHitCache::searchText(markup), deriving again only what differs
    // from the markup given last.
    QString searchText(const QString &markup);
    void clear();
    // How much of the last markup given was derived again, in UTF-16 units.
    qsizetype lastDerived() const { return m_lastDerived; }

private:
    struct Stretch {
        qsizetype start; // in the markup
        QString collapsed; // its plain text with white space runs collapsed
    };
    QString build(const QString &markup);
    bool isCut(const QString &markup, qsizetype at) const;
    void derive(const QString &markup, qsizetype from, qsizetype to, std::vector<Stretch> &out) const;
    QString joined() const;

    QString m_markup;
    std::vector<Stretch> m_stretches;
    // No cut lies before it: the head, style and script blocks end before.
    qsizetype m_firstCut = 0;
    bool m_valid = false;
    qsizetype m_lastDerived = 0;
};

} // namespace larkspan
