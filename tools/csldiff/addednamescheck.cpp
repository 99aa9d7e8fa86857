#include "addednamescheck.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

namespace larkspan {

QStringList citeParts(const QString &text) {
    // "; " parts, but for the semicolon that ends an HTML entity ("&#62; [accessed").
    static const QRegularExpression delimiter(QStringLiteral("(?<!&#\\d|&#\\d\\d|&#\\d\\d\\d|&#\\d\\d\\d\\d|&amp|&lt|&gt|&quot|&apos|&nbsp); "));
    return text.split(delimiter);
}

QStringList diffTokens(const QString &text) {
    static const QRegularExpression token(QStringLiteral("<[^>]*>|\\p{L}+|\\p{N}+|\\s+|."), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (auto it = token.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

namespace {

// What may come or go around added names: the et-al term, "and" (word or
// symbol), "and others", and the delimiters and spaces between names.
bool isGlue(const QString &t) {
    static const QSet<QString> glue{QStringLiteral("et"), QStringLiteral("al"), QStringLiteral("and"), QStringLiteral("others"),
                                    QStringLiteral("&"),  QStringLiteral(","),  QStringLiteral("."),   QStringLiteral("-"),
                                    QStringLiteral("’"),  QStringLiteral("'")};
    return glue.contains(t) || t.trimmed().isEmpty();
}


// Whether ours' tokens become the reference's with only glue changed and at
// least one token of `inserted` added: a walk over reach[i][j], bit 1 when
// ours' first i tokens are the reference's first j with only glue changed,
// bit 2 the same with an insertion. `oursGlue` tells which of ours may go,
// `refGlue` which of the reference's may come.
bool insertedOnly(const QStringList &a, const QStringList &b, const std::function<bool(const QString &)> &oursGlue,
                  const std::function<bool(const QString &)> &refGlue, const std::function<bool(const QString &)> &inserted) {
    const qsizetype n = a.size(), m = b.size();
    std::vector<unsigned char> reach(size_t((n + 1) * (m + 1)), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> unsigned char & { return reach[size_t(i * (m + 1) + j)]; };
    at(0, 0) = 1;
    for (qsizetype i = 0; i <= n; ++i)
        for (qsizetype j = 0; j <= m; ++j) {
            const unsigned char here = at(i, j);
            if (here == 0)
                continue;
            if (i < n && j < m && a.at(i) == b.at(j))
                at(i + 1, j + 1) |= here;
            if (i < n && oursGlue(a.at(i)))
                at(i + 1, j) |= here;
            if (j < m) {
                if (refGlue(b.at(j)))
                    at(i, j + 1) |= here;
                else if (inserted(b.at(j)))
                    at(i, j + 1) |= 2;
            }
        }
    return (at(n, m) & 2) != 0;
}

} // namespace

AddedNamesCheck::AddedNamesCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                                 CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {
    // Only a style that adds names to tell cites apart has this class.
    static const QRegularExpression addsNames(QStringLiteral("<citation\\b[^>]*\\bdisambiguate-add-names=\"true\""));
    const QString xml = QString::fromUtf8(styleXml);
    styleAddsNames = addsNames.match(xml).hasMatch();
    // Given names expanded to tell cites apart, and only them: the other
    // rules expand every ambiguous name, in unambiguous cites too.
    static const QRegularExpression citation(QStringLiteral("<citation\\b[^>]*>"));
    const QString opening = citation.match(xml).captured();
    static const QRegularExpression sortedCites(QStringLiteral("<citation\\b.*?(<sort\\b|</citation>)"),
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression substituteAttr(QStringLiteral("<bibliography\\b[^>]*\\bsubsequent-author-substitute=\"([^\"]*)\""));
    substitute = substituteAttr.match(xml).captured(1);
    static const QRegularExpression numericEntity(QStringLiteral("&#(x?)([0-9A-Fa-f]+);"));
    for (QRegularExpressionMatch m = numericEntity.match(substitute); m.hasMatch(); m = numericEntity.match(substitute))
        substitute.replace(m.capturedStart(), m.capturedLength(), QChar(char16_t(m.captured(2).toUInt(nullptr, m.captured(1).isEmpty() ? 10 : 16))));
    styleInitializes = xml.contains(QLatin1String("initialize-with="));
    styleHasCondition = xml.contains(QLatin1String("disambiguate=\"true\""));
    citesSorted = sortedCites.match(xml).captured(1) != QLatin1String("</citation>");
    styleExpandsByCite = opening.contains(QLatin1String("disambiguate-add-givenname=\"true\"")) &&
                         (!opening.contains(QLatin1String("givenname-disambiguation-rule=")) ||
                          opening.contains(QLatin1String("givenname-disambiguation-rule=\"by-cite\"")));
    for (qsizetype i = 0; i < items.size(); ++i)
        itemAt.insert(items.at(i).value(QStringLiteral("id")).toString(), i);
}

AddedNamesCheck::~AddedNamesCheck() = default;

QSet<QString> AddedNamesCheck::nameWords(const QJsonObject &item) {
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> out;
    const auto add = [&](const QString &text, bool initials) {
        for (auto it = letters.globalMatch(text); it.hasNext();) {
            const QString word = it.next().captured();
            out.insert(word);
            if (initials)
                out.insert(word.left(1));
        }
    };
    for (auto v = item.constBegin(); v != item.constEnd(); ++v) {
        if (!v->isArray())
            continue;
        for (const QJsonValue &n : v->toArray()) {
            if (!n.isObject())
                continue;
            const QJsonObject name = n.toObject();
            const QString given = name.value(QStringLiteral("given")).toString();
            const QString family = name.value(QStringLiteral("family")).toString();
            add(given, true);
            for (const char *part : {"family", "literal", "non-dropping-particle", "dropping-particle", "suffix"})
                add(name.value(QLatin1String(part)).toString(), false);
            // Names in scripts written without spaces print as one word
            // ("山田太郎").
            out.insert(family + given);
            out.insert(given + family);
        }
    }
    return out;
}

bool AddedNamesCheck::namesInsertedOnly(const QString &ours, const QString &ref, const QSet<QString> &words) {
    return insertedOnly(diffTokens(ours), diffTokens(ref), isGlue, isGlue,
                        [&](const QString &t) { return t.at(0).isLetter() && words.contains(t); });
}

void AddedNamesCheck::renderProbes() {
    probed = true;
    // A second engine with the same citations, then one cite of each cited
    // work alone (no locator, affixes or suppressed author) at a first and at
    // a later position: what cites of the same set of works render to, as
    // disambiguation depends only on that set.
    CslEngine engine(styleXml);
    engine.setItems(items);
    QSet<QString> seen;
    int note = 0;
    for (const QList<CslCite> &cites : citations) {
        engine.addCitation(cites, ++note);
        for (const CslCite &c : cites)
            if (itemAt.contains(c.id) && !seen.contains(c.id)) {
                seen.insert(c.id);
                cited.append(c.id);
            }
    }
    for (const CslPosition position : {CslPosition::First, CslPosition::Subsequent}) {
        QHash<QString, QStringList> worksOf;
        for (const QString &id : cited) {
            CslCite probe;
            probe.id = id;
            probe.forcedPosition = int(position);
            worksOf[engine.renderCitation(engine.addCitation({probe}, ++note), format)].append(id);
        }
        // Works that render nothing are no cites alike.
        for (auto it = worksOf.cbegin(); it != worksOf.cend(); ++it)
            if (const QStringList &ids = it.value(); ids.size() > 1 && !it.key().isEmpty())
                for (const QString &id : ids)
                    ambiguous.insert(id);
    }
    for (const QString &id : cited) {
        const QStringList entry = engine.bibliographyEntries(format, {id});
        if (!entry.isEmpty())
            entryWorks[entry.first()].append(id);
    }
    // The same citations under a citation that adds no names: the entries
    // as they are ordered.
    if (!styleAddsNames)
        return;
    QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression addsNames(QStringLiteral("(<citation\\b[^>]*\\bdisambiguate-add-names=\")true\""));
    xml.replace(addsNames, QStringLiteral("\\1false\""));
    // Nor do the labels of names ("editors") order anything: a label
    // without a variable is one of names.
    static const QRegularExpression nameLabel(QStringLiteral("<label\\b(?![^>]*\\bvariable=)[^>]*/>"));
    xml.remove(nameLabel);
    CslEngine plain(xml.toUtf8());
    plain.setItems(items);
    note = 0;
    for (const QList<CslCite> &cites : citations)
        plain.addCitation(cites, ++note);
    for (const QString &id : cited) {
        const QStringList entry = plain.bibliographyEntries(format, {id});
        if (!entry.isEmpty())
            plainEntries.insert(id, entry.first());
    }
}

bool AddedNamesCheck::acceptsOwnNamesSubstituted(const QString &ours, const QString &ref,
                                                 const std::function<QString(const QString &)> &compared) {
    if (!styleAddsNames || substitute.isEmpty() || !ours.startsWith(substitute) || ref.startsWith(substitute))
        return false;
    if (!probed)
        renderProbes();
    // Our entry of the work without the substitute: the work's entry alone,
    // as the run compares entries.
    const QString rest = ours.mid(substitute.size());
    QStringList ids;
    QString whole;
    for (auto it = entryWorks.cbegin(); it != entryWorks.cend(); ++it)
        if (const QString text = compared(it.key()); text.endsWith(rest) && text.size() > rest.size())
            ids.append(it.value()), whole = text;
    if (ids.size() != 1)
        return false;
    return namesInsertedOnly(whole, ref, nameWords(items.at(itemAt.value(ids.first())))) && uniqueCites(ids);
}

bool AddedNamesCheck::acceptsSubstitute(const QString &ours, const QString &ref) {
    if (!styleAddsNames || substitute.isEmpty() || ours.startsWith(substitute) == ref.startsWith(substitute))
        return false;
    const QString &withSubstitute = ours.startsWith(substitute) ? ours : ref;
    const QString &withNames = ours.startsWith(substitute) ? ref : ours;
    if (allWords.isEmpty())
        for (const QJsonObject &item : std::as_const(items))
            allWords.unite(nameWords(item));
    // The names in place of the substitute, and nothing else.
    return namesInsertedOnly(withSubstitute.mid(substitute.size()), withNames, allWords);
}

QString AddedNamesCheck::plainEntryOf(const QString &engineEntry) {
    if (!styleAddsNames)
        return engineEntry;
    if (!probed)
        renderProbes();
    QStringList ids = entryWorks.value(engineEntry);
    // An entry whose names the substitute replaced: the work whose entry
    // alone ends as it does.
    if (const qsizetype at = engineEntry.indexOf(substitute); ids.isEmpty() && !substitute.isEmpty() && at >= 0) {
        const QString rest = engineEntry.mid(at + substitute.size());
        for (auto it = entryWorks.cbegin(); it != entryWorks.cend(); ++it)
            if (it.key().endsWith(rest) && it.key().size() > rest.size())
                ids.append(it.value());
    }
    return ids.size() == 1 ? plainEntries.value(ids.first(), engineEntry) : engineEntry;
}

bool AddedNamesCheck::uniqueCites(const QStringList &ids) {
    if (!probed)
        renderProbes();
    for (const QString &id : ids)
        if (ambiguous.contains(id))
            return false;
    return true;
}

bool AddedNamesCheck::acceptsCitation(const QString &ours, const QString &ref, const QStringList &ids) {
    QList<QSet<QString>> words;
    QSet<QString> all;
    for (const QString &id : ids) {
        if (!itemAt.contains(id))
            return false;
        words.append(nameWords(items.at(itemAt.value(id))));
        all.unite(words.last());
    }
    if (!styleAddsNames || ids.isEmpty() || !namesInsertedOnly(ours, ref, all))
        return false;
    // Cite by cite where both sides split into one part per cite: each part
    // that differs needs the names of a work of the citation, and every work
    // whose names could explain it must have a cite of its own (the style may
    // have put the cites in another order). Otherwise every work cited must.
    const QStringList a = citeParts(ours), b = citeParts(ref);
    if (a.size() != ids.size() || b.size() != ids.size())
        return uniqueCites(ids);
    for (qsizetype k = 0; k < a.size(); ++k) {
        if (a.at(k) == b.at(k))
            continue;
        QStringList explaining;
        for (qsizetype w = 0; w < ids.size(); ++w)
            if (namesInsertedOnly(a.at(k), b.at(k), words.at(w)))
                explaining.append(ids.at(w));
        if (explaining.isEmpty() || !uniqueCites(explaining))
            return false;
    }
    return true;
}

bool AddedNamesCheck::acceptsEntry(const QString &engineEntry, const QString &ours, const QString &ref) {
    if (!styleAddsNames)
        return false;
    // The names of every work first, which spares the probes most entries.
    if (allWords.isEmpty())
        for (const QJsonObject &item : std::as_const(items))
            allWords.unite(nameWords(item));
    if (!namesInsertedOnly(ours, ref, allWords))
        return false;
    if (!probed)
        renderProbes();
    const QStringList ids = entryWorks.value(engineEntry);
    // An entry two works share cannot say whose names were added.
    if (ids.size() != 1)
        return false;
    return namesInsertedOnly(ours, ref, nameWords(items.at(itemAt.value(ids.first())))) && uniqueCites(ids);
}

namespace {

// The people of a work's name variables that have a family name.
QList<QJsonObject> peopleOf(const QJsonObject &item) {
    QList<QJsonObject> out;
    for (auto v = item.constBegin(); v != item.constEnd(); ++v) {
        if (!v->isArray())
            continue;
        for (const QJsonValue &n : v->toArray())
            if (n.isObject() && !n.toObject().value(QStringLiteral("family")).toString().isEmpty())
                out.append(n.toObject());
    }
    return out;
}

QStringList givenParts(const QString &given) {
    static const QRegularExpression between(QStringLiteral("[\\s.\\-]+"));
    return given.split(between, Qt::SkipEmptyParts);
}

// The first letters of a given name's parts, upper case: what its initials
// print whatever the style's punctuation.
QString initialLetters(const QString &given) {
    QString out;
    for (const QString &part : givenParts(given))
        out.append(part.left(1).toUpper());
    return out;
}

bool isInitialsOnly(const QString &given) {
    const QStringList parts = givenParts(given);
    return !parts.isEmpty() && std::all_of(parts.cbegin(), parts.cend(), [](const QString &p) { return p.size() == 1; });
}

} // namespace

QString AddedNamesCheck::withoutGivenNames(const QString &text, const QList<QJsonObject> &works, QList<ShownGiven> *shown) {
    struct Form {
        QRegularExpression re;
        ShownGiven given;
    };
    QList<Form> forms;
    QString out = text;
    for (const QJsonObject &item : works)
        for (const QJsonObject &person : peopleOf(item)) {
            const QString family = person.value(QStringLiteral("family")).toString();
            const QString given = person.value(QStringLiteral("given")).toString();
            if (given.isEmpty())
                continue;
            // Names written without spaces ("山田太郎") print their given name
            // after the family name, joined.
            static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
            if (!family.contains(latin) && !given.contains(latin)) {
                if (out.contains(family + given)) {
                    out.replace(family + given, family);
                    if (shown)
                        shown->append({family, given, 2});
                }
                continue;
            }
            // Initials: each part's first letter, a period or not, parts
            // joined by spaces or hyphens; later parts may be left out.
            const QStringList parts = givenParts(given);
            QString initials;
            for (qsizetype i = 0; i < parts.size(); ++i) {
                const QString letter = QStringLiteral("(?i:%1)\\.?").arg(QRegularExpression::escape(parts.at(i).left(1)));
                // A later part may also stay whole ("M.-jun").
                initials += i == 0 ? letter
                                   : QStringLiteral("(?:[\\s\\-]*(?:%1|%2))?").arg(QRegularExpression::escape(parts.at(i)), letter);
            }
            QString particles;
            for (const char *key : {"dropping-particle", "non-dropping-particle"}) {
                QString particle = QRegularExpression::escape(person.value(QLatin1String(key)).toString());
                if (particle.isEmpty())
                    continue;
                particle.replace(QStringLiteral("\\'"), QStringLiteral("['’]")).replace(QStringLiteral("'"), QStringLiteral("['’]"));
                particles += QStringLiteral("(?:%1\\s*)?").arg(particle);
            }
            // Apostrophes as typed or as printed ("O’Brien").
            QString familyPattern = QRegularExpression::escape(family);
            familyPattern.replace(QStringLiteral("\\'"), QStringLiteral("['’]"));
            const QString pattern = QStringLiteral("(?<![\\p{L}.\\-])(?:(%1)|(%2))\\s+(?=%3%4(?!\\p{L}))")
                                        .arg(QRegularExpression::escape(given), initials, particles, familyPattern);
            forms.append({QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption), {family, given, 0}});
        }
    // The longest given names first, so that "J. R." is not read as "J.".
    std::stable_sort(forms.begin(), forms.end(), [](const Form &a, const Form &b) { return a.given.given.size() > b.given.given.size(); });
    for (const Form &f : forms) {
        QString next;
        qsizetype from = 0;
        for (auto it = f.re.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            next += out.mid(from, m.capturedStart() - from);
            from = m.capturedEnd();
            if (shown) {
                ShownGiven g = f.given;
                g.level = m.hasCaptured(1) && !isInitialsOnly(g.given) ? 2 : 1;
                shown->append(g);
            }
        }
        next += out.mid(from);
        out = next;
    }
    return out;
}

bool AddedNamesCheck::givenNamesCalledFor(const QList<ShownGiven> &shown) {
    if (!probed)
        renderProbes();
    for (const ShownGiven &g : shown) {
        const QString letters = initialLetters(g.given);
        bool calledFor = false;
        for (const QString &id : std::as_const(cited)) {
            for (const QJsonObject &person : peopleOf(items.at(itemAt.value(id)))) {
                if (person.value(QStringLiteral("family")).toString() != g.family)
                    continue;
                const QString other = person.value(QStringLiteral("given")).toString();
                if (givenParts(other) == givenParts(g.given))
                    continue;
                // Initials come first where the style has them: a name in
                // full must then tell apart what initials could not.
                if (g.level == 2 && styleInitializes ? !other.isEmpty() && initialLetters(other) == letters : true)
                    calledFor = true;
            }
            if (calledFor)
                break;
        }
        if (!calledFor)
            return false;
    }
    return true;
}

bool AddedNamesCheck::acceptsGivenNames(const QString &ours, const QString &ref, const QStringList &ids) {
    if (!styleExpandsByCite || ids.isEmpty())
        return false;
    QList<QJsonObject> works;
    for (const QString &id : ids) {
        if (!itemAt.contains(id))
            return false;
        works.append(items.at(itemAt.value(id)));
    }
    // One part per cite on both sides, or the citation as one.
    QStringList a = citeParts(ours), b = citeParts(ref);
    const bool byCite = a.size() == ids.size() && b.size() == ids.size();
    if (!byCite)
        a = QStringList{ours}, b = QStringList{ref};
    bool changed = false;
    for (qsizetype k = 0; k < a.size(); ++k) {
        if (a.at(k) == b.at(k))
            continue;
        // The works whose creators explain the part.
        QStringList explaining;
        QList<ShownGiven> shown;
        for (qsizetype w = 0; w < works.size(); ++w) {
            // Cites the style does not sort stand in the citation's order:
            // the part is its cite's.
            if (byCite && !citesSorted && w != k)
                continue;
            const QList<QJsonObject> one = byCite ? QList<QJsonObject>{works.at(w)} : works;
            QList<ShownGiven> mine;
            const QString x = withoutGivenNames(a.at(k), one, &mine);
            const QString y = withoutGivenNames(b.at(k), one);
            QSet<QString> words;
            for (const QJsonObject &item : one)
                words.unite(nameWords(item));
            if (x == y || namesInsertedOnly(x, y, words)) {
                if (byCite)
                    explaining.append(ids.at(w));
                else
                    explaining = ids;
                shown.append(mine);
            }
            if (!byCite)
                break;
        }
        if (explaining.isEmpty() || !givenNamesCalledFor(shown) || !uniqueCites(explaining))
            return false;
        changed = true;
    }
    return changed;
}

bool AddedNamesCheck::titleInsertedOnly(const QString &ours, const QString &ref, const QJsonObject &item) {
    // The title's words in any case: styles change the case of titles.
    QSet<QString> words;
    for (const char *key : {"title", "title-short"})
        for (const QString &t : diffTokens(item.value(QLatin1String(key)).toString()))
            if (t.at(0).isLetterOrNumber())
                words.insert(t.toLower());
    // Around a title: its quotes or italics and the delimiters before it.
    static const QSet<QString> around{QStringLiteral(","), QStringLiteral("."), QStringLiteral(":"), QStringLiteral("‘"),
                                      QStringLiteral("’"),  QStringLiteral("“"), QStringLiteral("”"), QStringLiteral("\""),
                                      QStringLiteral("<i>"), QStringLiteral("</i>")};
    // Only such glue and words of the title inserted; nothing of ours goes.
    return insertedOnly(
        diffTokens(ours), diffTokens(ref), [](const QString &) { return false; },
        [&](const QString &t) { return around.contains(t) || t.trimmed().isEmpty(); },
        [&](const QString &t) { return words.contains(t.toLower()); });
}

bool AddedNamesCheck::acceptsConditionText(const QString &ours, const QString &ref, const QStringList &ids, qsizetype citation) {
    if (!styleHasCondition || ids.isEmpty())
        return false;
    for (const QString &id : ids)
        if (!itemAt.contains(id))
            return false;
    QStringList a = citeParts(ours), b = citeParts(ref);
    // Each part its cite's: the citation in its own order, one part a cite.
    if (citesSorted || a.size() != ids.size() || b.size() != ids.size())
        return false;
    // The citation's own cites, where the caller names it.
    const QList<CslCite> cites = citation >= 0 ? citations.value(citation) : QList<CslCite>();
    if (!cites.isEmpty() && cites.size() != ids.size())
        return false;
    bool changed = false;
    for (qsizetype k = 0; k < a.size(); ++k) {
        if (a.at(k) == b.at(k))
            continue;
        const QJsonObject &item = items.at(itemAt.value(ids.at(k)));
        QList<ShownGiven> shown;
        const QString x = styleExpandsByCite ? withoutGivenNames(a.at(k), {item}, &shown) : a.at(k);
        const QString y = styleExpandsByCite ? withoutGivenNames(b.at(k), {item}) : b.at(k);
        const auto showsNames = [&](const QString &text) {
            const QStringList words = diffTokens(text);
            return std::any_of(words.cbegin(), words.cend(), [&](const QString &w) {
                for (const QJsonObject &person : peopleOf(item))
                    if (diffTokens(person.value(QStringLiteral("family")).toString()).contains(w) && w.at(0).isLetter())
                        return true;
                return false;
            });
        };
        const bool titled = x != y && titleInsertedOnly(x, y, item);
        // A cite whose author is suppressed shows no names: the condition is
        // the work's, so the cite may take its text only where our cite of
        // the work with its author shown, in the same place, prints the
        // title no more often.
        const bool suppressed = !cites.isEmpty() && cites.at(k).suppressAuthor && cites.at(k).id == ids.at(k);
        if (suppressed && !showsNames(x)) {
            if (!titled || !uniqueCites({ids.at(k)}) || !authorShownAlike(citation, k, a.at(k), item))
                return false;
            changed = true;
            continue;
        }
        // Otherwise our cite shows the work's names.
        if (!showsNames(x))
            return false;
        // A part may differ by its given names alone, or by names added to
        // tell cites apart (as acceptsCitation takes them), beside one with
        // the condition's text.
        const bool namesAdded = styleAddsNames && x != y && !titled && namesInsertedOnly(x, y, nameWords(item));
        if ((x != y && !titled && !namesAdded) || !givenNamesCalledFor(shown) || !uniqueCites({ids.at(k)}))
            return false;
        changed = changed || titled;
    }
    return changed;
}

bool AddedNamesCheck::authorShownAlike(qsizetype citation, qsizetype cite, const QString &part, const QJsonObject &item) {
    QList<QList<CslCite>> shown = citations;
    shown[citation][cite].suppressAuthor = false;
    CslEngine engine(styleXml);
    engine.setItems(items);
    QList<int> indexes;
    int note = 0;
    for (const QList<CslCite> &cites : std::as_const(shown))
        indexes.append(engine.addCitation(cites, ++note));
    const QStringList parts = citeParts(engine.renderCitation(indexes.at(citation), format));
    if (parts.size() != citations.at(citation).size())
        return false;
    QSet<QString> words;
    for (const QString &t : diffTokens(item.value(QStringLiteral("title")).toString()))
        if (t.at(0).isLetterOrNumber())
            words.insert(t.toLower());
    const auto titleWords = [&](const QString &text) {
        const QStringList tokens = diffTokens(text);
        return std::count_if(tokens.cbegin(), tokens.cend(), [&](const QString &t) { return words.contains(t.toLower()); });
    };
    return parts.at(cite) != part && titleWords(parts.at(cite)) == titleWords(part);
}

} // namespace larkspan
