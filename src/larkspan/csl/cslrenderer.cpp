#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace larkspan {
inline namespace csl {

CslItemFieldsSlot::~CslItemFieldsSlot() {
    delete fields.load();
}

namespace {

// What kind of variable each numbered one is (variableNumber).
enum VariableFlag : unsigned char { IsName = 1, IsDate = 2, IsNumber = 4 };

unsigned char variableFlags(int number) {
    static const QList<unsigned char> flags = [] {
        QList<unsigned char> f(numberedVariables(), 0);
        for (int i = 0; i < f.size(); ++i) {
            const QString &v = numberedVariable(i);
            f[i] = (nameVariables().contains(v) ? IsName : 0) | (dateVariables().contains(v) ? IsDate : 0) |
                   (numberVariables().contains(v) ? IsNumber : 0);
        }
        return f;
    }();
    return number < 0 ? 0 : flags.at(number);
}

} // namespace

const CslItemFields *CslRenderer::itemFields() const {
    if (fieldsLooked)
        return fields;
    fieldsLooked = true;
    const QString id = itemId ? *itemId : jsonText(item.value(QStringLiteral("id")));
    auto slot = eng.itemFields.constFind(id);
    if (slot == eng.itemFields.cend()) {
        // Every work set has a slot; one that has none is read from its record.
        if (eng.concurrent)
            return nullptr;
        slot = eng.itemFields.insert(id, std::make_shared<CslItemFieldsSlot>());
    }
    std::atomic<const CslItemFields *> &kept = (*slot)->fields;
    if (const CslItemFields *known = kept.load(std::memory_order_acquire))
        return fields = known;
    auto made = std::make_unique<CslItemFields>();
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        const int number = variableNumber(key);
        // Only text and numbers read as text; a missing field reads the same.
        if (v.isString() || v.isDouble()) {
            if (number >= 0)
                made->numberedText.append({number, jsonText(v)});
            else
                made->otherText.insert(key, jsonText(v));
        } else if (v.isArray() && !v.toArray().isEmpty() && number >= 0) {
            made->lists.append(number);
        }
        if (number < 0)
            continue;
        if (const unsigned char kind = variableFlags(number); kind & IsDate) {
            made->dates.append({number, readDate(v)});
        } else if (kind & IsName) {
            // Read once for the work, where the engine has not read them already.
            const QList<Name> *known = nullptr;
            if (const auto work = eng.itemNames.constFind(id); work != eng.itemNames.cend())
                if (const auto found = work->constFind(key); found != work->cend())
                    known = &found.value();
            made->names.append({number, known ? *known : readNames(v)});
        }
    }
    // Another thread may have made the same work's meanwhile: the first kept serves.
    const CslItemFields *expected = nullptr;
    if (kept.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return fields = made.release();
    return fields = expected;
}

QString CslRenderer::fieldText(int number, const QString &name) const {
    if (const CslItemFields *f = itemFields()) {
        const QString *text = f->text(number, name);
        return text ? *text : QString();
    }
    return jsonText(item.value(name));
}

DateValue CslRenderer::fieldDate(int number, const QString &name) const {
    if (const CslItemFields *f = itemFields(); f && (variableFlags(number) & IsDate)) {
        const DateValue *date = f->date(number);
        return date ? *date : DateValue();
    }
    return readDate(item.value(name));
}

bool CslRenderer::isEnglish() const {
    const QString lang = fieldText(QStringLiteral("language"));
    if (lang.isEmpty())
        return eng.locale.lang.startsWith(QLatin1String("en"));
    return lang.startsWith(QLatin1String("en"), Qt::CaseInsensitive);
}

namespace {

// How a variable is looked for in a work, found with one lookup where a
// branch's every test would compare it with each kind in turn.
enum class VariableKind { Field, ShortTitle, Names, Date, MadeUp };

VariableKind variableKind(int number) {
    static const QList<VariableKind> kinds = [] {
        QList<VariableKind> k(numberedVariables(), VariableKind::Field);
        for (const QString &v : nameVariables())
            k[variableNumber(v)] = VariableKind::Names;
        for (const QString &v : dateVariables())
            k[variableNumber(v)] = VariableKind::Date;
        for (const char *v : {"title-short", "container-title-short"})
            k[variableNumber(QString::fromLatin1(v))] = VariableKind::ShortTitle;
        // The variables var() makes up or reads elsewhere.
        for (const char *v : {"locator", "citation-number", "year-suffix", "citation-label", "first-reference-note-number", "page-first"})
            k[variableNumber(QString::fromLatin1(v))] = VariableKind::MadeUp;
        return k;
    }();
    return number < 0 ? VariableKind::Field : kinds.at(number);
}

} // namespace

QString CslRenderer::var(int number, const QString &name, const QString &form) {
    if (suppressed.contains(name))
        return QString();
    // A field of the work's own, as most are, is read without comparing its
    // name with each variable made up below.
    if (const VariableKind kind = variableKind(number);
        (kind == VariableKind::Field || kind == VariableKind::Names || kind == VariableKind::Date) && form != QLatin1String("short"))
        return fieldText(number, name);
    if (name == QLatin1String("locator"))
        return cite ? cite->locator : QString();
    if (name == QLatin1String("citation-number")) {
        stateReads |= ReadNumber;
        return st.citationNumber > 0 ? QString::number(st.citationNumber) : QString();
    }
    if (name == QLatin1String("year-suffix")) {
        stateReads |= ReadSuffix;
        return st.yearSuffix;
    }
    if (name == QLatin1String("citation-label")) {
        QString label = citationLabel();
        if (!label.isEmpty() && implicitYearSuffix && !renderedYearSuffix)
            stateReads |= ReadSuffix;
        if (!label.isEmpty() && implicitYearSuffix && !renderedYearSuffix && !st.yearSuffix.isEmpty()) {
            label += st.yearSuffix;
            renderedYearSuffix = true;
        }
        return label;
    }
    if (name == QLatin1String("first-reference-note-number"))
        return (cite && cite->firstNoteNumber > 0 && cite->position != CslPosition::First)
                   ? QString::number(cite->firstNoteNumber)
                   : QString();
    if (form == QLatin1String("short")) {
        const QString shortName = name + QStringLiteral("-short");
        QString s = fieldText(shortName);
        if (s.isEmpty() && name == QLatin1String("title"))
            s = fieldText(QStringLiteral("shortTitle"));
        if (s.isEmpty() && name == QLatin1String("container-title"))
            s = fieldText(QStringLiteral("journalAbbreviation"));
        if (!s.isEmpty())
            return s;
    }
    if (name == QLatin1String("page-first")) {
        QString p = fieldText(QStringLiteral("page-first"));
        if (p.isEmpty()) {
            p = fieldText(QStringLiteral("page"));
            static const QRegularExpression first(QStringLiteral("^\\s*([^\\s,&\\-\u2013]+)"));
            const auto m = first.match(p);
            p = m.hasMatch() ? m.captured(1) : QString();
        }
        return p;
    }
    if (name == QLatin1String("title-short")) {
        QString s = fieldText(QStringLiteral("title-short"));
        return s.isEmpty() ? fieldText(QStringLiteral("shortTitle")) : s;
    }
    if (name == QLatin1String("container-title-short")) {
        QString s = fieldText(QStringLiteral("container-title-short"));
        return s.isEmpty() ? fieldText(QStringLiteral("journalAbbreviation")) : s;
    }
    return fieldText(name);
}

QList<Name> CslRenderer::namesOf(int number, const QString &variable) {
    if (const CslItemFields *f = itemFields()) {
        const QList<Name> *names = f->namesOf(number);
        return names ? *names : QList<Name>();
    }
    if (!itemId)
        itemId = jsonText(item.value(QStringLiteral("id")));
    if (eng.concurrent) {
        const auto own = ownNames.constFind(variable);
        if (own != ownNames.cend())
            return own.value();
        const auto work = eng.itemNames.constFind(*itemId);
        if (work != eng.itemNames.cend())
            if (const auto found = work->constFind(variable); found != work->cend())
                return found.value();
        return ownNames.insert(variable, readNames(item.value(variable))).value();
    }
    QHash<QString, QList<Name>> &known = eng.itemNames[*itemId];
    auto found = known.constFind(variable);
    if (found == known.cend())
        found = known.insert(variable, readNames(item.value(variable)));
    return found.value();
}

bool CslRenderer::varPresent(int number, const QString &name) {
    switch (variableKind(number)) {
    case VariableKind::ShortTitle:
        return !suppressed.contains(name) && !fieldText(number, name).isEmpty();
    case VariableKind::Names:
        return !suppressed.contains(name) && (itemFields() ? fields->holdsList(number) : !item.value(name).toArray().isEmpty());
    case VariableKind::Date:
        return !suppressed.contains(name) && !fieldDate(number, name).isEmpty();
    case VariableKind::Field:
        // A field of the work's own is looked at in place, not copied out:
        // a branch asks for several at every rendering.
        if (const CslItemFields *f = itemFields()) {
            if (suppressed.contains(name))
                return false;
            const QString *text = f->text(number, name);
            return text && !text->isEmpty();
        }
        break;
    case VariableKind::MadeUp:
        break;
    }
    return !var(number, name).isEmpty();
}

void CslRenderer::applyFormatting(CslRich &r, const CslNode &n) {
    // Most elements (a name's, a group's) have no formatting to look up.
    if (!n.attrs.decorates()) {
        r.fontStyle = r.fontVariant = r.fontWeight = r.textDecoration = r.verticalAlign = CslWord();
        return;
    }
    const CslNode::Attributes::Decoration &d = n.attrs.decoration();
    r.fontStyle = d.fontStyle;
    r.fontVariant = d.fontVariant;
    r.fontWeight = d.fontWeight;
    r.textDecoration = d.textDecoration;
    r.verticalAlign = d.verticalAlign;
}

CslRich CslRenderer::decorate(CslRich &&content, const CslNode &n, bool affixes) {
    if (content.isEmpty())
        return CslRich();
    if (!n.attrs.decorates())
        return std::move(content);
    // Read from the element once, when its attributes were set.
    const CslNode::Attributes::Decoration &d = n.attrs.decoration();
    if (d.hasTextCase) {
        const QString &tc = n.attrs.textCase();
        if (tc != QLatin1String("title") || isEnglish())
            cslApplyTextCase(content, tc, fieldText(QStringLiteral("language")));
    }
    if (d.stripPeriods)
        stripPeriodsIn(content);
    const QString &prefix = n.attrs.prefix();
    const QString &suffix = n.attrs.suffix();
    // An element with no formatting, quotes, affixes or display adds no
    // wrapper: an empty one would change nothing that is written.
    const bool formats = d.quotes || !d.fontStyle.isEmpty() || !d.fontVariant.isEmpty() || !d.fontWeight.isEmpty() ||
                         !d.textDecoration.isEmpty() || !d.verticalAlign.isEmpty();
    if (!formats && (!affixes || (prefix.isEmpty() && suffix.isEmpty())) && d.display.isEmpty())
        return std::move(content);
    // Formatting and quotes wrap the content, affixes and display wrap
    // that; a wrapper with nothing of its own writes what it holds, and is
    // left out.
    CslRich inner;
    applyFormatting(inner, n);
    inner.quotes = d.quotes;
    CslRich outer;
    if (affixes) {
        outer.prefix = cslThreadText(prefix);
        outer.suffix = cslThreadText(suffix);
    }
    outer.display = d.display;
    if (!formats) {
        outer.kids.append(std::move(content));
        return outer;
    }
    inner.kids.append(std::move(content));
    if (outer.prefix.isEmpty() && outer.suffix.isEmpty() && outer.display.isEmpty())
        return inner;
    outer.kids.append(std::move(inner));
    return outer;
}

void CslRenderer::stripPeriodsIn(CslRich &r) {
    r.text = stripPeriods(r.text);
    for (CslRich &k : r.kids)
        stripPeriodsIn(k);
}

CslRich CslRenderer::renderChildren(const CslNode &node, const QString &delimiter) {
    // The branches of a choose stand in for their enclosing group's
    // children, so its delimiter reaches them.
    // Kept by address: the delimiter is the style's own text (or a caller's,
    // alive for this call), and copying it on every thread would share its
    // count between them.
    const QString *saved = enclosingDelimiter;
    enclosingDelimiter = &delimiter;
    // One child needs no list to join: it is the whole.
    if (node.children.size() == 1) {
        CslRich only = renderElement(*node.children.first());
        enclosingDelimiter = saved;
        // Returned as it is, not copied: most elements have one child.
        if (only.isEmpty())
            return CslRich();
        return only;
    }
    CslJoiner parts(delimiter, node.children.size());
    for (const auto &c : node.children)
        parts.add(renderElement(*c));
    enclosingDelimiter = saved;
    return parts.take();
}

CslRich CslRenderer::renderElement(const CslNode &n) {
    CslRich r = renderElementInner(n);
    if (atStart && !r.isEmpty())
        atStart = false;
    return r;
}

CslRich CslRenderer::renderElementInner(const CslNode &n) {
    switch (n.elementKind()) {
    case CslNode::Kind::Text:
        return renderText(n);
    case CslNode::Kind::Group:
        return renderGroup(n);
    case CslNode::Kind::Choose:
        return renderChoose(n);
    case CslNode::Kind::Names:
        return renderNames(n);
    case CslNode::Kind::Date:
        return renderDate(n);
    case CslNode::Kind::Number:
        return renderNumber(n);
    case CslNode::Kind::Label:
        return renderLabel(n, QString(), false);
    default:
        return CslRich();
    }
}

CslRich CslRenderer::renderMacro(const QString &name) {
    return renderMacro(eng.style.macro(name));
}

CslRich CslRenderer::renderMacro(const CslNode *m) {
    if (!m)
        return CslRich();
    if (depth >= CslStyle::maxMacroDepth)
        throw InvalidValue(QStringLiteral("The style %1 nests its macros more than %2 deep.").arg(eng.style.name()).arg(CslStyle::maxMacroDepth));
    // Macros that each call the next several times multiply without a
    // cycle; a work needs nowhere near this many.
    if (++macroCalls > CslStyle::maxMacroCalls)
        throw InvalidValue(QStringLiteral("The style %1 expands its macros more than %2 times for one work.")
                               .arg(eng.style.name())
                               .arg(CslStyle::maxMacroCalls));
    ++depth;
    CslRich r = renderChildren(*m, QString());
    --depth;
    return r;
}

const QString &CslRenderer::rangeDelimiter() const {
    const QString &t = loc().term(QStringLiteral("page-range-delimiter"));
    return t.isEmpty() ? enDash : t;
}

QString CslRenderer::citationLabel() {
    QString label = fieldText(QStringLiteral("citation-label"));
    if (!label.isEmpty())
        return label;
    QList<Name> names;
    for (const QString &v : {QStringLiteral("author"), QStringLiteral("editor")}) {
        names = namesOf(v);
        if (!names.isEmpty())
            break;
    }
    if (names.isEmpty())
        return QString();
    const int count = int(std::min<qsizetype>(names.size(), 4));
    const int letters = count == 1 ? 4 : (count == 2 ? 2 : 1);
    for (int i = 0; i < count; ++i) {
        QString fam = names[i].family.isEmpty() ? names[i].literal : names[i].family;
        fam.remove(QLatin1Char(' '));
        label += fam.left(letters);
    }
    const DateValue date = fieldDate(QStringLiteral("issued"));
    if (!date.points.isEmpty())
        label += QStringLiteral("%1").arg(std::abs(date.points.first().year) % 100, 2, 10, QLatin1Char('0'));
    return label;
}

CslRich CslRenderer::fieldText(const QString &variable, const QString &value) {
    QString v = value;
    if (variable == QLatin1String("page") || variable == QLatin1String("locator")) {
        // The page range format shortens ranges of pages: a locator of other
        // things (volumes, chapters) keeps its numbers, only its delimiter
        // is the style's.
        const bool pages = variable == QLatin1String("page") || !cite || cite->label.isEmpty() || cite->label == QLatin1String("page");
        v = formatPageRange(v, pages ? eng.optText(nullptr, u"page-range-format") : QString(), rangeDelimiter());
        // A hyphen typed as "\-" joins, it is not a range: it prints plain.
        v.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        v = withLocalAmpersand(v);
    }
    if (variable == QLatin1String("URL") || variable == QLatin1String("DOI"))
        return CslRich::leaf(v);
    if ((variableFlags(variableNumber(variable)) & IsNumber) && variable != QLatin1String("page") && variable != QLatin1String("locator")) {
        static const QRegularExpression simpleRange(QStringLiteral("^(\\d+)\\s*-\\s*(\\d+)$"));
        if (v.contains(QLatin1Char('-')))
            if (const auto m = simpleRange.match(v); m.hasMatch())
                v = m.captured(1) + enDash + m.captured(2);
    }
    return cslRichFromField(v);
}

CslRich CslRenderer::renderText(const CslNode &n) {
    CslRich content;
    static const QString noForm;
    using Source = CslNode::Attributes::Source;
    if (const QString *variable = n.attrs.source(Source::Variable)) {
        const QString &v = *variable;
        ++varsCalled;
        const QString *form = n.attrs.source(Source::Form);
        QString value = var(n.attrs.variableNumber(), v, form ? *form : noForm);
        if (v == QLatin1String("year-suffix"))
            renderedYearSuffix = true;
        if (value.isEmpty())
            return CslRich();
        ++varsFilled;
        if (sortMode && v == QLatin1String("citation-number"))
            value = value.rightJustified(8, QLatin1Char('0'));
        content = fieldText(v, value);
        if (v == QLatin1String("citation-number") || v == QLatin1String("locator") || v == QLatin1String("page"))
            content.nocase = false;
    } else if (n.attrs.source(Source::Macro)) {
        // A macro that asks for variables and finds none renders nothing.
        const int savedCalled = varsCalled, savedFilled = varsFilled;
        varsCalled = 0;
        varsFilled = 0;
        content = n.macroRef ? renderMacro(n.macroRef) : renderMacro(n.attr(QStringLiteral("macro")));
        const bool empty = varsCalled > 0 && varsFilled == 0;
        // Like a group of fixed text, a macro that renders without asking
        // for any variable counts as filled for an enclosing group.
        if (varsCalled == 0 && !content.isEmpty()) {
            varsCalled = 1;
            varsFilled = 1;
        }
        varsCalled += savedCalled;
        varsFilled += savedFilled;
        if (empty)
            return CslRich();
    } else if (n.attrs.source(Source::Term)) {
        const bool plural = n.attr(QStringLiteral("plural")) == QLatin1String("true");
        QString t = cslThreadText(loc().term(n.attr(QStringLiteral("term")), n.attr(QStringLiteral("form")), plural));
        if (capitalizeLeadingTerm && atStart && !t.isEmpty() && n.attr(QStringLiteral("prefix")).isEmpty())
            t[0] = t.at(0).toUpper();
        content = CslRich::leaf(t);
        // "No date" stands for the date itself and keeps its group.
        if (n.attr(QStringLiteral("term")) == QLatin1String("no date") && !t.isEmpty()) {
            ++varsCalled;
            ++varsFilled;
        }
    } else if (const QString *value = n.attrs.source(Source::Value)) {
        content = cslRichFromField(cslThreadText(*value));
    }
    return decorate(std::move(content), n);
}

CslRich CslRenderer::renderGroup(const CslNode &n) {
    const int savedCalled = varsCalled, savedFilled = varsFilled;
    varsCalled = 0;
    varsFilled = 0;
    static const QString noDelimiter;
    const QString *delimiter = n.attrs.source(CslNode::Attributes::Delimiter);
    CslRich body = renderChildren(n, delimiter ? *delimiter : noDelimiter);
    const bool suppress = varsCalled > 0 && varsFilled == 0;
    const int filled = varsFilled;
    varsCalled = savedCalled + varsCalled;
    varsFilled = savedFilled + filled;
    if (suppress)
        return CslRich();
    // A group that rendered something counts as a filled variable for
    // an enclosing group.
    if (filled > 0)
        ++varsCalled;
    else if (!body.isEmpty()) {
        ++varsCalled;
        ++varsFilled;
    }
    return decorate(std::move(body), n);
}

namespace {

// The condition attributes of a branch, in the order they are tested
// (CslNode::conditionAttributes).
enum Condition { ByType, ByVariable, IsNumeric, IsUncertainDate, ByLocator, ByPosition, ByDisambiguate, ConditionCount };
static_assert(ConditionCount == std::size(CslNode::conditionAttributes));

} // namespace

bool CslRenderer::testCondition(int condition, const QString &v, int number) {
    switch (condition) {
    case ByType:
        if (!itemType)
            itemType = fieldText(QStringLiteral("type"));
        return *itemType == v;
    case ByVariable: {
        // A condition asks what the work has: a variable already printed in
        // place of the names is left out of the output, not out of the work.
        if (suppressed.isEmpty())
            return varPresent(number, v);
        CslVariableSet printed = std::exchange(suppressed, {});
        const bool present = varPresent(number, v);
        suppressed = std::move(printed);
        return present;
    }
    case IsNumeric: {
        const QString s = var(number, v);
        return !s.isEmpty() && isNumericText(s);
    }
    case IsUncertainDate:
        return fieldDate(number, v).circa;
    case ByLocator:
        if (cite && !cite->locator.isEmpty()) {
            const QString label = cite->label.isEmpty() ? QStringLiteral("page") : cite->label;
            return label == v || (v == QLatin1String("sub-verbo") && label == QLatin1String("sub verbo"));
        }
        return false;
    case ByPosition:
        if (mode == Mode::Citation && cite) {
            const CslPosition p = cite->position;
            if (v == QLatin1String("first"))
                return p == CslPosition::First;
            if (v == QLatin1String("subsequent"))
                return p != CslPosition::First;
            if (v == QLatin1String("ibid"))
                return p == CslPosition::Ibid || p == CslPosition::IbidWithLocator;
            if (v == QLatin1String("ibid-with-locator"))
                return p == CslPosition::IbidWithLocator;
            if (v == QLatin1String("near-note"))
                return p != CslPosition::First && cite->nearNote;
        }
        return false;
    case ByDisambiguate:
        stateReads |= ReadDisambiguate;
        // The conditions hold one after the other, as far as the work needs.
        return (v == QLatin1String("true")) == (disambiguateTests++ < st.disambiguate);
    default:
        return false;
    }
}

bool CslRenderer::testBranch(const CslNode &b) {
    // Read with the style: "all" unless it says "any" or "none".
    const CslNode::Match match = b.testsRead ? b.matchKind : CslNode::matchNamed(b.attr(QStringLiteral("match")));
    // Every test runs, whatever the outcome so far: reading a variable can
    // mark the year suffix as shown.
    int tested = 0, passed = 0;
    // The branch's values were read with the style; a branch made in code
    // is read here, in the same order.
    std::vector<CslNode::Test> readHere;
    if (!b.testsRead)
        readHere = CslNode::testsOf(b.attrs);
    for (const CslNode::Test &t : b.testsRead ? b.tests : readHere) {
        ++tested;
        // A list of types is matched without a lookup per value.
        if (t.condition == ByType) {
            if (!itemType)
                itemType = fieldText(QStringLiteral("type"));
            if (t.value == *itemType)
                ++passed;
        } else if (testCondition(t.condition, t.value, t.number))
            ++passed;
    }
    if (tested == 0)
        return false;
    if (match == CslNode::Match::Any)
        return passed > 0;
    if (match == CslNode::Match::None)
        return passed == 0;
    return passed == tested;
}

CslRich CslRenderer::renderChoose(const CslNode &n) {
    static const QString noText;
    for (const auto &b : n.children) {
        if (b->elementKind() == CslNode::Kind::Else || testBranch(*b))
            return renderChildren(*b, enclosingDelimiter ? *enclosingDelimiter : noText);
    }
    return CslRich();
}

QString CslRenderer::withLocalAmpersand(const QString &v) const {
    // "&" between numbers is the "and" symbol of a locale that has one of
    // its own (the lookup otherwise falls back to the short and long words).
    if (!v.contains(QLatin1Char('&')))
        return v;
    const QString &symbol = loc().term(QStringLiteral("and"), QStringLiteral("symbol"));
    if (symbol.isEmpty() || symbol == QLatin1String("&") || symbol == loc().term(QStringLiteral("and"), QStringLiteral("short")))
        return v;
    static const QRegularExpression amp(QStringLiteral("(?<=\\w|^)\\s*&\\s*(?=\\w|$)"));
    QString out = v;
    out.replace(amp, QLatin1Char(' ') + symbol + QLatin1Char(' '));
    return out;
}

bool CslRenderer::isPluralValue(const QString &value) const {
    // Plural takes two numbers; most locators hold one. Roman numerals
    // ("xii-xiv") are numbers too.
    static const QRegularExpression roman(QStringLiteral("\\b[ivxlcdm]+\\b"), QRegularExpression::CaseInsensitiveOption);
    // Most values hold no letter a numeral is written with: no pattern to run.
    const bool romanLetters = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.unicode() < 128 && std::strchr("ivxlcdmIVXLCDM", char(c.unicode())) && c.unicode() != 0;
    });
    const QString v = romanLetters ? QString(value).replace(roman, QStringLiteral("1")) : value;
    qsizetype i = 0;
    while (i < v.size() && !v.at(i).isDigit())
        ++i;
    while (i < v.size() && v.at(i).isDigit())
        ++i;
    while (i < v.size() && !v.at(i).isDigit())
        ++i;
    if (i >= v.size())
        return false;
    static const QRegularExpression re(QStringLiteral("\\d\\s*(?:[-,&\u2013]|and)\\s*[a-zA-Z]*\\d"));
    if (re.match(v).hasMatch())
        return true;
    const QString &andTerm = loc().term(QStringLiteral("and"));
    if (andTerm.isEmpty())
        return false;
    // Compiled once per locale's "and", not at every number.
    static thread_local QHash<QString, QRegularExpression> compiled;
    auto found = compiled.constFind(andTerm);
    if (found == compiled.constEnd())
        found = compiled.insert(andTerm, QRegularExpression(QStringLiteral("\\d\\s*,?\\s*%1\\s+[a-zA-Z]*\\d")
                                                                 .arg(QRegularExpression::escape(andTerm))));
    return found->match(v).hasMatch();
}

CslRich CslRenderer::renderNumber(const CslNode &n) {
    const QString &v = n.attr(QStringLiteral("variable"));
    ++varsCalled;
    QString value = var(n.attrs.variableNumber(), v);
    if (value.isEmpty())
        return CslRich();
    ++varsFilled;
    const QString &form = n.attr(QStringLiteral("form"));
    if (sortMode) {
        static const QRegularExpression digits(QStringLiteral("\\d+"));
        const auto m = digits.match(value);
        if (m.hasMatch())
            return CslRich::leaf(m.captured().rightJustified(8, QLatin1Char('0')));
    }
    if (!isNumericText(value))
        return decorate(fieldText(v, value), n);
    QString gender = loc().termGender(v);
    // A number of digits alone, as most are, is the one number the pattern
    // below would find.
    const auto shownNumber = [&](const QString &digits) {
        const int num = digits.toInt();
        if (form == QLatin1String("ordinal"))
            return loc().ordinal(num, gender);
        if (form == QLatin1String("long-ordinal"))
            return loc().longOrdinal(num, gender);
        if (form == QLatin1String("roman"))
            return toRoman(num);
        return digits;
    };
    if (std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return decorate(CslRich::leaf(shownNumber(value)), n);
    static const QRegularExpression numRe(QStringLiteral("(\\d+)|(\\s*[-\u2013]\\s*)|(\\s*,\\s*)|(\\s*&\\s*)"));
    QString out;
    qsizetype pos = 0;
    auto it = numRe.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        out += value.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        if (!m.captured(1).isEmpty()) {
            out += shownNumber(m.captured(1));
        } else if (!m.captured(2).isEmpty()) {
            out += enDash;
        } else if (!m.captured(3).isEmpty()) {
            out += QStringLiteral(", ");
        } else {
            out += withLocalAmpersand(QStringLiteral(" & "));
        }
    }
    out += value.mid(pos);
    return decorate(CslRich::leaf(out), n);
}

CslRich CslRenderer::renderLabel(const CslNode &n, const QString &forVariable, bool pluralNames) {
    // Read in place: the style's texts are shared by every rendering thread.
    static const QString longForm = QStringLiteral("long");
    const QString &v = forVariable.isEmpty() ? n.attr(QStringLiteral("variable")) : forVariable;
    const QString &form = n.has(QStringLiteral("form")) ? n.attr(QStringLiteral("form")) : longForm;
    const QString &pluralAttr = n.attr(QStringLiteral("plural"));
    const QString *termName = &v;
    QString value;
    bool plural = false;
    if (forVariable.isEmpty()) {
        if (v == QLatin1String("locator")) {
            if (!cite || cite->locator.isEmpty())
                return CslRich();
            static const QString page = QStringLiteral("page");
            termName = cite->label.isEmpty() ? &page : &cite->label;
            value = cite->locator;
        } else {
            value = var(n.attrs.variableNumber(), v);
            if (value.isEmpty())
                return CslRich();
        }
        if (v == QLatin1String("number-of-pages") || v == QLatin1String("number-of-volumes")) {
            bool ok = false;
            const int num = value.trimmed().toInt(&ok);
            plural = ok ? num > 1 : isPluralValue(value);
        } else {
            plural = isPluralValue(value);
        }
    } else {
        plural = pluralNames;
    }
    if (pluralAttr == QLatin1String("always"))
        plural = true;
    else if (pluralAttr == QLatin1String("never"))
        plural = false;
    const QString *term = &loc().term(*termName, form, plural);
    if (term->isEmpty() && termName->contains(QLatin1Char(' ')))
        term = &loc().term(QString(*termName).replace(QLatin1Char(' '), QLatin1Char('-')), form, plural);
    if (term->isEmpty())
        return CslRich();
    return decorate(CslRich::leaf(cslThreadText(*term)), n);
}

CslRich wrapLayout(const CslRich &body, const CslNode &layout) {
    if (body.isEmpty())
        return CslRich();
    CslRich inner;
    inner.append(body);
    inner.prefix = cslThreadText(layout.attr(QStringLiteral("prefix")));
    inner.suffix = cslThreadText(layout.attr(QStringLiteral("suffix")));
    CslRich outer;
    CslRenderer::applyFormatting(outer, layout);
    outer.append(inner);
    return outer;
}

} // namespace csl
} // namespace larkspan
