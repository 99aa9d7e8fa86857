/*
 * Builds the terms, date formats and options of one citation language by layering locale XML, then
 * answers term and ordinal lookups from the result. Loading starts from en-US, adds the language's
 * usual dialect and the exact language asked for, and ends with the overrides in the style itself,
 * so a later layer replaces an earlier one wherever both use the same key. Terms that come from
 * en-US for another language carry a fallback flag, which lets lookups prefer the language's own
 * wording even in a different form. The lookups hand out pointers and references into the merged
 * table, so merging has to be finished before they are used.
 */
#include "csl/csllocale.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>

// The resources live in a static library; nothing references them, so the
// linker keeps them only when asked by name.
static void initCslResources() { Q_INIT_RESOURCE(csl); }

namespace larkspan {

// Registers the resources before handing out their path. The registering function sits outside the
// namespace because Qt's Q_INIT_RESOURCE cannot be used inside one.
QString cslResourceRoot() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the registration runs a single time.
    static const bool once = (initCslResources(), true);
    (void)once;
    return QStringLiteral(":/larkspan/csl");
}

namespace {

// A language's usual dialect, used when the style names only the language.
QString primaryDialect(const QString &lang) {
    static const QHash<QString, QString> table = {
        {QStringLiteral("af"), QStringLiteral("af-ZA")}, {QStringLiteral("ar"), QStringLiteral("ar")},
        {QStringLiteral("bg"), QStringLiteral("bg-BG")}, {QStringLiteral("ca"), QStringLiteral("ca-AD")},
        {QStringLiteral("cs"), QStringLiteral("cs-CZ")}, {QStringLiteral("da"), QStringLiteral("da-DK")},
        {QStringLiteral("de"), QStringLiteral("de-DE")}, {QStringLiteral("el"), QStringLiteral("el-GR")},
        {QStringLiteral("en"), QStringLiteral("en-US")}, {QStringLiteral("es"), QStringLiteral("es-ES")},
        {QStringLiteral("et"), QStringLiteral("et-EE")}, {QStringLiteral("fa"), QStringLiteral("fa-IR")},
        {QStringLiteral("fi"), QStringLiteral("fi-FI")}, {QStringLiteral("fr"), QStringLiteral("fr-FR")},
        {QStringLiteral("he"), QStringLiteral("he-IL")}, {QStringLiteral("hr"), QStringLiteral("hr-HR")},
        {QStringLiteral("hu"), QStringLiteral("hu-HU")}, {QStringLiteral("is"), QStringLiteral("is-IS")},
        {QStringLiteral("it"), QStringLiteral("it-IT")}, {QStringLiteral("ja"), QStringLiteral("ja-JP")},
        {QStringLiteral("km"), QStringLiteral("km-KH")}, {QStringLiteral("ko"), QStringLiteral("ko-KR")},
        {QStringLiteral("lt"), QStringLiteral("lt-LT")}, {QStringLiteral("lv"), QStringLiteral("lv-LV")},
        {QStringLiteral("mn"), QStringLiteral("mn-MN")}, {QStringLiteral("nb"), QStringLiteral("nb-NO")},
        {QStringLiteral("nl"), QStringLiteral("nl-NL")}, {QStringLiteral("nn"), QStringLiteral("nn-NO")},
        {QStringLiteral("pl"), QStringLiteral("pl-PL")}, {QStringLiteral("pt"), QStringLiteral("pt-PT")},
        {QStringLiteral("ro"), QStringLiteral("ro-RO")}, {QStringLiteral("ru"), QStringLiteral("ru-RU")},
        {QStringLiteral("sk"), QStringLiteral("sk-SK")}, {QStringLiteral("sl"), QStringLiteral("sl-SI")},
        {QStringLiteral("sr"), QStringLiteral("sr-RS")}, {QStringLiteral("sv"), QStringLiteral("sv-SE")},
        {QStringLiteral("th"), QStringLiteral("th-TH")}, {QStringLiteral("tr"), QStringLiteral("tr-TR")},
        {QStringLiteral("uk"), QStringLiteral("uk-UA")}, {QStringLiteral("vi"), QStringLiteral("vi-VN")},
        {QStringLiteral("zh"), QStringLiteral("zh-CN")},
    };
    // Only the part before the first hyphen is looked up, so "pt" and "pt-BR" both give "pt-PT". A
    // language outside the table gives a null string, which load tests for.
    return table.value(lang.section(QLatin1Char('-'), 0, 0), QString());
}

// Returns null when the language is empty or its file cannot be opened, which load treats as a
// layer to skip. A file that opens but has another root element throws instead.
CslNodePtr readLocaleFile(const QString &dir, const QString &lang) {
    QFile file(QDir(dir).filePath(QStringLiteral("locales-%1.xml").arg(lang)));
    if (lang.isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    CslNodePtr root = parseCslXml(file.readAll(), file.fileName());
    if (root->name != QLatin1String("locale"))
        throw InvalidValue(QStringLiteral("The file %1 is not a citation style locale: its root element is <%2>, not <locale>.")
                               .arg(file.fileName(), root->name.left(60)));
    return root;
}

} // namespace

// An environment variable that is unset or empty leads to the built-in resources. Their path
// begins with ":/", which QFile and QDir read like a directory on disk.
QString CslLocale::defaultLocaleDir() {
    const QByteArray env = qgetenv("LARKSPAN_CSL_LOCALES");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return cslResourceRoot() + QStringLiteral("/locales");
}

// Layers are merged from general to specific, and the order matters because merge overwrites. An
// unknown language without a file still gets a usable locale, made of en-US terms marked as
// fallback.
CslLocale CslLocale::load(const QString &langIn, const QList<const CslNode *> &inlineLocales, const QString &localeDir) {
    CslLocale out;
    QString lang = langIn.isEmpty() ? QStringLiteral("en-US") : langIn;
    // A bare language becomes its usual dialect before anything is loaded, so "de" also picks up a
    // style's overrides for "de-DE". One that is already regional stays as it is.
    if (!lang.contains(QLatin1Char('-')) && !primaryDialect(lang).isEmpty())
        lang = primaryDialect(lang);
    out.lang = lang;
    const QString primaryLang = lang.section(QLatin1Char('-'), 0, 0);
    // For "de-AT" the chain is en-US, de-DE, de-AT: the Austrian file needs to hold only what
    // differs from the German one. The contains checks keep a file from being merged twice, as
    // en-US would be for "en-GB".
    QStringList chain{QStringLiteral("en-US")};
    const QString dialect = primaryDialect(lang);
    if (!dialect.isEmpty() && !chain.contains(dialect))
        chain.append(dialect);
    if (!chain.contains(lang))
        chain.append(lang);
    // en-US stands in for the terms another language lacks: a form of the
    // language's own term comes before it.
    const bool english = primaryLang == QLatin1String("en");
    // Only en-US under a language other than English is flagged as fallback. For "en-GB" its terms
    // count as the language's own.
    for (const QString &name : chain)
        if (const CslNodePtr file = readLocaleFile(localeDir, name))
            out.merge(*file, !english && name == QLatin1String("en-US"));
    // The style's own overrides: general first, then the language, then the dialect.
    QStringList wants{QString(), primaryLang};
    if (lang != primaryLang)
        wants.append(lang);
    // The outer loop runs over the languages so that precedence follows how specific an override
    // is, not where it stands in the style. An empty entry matches the locale elements that name
    // no language.
    for (const QString &want : wants)
        for (const CslNode *loc : inlineLocales)
            if (loc->attr(QStringLiteral("xml:lang")) == want)
                out.merge(*loc);
    return out;
}

// Adds one layer over what is already held. Options change only where the layer states them, while
// a date format or a term with the same key is replaced whole.
void CslLocale::merge(const CslNode &locale, bool fallback) {
    if (const CslNode *opts = locale.child(QStringLiteral("style-options"))) {
        if (opts->has(QStringLiteral("punctuation-in-quote")))
            punctuationInQuote = opts->attr(QStringLiteral("punctuation-in-quote")) == QLatin1String("true");
        if (opts->has(QStringLiteral("limit-day-ordinals-to-day-1")))
            limitDayOrdinalsToDay1 = opts->attr(QStringLiteral("limit-day-ordinals-to-day-1")) == QLatin1String("true");
    }
    for (const CslNode *date : locale.childrenNamed(QStringLiteral("date"))) {
        // The node is copied because the tree it was parsed into is released once load moves on to
        // the next file.
        auto copy = std::make_shared<CslNode>(*date);
        m_dates.insert(date->attr(QStringLiteral("form")), copy);
    }
    if (const CslNode *terms = locale.child(QStringLiteral("terms"))) {
        bool ordinalsCleared = false;
        for (const auto &t : terms->children) {
            if (t->name != QLatin1String("term"))
                continue;
            const QString name = t->attr(QStringLiteral("name"));
            // Ordinal suffixes work as a set, so the first one in a layer drops all those of
            // earlier layers; otherwise the English "st" for 1 could survive in a language that
            // defines only a general suffix. The flag limits this to once per layer, or each
            // ordinal term would erase its siblings. Names such as "long-ordinal-01" do not begin
            // with "ordinal" and are kept.
            if (name.startsWith(QLatin1String("ordinal")) && !ordinalsCleared) {
                ordinalsCleared = true;
                for (auto it = m_terms.begin(); it != m_terms.end();) {
                    if (it.key().startsWith(QLatin1String("ordinal")))
                        it = m_terms.erase(it);
                    else
                        ++it;
                }
            }
            QString form = t->attr(QStringLiteral("form"));
            if (form.isEmpty())
                form = QStringLiteral("long");
            const QString genderForm = t->attr(QStringLiteral("gender-form"));
            if (t->has(QStringLiteral("gender")))
                m_genders.insert(name, t->attr(QStringLiteral("gender")));
            Term term;
            term.defined = true;
            term.fallback = fallback;
            term.match = t->attr(QStringLiteral("match"));
            const CslNode *single = t->child(QStringLiteral("single"));
            const CslNode *multiple = t->child(QStringLiteral("multiple"));
            // A term left open across lines is the layout of the file, not
            // text: it is an empty term.
            auto content = [](const QString &text) {
                return text.contains(QLatin1Char('\n')) && text.trimmed().isEmpty() ? QStringLiteral("") : text;
            };
            if (single || multiple) {
                term.single = single ? content(single->text) : QString();
                // Without a plural the singular serves for both. With only a plural, the singular
                // stays null and term() turns it into empty text.
                term.multiple = multiple ? content(multiple->text) : term.single;
            } else {
                term.single = content(t->text);
                term.multiple = term.single;
            }
            // A straight apostrophe in a term prints as the typographic one,
            // as it does in the work's fields; quote terms are marks of
            // their own and stay as they are.
            if (!name.endsWith(QLatin1String("-quote"))) {
                term.single.replace(QLatin1Char('\''), QChar(0x2019));
                term.multiple.replace(QLatin1Char('\''), QChar(0x2019));
            }
            // The key is name, form and gender form joined by bars, for example "page|short|" when
            // there is no gender form. find builds the same key, so the two must change together.
            // Replacing an en-US entry also clears its fallback flag.
            m_terms.insert(name + QLatin1Char('|') + form + QLatin1Char('|') + genderForm, term);
        }
    }
}

// Tries the requested form, then broader ones, and returns the first term that is the language's
// own. A fallback term is only remembered, so a language's long form wins over the en-US short
// form. The pointer leads into the term table and is null when no form exists in either.
const CslLocale::Term *CslLocale::find(const QString &name, const QString &form, const QString &gender) const {
    QString f = form.isEmpty() ? QStringLiteral("long") : form;
    // Terms are looked up at every rendering: the key is written into one
    // buffer that keeps its room, not a new string each time.
    static thread_local QString key;
    // The first form en-US has, kept in case the language has none.
    const Term *standIn = nullptr;
    while (true) {
        key.truncate(0);
        key.append(name).append(QLatin1Char('|')).append(f).append(QLatin1Char('|'));
        const qsizetype genderless = key.size();
        key.append(gender);
        auto it = m_terms.constFind(key);
        // A gendered request falls back to the genderless term of the same form before a broader
        // form is tried.
        if (it == m_terms.constEnd() && !gender.isEmpty()) {
            key.truncate(genderless);
            it = m_terms.constFind(key);
        }
        if (it != m_terms.constEnd()) {
            if (!it->fallback)
                return &it.value();
            if (!standIn)
                standIn = &it.value();
        }
        // A term the language gives only in gendered variants (Portuguese
        // long ordinals) is still the language's: its masculine, the usual
        // default, before en-US's neuter one.
        if (gender.isEmpty() && it != m_terms.constEnd() && it->fallback)
            for (const QLatin1String variant : {QLatin1String("masculine"), QLatin1String("feminine")}) {
                key.truncate(genderless);
                key.append(variant);
                const auto gendered = m_terms.constFind(key);
                if (gendered != m_terms.constEnd() && !gendered->fallback)
                    return &gendered.value();
            }
        // The steps are verb-short to verb to long, and symbol to short to long; any other form
        // goes straight to long. Each path ends at long, which is what ends the loop.
        if (f == QLatin1String("verb-short"))
            f = QStringLiteral("verb");
        else if (f == QLatin1String("symbol"))
            f = QStringLiteral("short");
        else if (f != QLatin1String("long"))
            f = QStringLiteral("long");
        else
            return standIn;
    }
}

// An undefined term gives a null string and a term defined as empty gives an empty, non-null one,
// so a caller can tell them apart with isNull. Both are statics, which keeps the returned
// reference valid.
const QString &CslLocale::term(const QString &name, const QString &form, bool plural, const QString &gender) const {
    static const QString missing;
    static const QString empty = QStringLiteral("");
    const Term *t = find(name, form, gender);
    if (!t)
        return missing;
    const QString &s = plural ? t->multiple : t->single;
    return s.isNull() ? empty : s;
}

bool CslLocale::hasTerm(const QString &name, const QString &form) const { return find(name, form, {}) != nullptr; }

QString CslLocale::termGender(const QString &name) const { return m_genders.value(name); }

QString CslLocale::ordinal(int number, const QString &gender) const {
    // The most specific ordinal term that matches wins: whole number, then
    // the last two digits, then the last digit, then the general suffix.
    auto lookup = [&](const QString &name) -> const Term * { return find(name, QStringLiteral("long"), gender); };
    const Term *hit = nullptr;
    const int lastTwo = number % 100;
    const int lastOne = number % 10;
    // Below 10 the two-digit name would be the same as the one-digit name looked up next, so this
    // step is skipped. In English 11 finds "ordinal-11" here, while 21 finds nothing and goes on
    // to "ordinal-01".
    if (lastTwo >= 10) {
        if (const Term *t = lookup(QStringLiteral("ordinal-%1").arg(lastTwo, 2, 10, QLatin1Char('0')))) {
            const bool whole = t->match == QLatin1String("whole-number");
            if (!whole || number == lastTwo)
                hit = t;
        }
    }
    if (!hit) {
        if (const Term *t = lookup(QStringLiteral("ordinal-%1").arg(lastOne, 2, 10, QLatin1Char('0')))) {
            const QString m = t->match.isEmpty() ? QStringLiteral("last-digit") : t->match;
            // A last-digit term fits 1, 21 and 101; last-two-digits fits 1 and 101 but not 21;
            // whole-number fits only 1 itself.
            if (m == QLatin1String("last-digit") || (m == QLatin1String("last-two-digits") && lastTwo == lastOne) ||
                (m == QLatin1String("whole-number") && number == lastOne))
                hit = t;
        }
    }
    if (!hit)
        hit = lookup(QStringLiteral("ordinal"));
    return QString::number(number) + (hit ? hit->single : QString());
}

// Spelled-out ordinals are looked up for 1 to 10, as in "long-ordinal-03" for 3. Other numbers,
// and terms that are not found, get digits with a suffix.
QString CslLocale::longOrdinal(int number, const QString &gender) const {
    if (number >= 1 && number <= 10) {
        const Term *t = find(QStringLiteral("long-ordinal-%1").arg(number, 2, 10, QLatin1Char('0')), QStringLiteral("long"), gender);
        if (t)
            return t->single;
    }
    return ordinal(number, gender);
}

} // namespace larkspan
