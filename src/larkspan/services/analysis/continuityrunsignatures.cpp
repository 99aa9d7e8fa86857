// The signature rule of a continuity run: templates read as regular
// expressions, and the raw prose read through the check's own selector map.
#include "services/analysis/continuityrun.h"

#include "utils/boundedregex.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

const QRegularExpression &placeholderRe() {
    static const QRegularExpression re(QStringLiteral("%([^%]+)%"));
    return re;
}

const QRegularExpression &keywordFieldRe() {
    static const QRegularExpression re(QStringLiteral("^keyword\\s*(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A merge token of a selector and a field, with at most one part after it.
const QRegularExpression &fieldTokenRe() {
    static const QRegularExpression re(
        QStringLiteral("<<\\s*([A-Za-z0-9_]+)\\s*:([^<>:]*)(?::[^<>:]*)?>>"));
    return re;
}

QStringList pronounParts(const QString &pronouns) {
    QStringList parts;
    for (const QString &part : pronouns.split(QLatin1Char('/'))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts;
}

// The N-th term, counted from 1; nothing when N is out of range.
std::optional<QString> nthTerm(const QStringList &terms, const QString &number) {
    bool ok = false;
    const int n = number.toInt(&ok);
    if (!ok || n < 1 || n > terms.size())
        return std::nullopt;
    return terms.at(n - 1).trimmed();
}

// Whether '|' may stand outside every group of the pattern, which makes
// the pattern's start optional. Quoting, comments and extended mode hide
// what a bracket means, so they count as yes.
bool hasTopLevelAlternation(const QString &pattern) {
    static const QRegularExpression unclear(QStringLiteral("\\\\Q|\\(\\?#|\\(\\?[A-Za-z^-]*x"));
    if (pattern.contains(unclear))
        return true;
    int depth = 0;
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (inClass) {
            inClass = c != QLatin1Char(']');
        } else if (c == QLatin1Char('[')) {
            inClass = true;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char('|') && depth <= 0) {
            return true;
        }
    }
    return false;
}

// Hashed three-character pieces of case-folded text: a literal whose pieces
// are not all among a text's cannot occur in it.
constexpr int GRAM_BITS = 1 << 16;

quint32 gramOf(char16_t a, char16_t b, char16_t c) {
    return ((quint32(a) * 0x9E3779B1u) ^ (quint32(b) * 0x85EBCA77u) ^ (quint32(c) * 0xC2B2AE3Du)) >> 16;
}

char16_t foldedUnit(char16_t u) {
    // ASCII folds by itself; only other characters need the Unicode tables.
    if (u < 0x80)
        return u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
    return QChar(u).toCaseFolded().unicode();
}

QString folded(const QString &text) {
    QString out = text;
    char16_t *units = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < out.size(); ++i)
        units[i] = foldedUnit(units[i]);
    return out;
}

// For each piece of the literals asked about, the leaves whose folded text
// has a piece of the same hash: a literal can only occur in a leaf that has
// every one of its pieces. Only the pieces of those literals are kept, so
// the index grows with the signatures, not with the text.
struct GramIndex {
    std::vector<int> slotOf; // piece hash -> slot, -1 for a piece no literal has
    // The pieces that have a slot, one bit each: small enough to stay in the
    // cache while a leaf is read, which the slot table is not.
    std::vector<quint64> wanted;
    std::vector<std::vector<quint64>> leaves; // slot -> one bit per leaf
    size_t words = 0;

    GramIndex(const QStringList &foldedLiterals, qsizetype leafCount)
        : slotOf(GRAM_BITS, -1), wanted(GRAM_BITS / 64, 0), words(size_t((leafCount + 63) / 64)) {
        for (const QString &literal : foldedLiterals) {
            const char16_t *u = reinterpret_cast<const char16_t *>(literal.utf16());
            for (qsizetype i = 2; i < literal.size(); ++i) {
                const quint32 gram = gramOf(u[i - 2], u[i - 1], u[i]);
                wanted[gram / 64] |= quint64(1) << (gram % 64);
                int &slot = slotOf[gram];
                if (slot < 0) {
                    slot = int(leaves.size());
                    leaves.emplace_back(words, 0);
                }
            }
        }
    }

    void addLeaf(int leaf, const QString &text) {
        if (leaves.empty() || text.size() < 3)
            return;
        const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
        char16_t a = foldedUnit(u[0]);
        char16_t b = foldedUnit(u[1]);
        for (qsizetype i = 2; i < text.size(); ++i) {
            const char16_t c = foldedUnit(u[i]);
            if (const quint32 gram = gramOf(a, b, c); (wanted[gram / 64] >> (gram % 64)) & 1)
                leaves[size_t(slotOf[gram])][size_t(leaf / 64)] |= quint64(1) << (leaf % 64);
            a = b;
            b = c;
        }
    }

    // One bit per leaf that may hold the literal, which must be among those
    // the index was built for.
    std::vector<quint64> leavesHolding(const QString &foldedLiteral) const {
        std::vector<quint64> out(words, ~quint64(0));
        const char16_t *u = reinterpret_cast<const char16_t *>(foldedLiteral.utf16());
        for (qsizetype i = 2; i < foldedLiteral.size(); ++i) {
            const std::vector<quint64> &holding = leaves[size_t(slotOf[gramOf(u[i - 2], u[i - 1], u[i])])];
            for (size_t w = 0; w < words; ++w)
                out[w] &= holding[w];
        }
        return out;
    }
};

// Compiled signature patterns, kept per thread like the term patterns: the
// same templates come back on every run, and compiling each for the JIT
// costs more than most of its searches.
std::shared_ptr<const BoundedRegex> signatureRegex(const QString &pattern) {
    thread_local QHash<QString, std::shared_ptr<const BoundedRegex>> cache;
    auto it = cache.constFind(pattern);
    if (it == cache.constEnd()) {
        if (cache.size() > 2048)
            cache.clear();
        it = cache.insert(pattern, std::make_shared<const BoundedRegex>(pattern));
    }
    return *it;
}

bool isPlainAscii(const QString &text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

} // namespace

QString ContinuityRun::requiredLiteral(const Entity &entity, const QString &templateText) const {
    // Only a template that starts with a filled placeholder, not made
    // optional by a quantifier or an alternative, is sure to hold its text.
    const QRegularExpressionMatch first = placeholderRe().match(templateText);
    if (!first.hasMatch() || first.capturedStart() != 0 || hasTopLevelAlternation(templateText))
        return {};
    const QChar next = first.capturedEnd() < templateText.size() ? templateText.at(first.capturedEnd()) : QChar();
    if (next == QLatin1Char('?') || next == QLatin1Char('*') || next == QLatin1Char('+') || next == QLatin1Char('{'))
        return {};
    const QString inner = first.captured(1).trimmed();
    QString literal;
    if (const QRegularExpressionMatch keyword = keywordFieldRe().match(inner); keyword.hasMatch())
        literal = nthTerm(entity.terms, keyword.captured(1)).value_or(QString());
    else if (inner.compare(QLatin1String("pronoun"), Qt::CaseInsensitive) != 0)
        literal = entity.variables.value(inner.toLower());
    // Case-insensitive matching of other scripts is left to the pattern.
    if (literal.size() < 3 || !isPlainAscii(literal))
        return {};
    return folded(literal);
}

QString ContinuityRun::signaturePattern(const Entity &entity, const QString &templateText) const {
    QString pattern;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = placeholderRe().globalMatch(templateText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        pattern += QStringView(templateText).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString inner = match.captured(1).trimmed();
        QString replacement;
        if (const QRegularExpressionMatch keyword = keywordFieldRe().match(inner); keyword.hasMatch()) {
            if (const std::optional<QString> term = nthTerm(entity.terms, keyword.captured(1)))
                replacement = QRegularExpression::escape(*term);
        } else if (inner.compare(QLatin1String("pronoun"), Qt::CaseInsensitive) == 0) {
            QStringList parts = pronounParts(entity.pronouns);
            for (QString &part : parts)
                part = QRegularExpression::escape(part);
            if (!parts.isEmpty())
                replacement = QStringLiteral("(?:") + parts.join(QLatin1Char('|')) + QLatin1Char(')');
        } else {
            replacement = QRegularExpression::escape(entity.variables.value(inner.toLower()));
        }
        // A placeholder that cannot be filled matches only its own characters.
        pattern += replacement.isEmpty() ? QRegularExpression::escape(match.captured(0)) : replacement;
    }
    pattern += QStringView(templateText).mid(last);
    return pattern;
}

QString ContinuityRun::resolvedRaw(const Leaf &leaf, const QHash<QString, int> &selectorMap) const {
    if (!leaf.rawHoldsToken)
        return leaf.raw;
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = fieldTokenRe().globalMatch(leaf.raw);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(leaf.raw).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString selector = match.captured(1);
        const QString selectorWords = QString(selector).replace(QLatin1Char('_'), QLatin1Char(' '));
        const auto owner = selectorMap.constFind(normalForm(selector));
        if (owner == selectorMap.constEnd()) {
            out += selectorWords;
            continue;
        }
        const Entity &entity = m_entities[*owner];
        const QString field = match.captured(2).replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
        QString value;
        if (const QRegularExpressionMatch keyword = keywordFieldRe().match(field); keyword.hasMatch()) {
            value = nthTerm(entity.terms, keyword.captured(1)).value_or(QString());
        } else if (field.compare(QLatin1String("pronoun"), Qt::CaseInsensitive) == 0) {
            value = pronounParts(entity.pronouns).value(0);
        } else {
            value = entity.variables.value(field.toLower());
        }
        out += value.isEmpty() ? selectorWords : value;
    }
    out += QStringView(leaf.raw).mid(last);
    return out;
}

ContinuityFinding ContinuityRun::entitySignatures() const {
    ContinuityFinding finding{QStringLiteral("Entity Signatures"), Severity::Ok, {}, {}, {}, {}};
    bool anySignature = false;
    for (const Entity &entity : m_entities)
        anySignature = anySignature || !entity.signatures.isEmpty();
    if (!anySignature) {
        finding.headline = QStringLiteral("No entity signatures defined.");
        finding.detail = QStringLiteral("Add signature templates in the entity management dialogs to enable phrase-range "
                                        "continuity checking.");
        return finding;
    }
    QHash<QString, int> selectorMap;
    for (int e = 0; e < m_entities.size(); ++e)
        for (const QString &term : m_entities[e].terms)
            selectorMap.insert(normalForm(term), e); // a later entity takes a shared form
    selectorMap.remove(QString());

    // Read once per run: the resolution depends on the leaf alone.
    QList<QString> resolved(m_leaves.size());
    std::vector<bool> wellFormed(size_t(m_leaves.size()), false);
    for (int l = 0; l < m_leaves.size(); ++l) {
        const Leaf &leaf = m_leaves[l];
        resolved[l] = resolvedRaw(leaf, selectorMap);
        wellFormed[size_t(l)] = leaf.rawHoldsToken ? resolved[l].isValidUtf16() : leaf.rawWellFormed;
    }
    // The text each template is sure to hold, in the order they are tried.
    QStringList literals;
    for (const Entity &entity : m_entities)
        for (const Signature &signature : entity.signatures)
            literals.append(requiredLiteral(entity, signature.templateText.trimmed()));
    QStringList wanted = literals;
    wanted.removeAll(QString());
    GramIndex grams(wanted, m_leaves.size());
    if (!wanted.isEmpty())
        for (int l = 0; l < m_leaves.size(); ++l)
            grams.addLeaf(l, resolved[l]);

    qsizetype signatureIndex = 0;
    for (const Entity &entity : m_entities) {
        for (const Signature &signature : entity.signatures) {
            const QString templateText = signature.templateText.trimmed();
            const QString literal = literals.at(signatureIndex++);
            if (templateText.isEmpty())
                continue;
            const QString label = signature.label.isEmpty() ? templateText.left(50) : signature.label;
            const QString prefix = QStringLiteral("'") + entity.name + QStringLiteral("' \u2014 '") + label +
                                   QStringLiteral("': ");
            const std::shared_ptr<const BoundedRegex> compiled = signatureRegex(signaturePattern(entity, templateText));
            const BoundedRegex &regex = *compiled;
            if (!regex.isValid()) {
                finding.notes.append(QStringLiteral("'") + entity.name + QStringLiteral("' \u2014 pattern ") +
                                     templateText + QStringLiteral(" was not used: ") + regex.errorString() +
                                     QLatin1Char('.'));
                continue;
            }
            bool outOfBudget = false;
            const std::vector<quint64> candidates = literal.isEmpty() ? std::vector<quint64>() : grams.leavesHolding(literal);
            auto matchesAt = [&](int leafIndex) {
                const QString &text = resolved.at(leafIndex);
                if (text.isEmpty() ||
                    (!literal.isEmpty() && !((candidates[size_t(leafIndex / 64)] >> (leafIndex % 64)) & 1)))
                    return false;
                const BoundedRegex::Outcome outcome = regex.search(text, wellFormed[size_t(leafIndex)]);
                outOfBudget = outOfBudget || outcome == BoundedRegex::Outcome::OutOfBudget;
                return outcome == BoundedRegex::Outcome::Match;
            };
            const int start = leafIndexOf(signature.startId);
            const int end = leafIndexOf(signature.endId);
            if (start < 0 && end < 0) {
                finding.breakdown.append({prefix + QStringLiteral("no node range defined"), {}, {}});
                bool anywhere = false;
                for (int l = 0; l < m_leaves.size() && !anywhere; ++l)
                    anywhere = matchesAt(l);
                if (!anywhere)
                    finding.breakdown.append({prefix + QStringLiteral("signature not found anywhere in manuscript"), {}, {}});
            } else {
                auto inside = [&](int l) { return (start < 0 || l >= start) && (end < 0 || l <= end); };
                bool within = false;
                for (int l = 0; l < m_leaves.size() && !within; ++l)
                    within = inside(l) && matchesAt(l);
                if (!within)
                    finding.breakdown.append({prefix + QStringLiteral("signature not found within its defined range"),
                                              signature.startId, signature.startType});
                for (int l = 0; l < m_leaves.size(); ++l)
                    if (!inside(l) && matchesAt(l))
                        finding.breakdown.append({prefix + QStringLiteral("signature found outside its defined range"),
                                                  m_leaves[l].id, m_leaves[l].type});
            }
            if (outOfBudget)
                finding.notes.append(QStringLiteral("'") + entity.name + QStringLiteral("' \u2014 pattern ") + templateText +
                                     QStringLiteral(" took too long to match somewhere and counted as no match there."));
        }
    }
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("All entity signatures are consistent."),
                                        .clearDetail = QStringLiteral("Every defined signature was found within its node range and not found outside "
                                                                      "it."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("signature issue"),
                                        .plural = QStringLiteral("signature issues"),
                                        .detail = QStringLiteral("Issues include: signatures missing from their defined range, signatures found "
                                                                 "outside their range, or signatures with no range defined. Click an item to "
                                                                 "navigate to the flagged node.")});
}

} // namespace larkspan
