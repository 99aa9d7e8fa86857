#pragma once

#include "csl/cslengineimpl.h"

#include <QVarLengthArray>
#include <algorithm>
#include <list>
#include <optional>

namespace larkspan {
inline namespace csl {

// A work's fields as renderings read them, converted from its record once
// per engine: each field's text, its dates parsed, which hold a list, and
// its names. The fields of numbered variables (variableNumber) are found by
// their number in short lists, any other by its name.
struct CslItemFields {
    QVarLengthArray<std::pair<int, QString>, 12> numberedText;
    QHash<QString, QString> otherText;
    QVarLengthArray<std::pair<int, DateValue>, 2> dates; // the date variables only
    QVarLengthArray<int, 4> lists;                       // numbered fields holding a list that is not empty
    QVarLengthArray<std::pair<int, QList<Name>>, 2> names; // of the name variables the record holds
    // The text of the field of this number (-1: of none) and name, if the work has it.
    const QString *text(int number, const QString &name) const {
        if (number < 0) {
            const auto found = otherText.constFind(name);
            return found == otherText.cend() ? nullptr : &found.value();
        }
        return numbered(numberedText, number);
    }
    const DateValue *date(int number) const { return numbered(dates, number); }
    bool holdsList(int number) const { return number >= 0 && std::find(lists.cbegin(), lists.cend(), number) != lists.cend(); }
    const QList<Name> *namesOf(int number) const { return numbered(names, number); }

private:
    template <typename Fields>
    static auto numbered(const Fields &fields, int number) -> const decltype(fields.front().second) * {
        for (const auto &[at, value] : fields)
            if (at == number)
                return &value;
        return nullptr;
    }
};

// The few variables a rendering has used up, found by their text: a short
// list, where a hash table would be allocated for every rendering.
class CslVariableSet {
public:
    bool contains(const QString &variable) const { return std::find(m_variables.cbegin(), m_variables.cend(), variable) != m_variables.cend(); }
    void insert(const QString &variable) {
        if (!contains(variable))
            m_variables.append(variable);
    }
    bool isEmpty() const { return m_variables.isEmpty(); }

private:
    QVarLengthArray<QString, 4> m_variables;
};

// Renders one item through one layout. Tracks which variables the current
// group asked for, and which were used up by a substitute.
class CslRenderer {
public:
    CslRenderer(CslEngine::Impl &e, const QJsonObject &item, const CslCite *cite, Mode mode, const ItemState &st,
                const CslNode *section)
        : eng(e), item(item), cite(cite), mode(mode), st(st), section(section), implicitYearSuffix(e.implicitYearSuffix) {}

    CslEngine::Impl &eng;
    const QJsonObject item;
    const CslCite *cite;
    Mode mode;
    const ItemState st;
    const CslNode *section;
    int varsCalled = 0;
    int varsFilled = 0;
    int depth = 0;
    CslVariableSet suppressed;
    // Sort keys override et-al settings of names inside macros.
    QString sortNamesMin, sortNamesUseFirst, sortNamesUseLast;
    bool sortMode = false;
    bool firstNameRendered = false;
    // Names added to tell cites apart belong to the names the cite shows:
    // the first names element that renders, or the one a cite leaves out.
    bool addedNamesPlaced = false;
    // The people of the first names element that rendered (after any
    // substitution): the names disambiguation compares.
    QList<Name> firstNamesShown;
    // The people that first names element printed, each variable's list cut
    // where et-al cut it: who a later entry's dash stands for.
    QList<Name> firstNamesPrinted;
    bool inSubstitute = false;
    const CslNode *parentNames = nullptr;
    CslRich *authorPart = nullptr;
    int etAlBumpOverride = -1;
    bool renderedYearSuffix = false;
    int disambiguateTests = 0; // disambiguate conditions met so far in this rendering
    int macroCalls = 0;        // macros expanded so far in this rendering
    bool implicitYearSuffix = false;
    // The parts of the work's state this rendering consulted, so that a
    // rendering kept from another state can be told still valid.
    enum StateRead : unsigned { ReadNumber = 1, ReadSuffix = 2, ReadAddNames = 4, ReadLevels = 8, ReadDisambiguate = 16 };
    unsigned stateReads = 0;
    bool suppressFirstNames = false; // the author is left out of this cite
    const QString *enclosingDelimiter = nullptr; // of the group whose children are being rendered
    bool noNameLabels = false;       // names alone, as compared for substitution
    bool noEtAl = false;             // nor the et-al term after them
    // An entry whose first names repeat those of the entry before, under a
    // substitute rule that replaces names one by one: this many of its first
    // printed names show as the substitute text, each on its own.
    int substitutedNames = 0;
    QString nameSubstitute;
    bool capitalizeLeadingTerm = false; // a term opening a cite starts a sentence
    bool atStart = true;
    std::optional<QString> itemType; // read at the first type test
    std::optional<QString> itemId;   // read at the first names lookup
    // The names read while the engine's cache may not be filled.
    QHash<QString, QList<Name>> ownNames;

    const CslLocale &loc() const { return eng.locale; }

    // The work's converted fields: kept by the engine, made at the work's
    // first rendering; null while renderings run on several threads and
    // the work has none yet (its record is read then).
    const CslItemFields *itemFields() const;
    mutable const CslItemFields *fields = nullptr;
    mutable bool fieldsLooked = false;
    // A field's text, as jsonText reads it from the record.
    QString fieldText(const QString &name) const { return fieldText(variableNumber(name), name); }
    // The same for a variable whose number (variableNumber) is known.
    QString fieldText(int number, const QString &name) const;
    // A field read as a date, as readDate reads it from the record.
    DateValue fieldDate(const QString &name) const { return fieldDate(variableNumber(name), name); }
    DateValue fieldDate(int number, const QString &name) const;

    // Title case is an English convention.
    bool isEnglish() const;

    QString var(const QString &name, const QString &form = {}) { return var(variableNumber(name), name, form); }
    // The same for a variable whose number (variableNumber) is known, as
    // the style's elements keep them.
    QString var(int number, const QString &name, const QString &form = {});

    // The work's names in a variable, read from its record once per engine.
    QList<Name> namesOf(const QString &variable) { return namesOf(variableNumber(variable), variable); }
    QList<Name> namesOf(int number, const QString &variable);

    bool varPresent(const QString &name) { return varPresent(variableNumber(name), name); }
    bool varPresent(int number, const QString &name);

    static void applyFormatting(CslRich &r, const CslNode &n);

    // Formatting, text-case and quotes go on the content; affixes and display wrap it.
    // Takes the content over, as every caller makes it for the purpose.
    CslRich decorate(CslRich &&content, const CslNode &n, bool affixes = true);

    static void stripPeriodsIn(CslRich &r);

    CslRich renderChildren(const CslNode &node, const QString &delimiter);

    CslRich renderElement(const CslNode &n);

    CslRich renderElementInner(const CslNode &n);

    CslRich renderMacro(const QString &name);
    CslRich renderMacro(const CslNode *macro);

    const QString &rangeDelimiter() const;

    // A label made of the authors' names and the year ("Doe65", "BrCh98").
    QString citationLabel();

    CslRich fieldText(const QString &variable, const QString &value);

    CslRich renderText(const CslNode &n);

    CslRich renderGroup(const CslNode &n);

    // One value of one condition attribute (a Condition of cslrenderer.cpp).
    bool testCondition(int condition, const QString &value) { return testCondition(condition, value, variableNumber(value)); }
    // `number` is the value's variableNumber.
    bool testCondition(int condition, const QString &value, int number);

    bool testBranch(const CslNode &b);

    CslRich renderChoose(const CslNode &n);

    // ---- numbers and labels ----

    bool isPluralValue(const QString &value) const;
    QString withLocalAmpersand(const QString &v) const;

    CslRich renderNumber(const CslNode &n);

    CslRich renderLabel(const CslNode &n, const QString &forVariable, bool pluralNames);

    // ---- names ----

    QString nameOpt(const CslNode *nameNode, const QString &key, const QString &def = {}) const;

    using NameOptions = CslNameOptions;
    // Those of name elements the style does not hold (made in code).
    std::list<NameOptions> ownNameOptions; // allocates nothing until one is read
    std::vector<std::pair<const CslNode *, const NameOptions *>> ownNameOptionNodes;
    const NameOptions &nameOptionsOf(const CslNode *nameNode);

    CslRich renderNamePart(const QString &text, const CslNode *part);

    // One name in its display or sort order.
    CslRich renderOneName(const Name &n, const CslNode *nameNode, bool inverted, int givenLevel);

    struct NameListResult {
        CslRich rich;
        int count = 0;
    };

    NameListResult renderNameList(const QList<Name> &names, const CslNode *nameNode, const CslNode *etAlNode, int varIndex);

    CslRich renderNames(const CslNode &n);

    void suppressMacroVars(const CslNode &m) { suppressAllIn(m); }
    void suppressAllIn(const CslNode &m);

    // ---- dates ----

    QString monthText(const DatePoint &p, const CslNode &part);

    QString partText(const DatePoint &p, const CslNode &part);

    // A date part of text `t` (its partText).
    CslRich renderPart(const QString &t, const CslNode &part, bool withPrefix, bool withSuffix);

    CslRich renderDate(const CslNode &n);
};

// The layout's formatting covers its affixes too.
CslRich wrapLayout(const CslRich &body, const CslNode &layout);

} // namespace csl
} // namespace larkspan
