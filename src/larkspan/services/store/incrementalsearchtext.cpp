#include "services/store/incrementalsearchtext.h"

#include "services/store/indexhitcache.h"
#include "utils/textrules.h"

#include <algorithm>

namespace larkspan {

namespace {

// What the editor writes at the end of every paragraph.
constexpr QStringView PARAGRAPH_END = u"</p>\n";

// The tags whose blocks the derivation removes whole, opening and closing.
constexpr QStringView HIDDEN_TAGS[] = {u"<head", u"<style", u"<script", u"</head", u"</style", u"</script"};
constexpr qsizetype LONGEST_HIDDEN_TAG = 8;

// Just past the last hidden tag name in `text`, or -1 when it holds none.
qsizetype hiddenTagsEnd(QStringView text) {
    qsizetype end = -1;
    for (QStringView tag : HIDDEN_TAGS) {
        const qsizetype at = text.lastIndexOf(tag, -1, Qt::CaseInsensitive);
        if (at >= 0)
            end = std::max(end, at + tag.size());
    }
    return end;
}

// Markup whose derivation is not the plain scans everywhere.
bool derivedWholeOnly(QStringView text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.isSurrogate() || c.unicode() == 0x017F; });
}

// Whether the tag opening at `open` may be a line break or a block end,
// which the derivation turns into a line feed before it removes the other
// tags. Erring towards yes only costs a cut.
bool mayBecomeLineFeed(const QString &markup, qsizetype open) {
    const QStringView rest = QStringView(markup).mid(open);
    if (rest.startsWith(u"<br", Qt::CaseInsensitive))
        return true;
    if (rest.size() < 3 || rest.at(1) != QLatin1Char('/'))
        return false;
    const char16_t first = QChar(rest.at(2)).toLower().unicode();
    return first == u'p' || first == u'd' || first == u'l' || first == u't' || first == u'h';
}

} // namespace

void IncrementalSearchText::clear() {
    m_markup.clear();
    m_stretches.clear();
    m_valid = false;
    m_lastDerived = 0;
}

// A cut at `at` (just after a paragraph end) splits the derivation in two
// that join to the whole: every hidden block ends before it, and the tag
// nearest before the paragraph's end is a closed one that survives to the
// removal of the tags, so no "<" before the cut looks for its ">" past it.
// Character references stop at the line feed before the cut; the white
// space around it is joined when the stretches are.
bool IncrementalSearchText::isCut(const QString &markup, qsizetype at) const {
    if (at < m_firstCut || at < PARAGRAPH_END.size() ||
        QStringView(markup).mid(at - PARAGRAPH_END.size(), PARAGRAPH_END.size()) != PARAGRAPH_END)
        return false;
    qsizetype k = at - PARAGRAPH_END.size() - 1;
    while (k >= 0 && markup.at(k) != QLatin1Char('>') && markup.at(k) != QLatin1Char('<'))
        --k;
    if (k < m_firstCut || markup.at(k) != QLatin1Char('>'))
        return false;
    const qsizetype open = markup.lastIndexOf(QLatin1Char('<'), k);
    return open < 0 || markup.indexOf(QLatin1Char('>'), open) != k || !mayBecomeLineFeed(markup, open);
}

void IncrementalSearchText::derive(const QString &markup, qsizetype from, qsizetype to, std::vector<Stretch> &out) const {
    auto stretch = [&](qsizetype start, qsizetype end) {
        out.push_back(Stretch{start, IndexHitCache::collapseSearchSpace(
                                       IndexHitCache::plainText(markup.mid(start, end - start)))});
    };
    qsizetype start = from;
    for (qsizetype end = markup.indexOf(PARAGRAPH_END, from); end >= 0; end = markup.indexOf(PARAGRAPH_END, end + 1)) {
        const qsizetype cut = end + PARAGRAPH_END.size();
        if (cut >= to)
            break;
        if (cut > start && isCut(markup, cut)) {
            stretch(start, cut);
            start = cut;
        }
    }
    stretch(start, to);
}

QString IncrementalSearchText::joined() const {
    qsizetype total = 0;
    for (const Stretch &stretch : m_stretches)
        total += stretch.collapsed.size();
    QString all;
    all.reserve(total);
    for (const Stretch &stretch : m_stretches) {
        QStringView text = stretch.collapsed;
        // A run of white space across a cut is one space, as in the whole.
        if (text.startsWith(QLatin1Char(' ')) && all.endsWith(QLatin1Char(' ')))
            text = text.mid(1);
        all += text;
    }
    return stripSpace(all);
}

QString IncrementalSearchText::build(const QString &markup) {
    m_lastDerived = markup.size();
    m_stretches.clear();
    m_markup = markup;
    m_valid = !derivedWholeOnly(markup);
    if (!m_valid)
        return IndexHitCache::searchText(markup);
    const qsizetype hiddenEnd = hiddenTagsEnd(markup);
    if (hiddenEnd < 0) {
        m_firstCut = 0;
    } else {
        const qsizetype close = markup.indexOf(QLatin1Char('>'), hiddenEnd);
        m_firstCut = close < 0 ? markup.size() + 1 : close + 1;
    }
    derive(markup, 0, markup.size(), m_stretches);
    return joined();
}

QString IncrementalSearchText::searchText(const QString &markup) {
    if (!m_valid)
        return build(markup);
    const qsizetype oldN = m_markup.size();
    const qsizetype n = markup.size();
    const qsizetype limit = std::min(oldN, n);
    const qsizetype same =
        std::mismatch(markup.cbegin(), markup.cbegin() + limit, m_markup.cbegin()).first - markup.cbegin();
    if (same == oldN && same == n) {
        m_lastDerived = 0;
        return joined();
    }
    qsizetype after = 0;
    while (after < limit - same && markup.at(n - 1 - after) == m_markup.at(oldN - 1 - after))
        ++after;
    // The head and the blocks that hide text end before the first cut.
    if (same < m_firstCut)
        return build(markup);
    const qsizetype delta = n - oldN;
    const qsizetype changedEnd = n - after;
    const qsizetype margin = LONGEST_HIDDEN_TAG;
    const qsizetype checkFrom = std::max<qsizetype>(0, same - margin);
    const QStringView changed = QStringView(markup).mid(checkFrom, std::min(n, changedEnd + margin) - checkFrom);
    if (derivedWholeOnly(changed) || hiddenTagsEnd(changed) >= 0)
        return build(markup);

    // The stretches from the one the change starts in to the first one whose
    // paragraph end lies in the common end, which must still be a cut.
    auto byStart = [](const Stretch &stretch, qsizetype at) { return stretch.start < at; };
    auto first = std::upper_bound(m_stretches.begin(), m_stretches.end(), same,
                                  [](qsizetype at, const Stretch &stretch) { return at < stretch.start; }) -
                 1;
    auto last = std::lower_bound(first + 1, m_stretches.end(), oldN - after + PARAGRAPH_END.size(), byStart);
    while (last != m_stretches.end() && !isCut(markup, last->start + delta))
        ++last;
    const qsizetype from = first->start;
    const qsizetype to = last == m_stretches.end() ? n : last->start + delta;

    std::vector<Stretch> derived;
    derive(markup, from, to, derived);
    m_lastDerived = to - from;
    for (auto it = last; it != m_stretches.end(); ++it)
        it->start += delta;
    const auto at = m_stretches.erase(first, last);
    m_stretches.insert(at, std::make_move_iterator(derived.begin()), std::make_move_iterator(derived.end()));
    m_markup = markup;
    return joined();
}

} // namespace larkspan
