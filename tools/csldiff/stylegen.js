// Writes small CSL 1.0 styles from a fixed seed for the differential run,
// each combining options of the elements and attributes of CSL that real
// styles seldom use, once per locale:
//
//   node tools/csldiff/stylegen.js --count 300 --seed 1 --out DIR
//        [--locales en-US,fr-FR,...] [--schema csl.rng] [--validator jing]
//
// Writes DIR/gNNN-LOCALE.csl (the same style body, its default-locale set
// to each locale), DIR/styles.txt (their names, one a line, for csldiff
// --style-list with --styles-dir DIR) and DIR/options.json ({name: [option,
// ...]}: every element and option the style uses, so that csldiff counts a
// difference against each). Every style is checked against the CSL schema
// with jing; one the schema refuses is drawn again from the next
// seed, and after a few refusals left out, so no style that fails the schema
// is written. The same seed and count always give the same styles.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const DEFAULT_LOCALES = ['en-US', 'fr-FR', 'de-DE', 'es-ES', 'ar', 'he-IL', 'ja-JP', 'zh-CN', 'ru-RU', 'pt-BR'];
const DEFAULT_SCHEMA = '/usr/lib/python3/dist-packages/citeproc/data/schema/csl.rng';

function parseArgs(argv) {
    const out = { count: 300, seed: 1, out: null, locales: DEFAULT_LOCALES, schema: DEFAULT_SCHEMA, validator: 'jing' };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--count') out.count = parseInt(argv[++i], 10);
        else if (a === '--seed') out.seed = parseInt(argv[++i], 10);
        else if (a === '--out') out.out = argv[++i];
        else if (a === '--locales') out.locales = argv[++i].split(',').filter(Boolean);
        else if (a === '--schema') out.schema = argv[++i];
        else if (a === '--validator') out.validator = argv[++i];
        else throw new Error(`unknown argument ${a}`);
    }
    return out;
}

// mulberry32, as reference.js: the same on every machine.
function rng(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// One style: its XML body (without the locale) and the options it used.
function makeStyle(seed) {
    const r = rng(seed);
    const pick = (list) => list[Math.floor(r() * list.length)];
    const chance = (p) => r() < p;
    const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
    const used = new Set();
    const use = (o) => used.add(o);
    // attrs: [[name, value, option]]; writes those present, records each.
    const attrs = (element, list) => {
        let s = '';
        for (const [name, value] of list) {
            if (value === undefined || value === null) continue;
            s += ` ${name}="${esc(value)}"`;
            use(optionName(element, name, value));
        }
        return s;
    };
    // Values that are free text count by attribute only.
    const freeText = new Set(['prefix', 'suffix', 'delimiter', 'initialize-with', 'sort-separator', 'range-delimiter',
        'et-al-min', 'et-al-use-first', 'et-al-subsequent-min', 'et-al-subsequent-use-first', 'names-min', 'names-use-first',
        'names-use-last', 'near-note-distance', 'cite-group-delimiter', 'after-collapse-delimiter', 'year-suffix-delimiter',
        'line-spacing', 'entry-spacing', 'subsequent-author-substitute', 'variable', 'macro', 'term', 'value',
        'type', 'is-numeric', 'is-uncertain-date', 'locator', 'position']);
    function optionName(element, name, value) {
        if (freeText.has(name)) return `${element}@${name}`;
        return `${element}@${name}=${value}`;
    }
    const maybe = (p, v) => (chance(p) ? v : undefined);
    const affixes = () => [
        ['prefix', maybe(0.2, pick([' (', '[', ', ', '\u00a0', ' — ', '. ']))],
        ['suffix', maybe(0.2, pick([')', ']', '.', ', ', ':\u00a0', '; ']))],
    ];
    const formatting = () => [
        ['font-style', maybe(0.12, pick(['italic', 'normal', 'oblique']))],
        ['font-variant', maybe(0.06, 'small-caps')],
        ['font-weight', maybe(0.08, pick(['bold', 'light', 'normal']))],
        ['text-decoration', maybe(0.04, 'underline')],
        ['vertical-align', maybe(0.03, pick(['sup', 'sub', 'baseline']))],
    ];
    const textCase = (p) => [['text-case', maybe(p, pick(['lowercase', 'uppercase', 'capitalize-first', 'capitalize-all', 'title', 'sentence']))]];

    const cls = chance(0.3) ? 'note' : 'in-text';
    use(`style@class=${cls}`);
    const numeric = cls === 'in-text' && chance(0.25);
    if (numeric) use('citation-number');
    const macros = [];

    // The name options shared by citation, bibliography and names.
    const inheritable = () => {
        const list = [];
        if (chance(0.5)) {
            const min = int(1, 5);
            list.push(['et-al-min', min], ['et-al-use-first', int(1, min)]);
            if (chance(0.3)) list.push(['et-al-use-last', 'true']);
            if (chance(0.25)) list.push(['et-al-subsequent-min', int(1, 4)], ['et-al-subsequent-use-first', int(1, 3)]);
        }
        return list;
    };

    function nameElement(forced) {
        const form = forced || (chance(0.15) ? 'short' : chance(0.1) ? 'count' : undefined);
        const list = [
            ['and', maybe(0.6, pick(['text', 'symbol']))],
            ['delimiter', maybe(0.4, pick([', ', '; ', ' / ']))],
            ['delimiter-precedes-et-al', maybe(0.3, pick(['contextual', 'after-inverted-name', 'always', 'never']))],
            ['delimiter-precedes-last', maybe(0.4, pick(['contextual', 'after-inverted-name', 'always', 'never']))],
            ['form', form],
            ['initialize', maybe(0.15, 'false')],
            ['initialize-with', maybe(0.45, pick(['. ', '.', '', ' ', '.\u00a0']))],
            ['name-as-sort-order', maybe(0.45, pick(['first', 'all']))],
            ['sort-separator', maybe(0.3, pick([', ', ' ', ',\u00a0', '; ']))],
            ...(chance(0.2) ? [['et-al-min', int(2, 4)], ['et-al-use-first', 1]] : []),
        ];
        if (chance(0.08)) list.push(['et-al-min', 1], ['et-al-use-first', 0]);
        // The same attribute once only.
        const seen = new Set();
        const unique = list.filter(([n, v]) => v === undefined || (!seen.has(n) && seen.add(n)));
        let parts = '';
        if (chance(0.3)) {
            parts += `<name-part name="family"${attrs('name-part', [...textCase(0.6), ...formatting(), ...affixes()])}/>`;
        }
        if (chance(0.2)) parts += `<name-part name="given"${attrs('name-part', [...textCase(0.5), ...formatting()])}/>`;
        const a = attrs('name', [...unique, ...affixes(), ...formatting()]);
        return parts ? `<name${a}>${parts}</name>` : `<name${a}/>`;
    }

    function namesElement(variable, withSubstitute, form) {
        use('names');
        let inner = nameElement(form);
        if (chance(0.3)) {
            use('et-al');
            inner += `<et-al${attrs('et-al', [['term', maybe(0.5, pick(['et-al', 'and others']))], ...formatting()])}/>`;
        }
        if (chance(0.4)) {
            use('label');
            inner += `<label${attrs('label', [['form', pick(['long', 'short', 'verb', 'verb-short', 'symbol'])],
                ['plural', maybe(0.2, pick(['contextual', 'always', 'never']))], ...textCase(0.3), ...affixes()])}/>`;
        }
        if (withSubstitute && chance(0.7)) {
            use('substitute');
            let sub = '';
            if (chance(0.7)) sub += `<names variable="${pick(['editor', 'translator', 'editor translator'])}"/>`;
            if (chance(0.3)) { sub += '<text macro="title"/>'; use('substitute>text@macro'); }
            if (chance(0.2)) { sub += '<text term="anonymous" form="short"/>'; use('substitute>text@term'); }
            if (chance(0.15)) { sub += `<text value="${pick(['', 'Anon.'])}"/>`; use('substitute>text@value'); }
            if (!sub) sub = '<names variable="editor"/>';
            inner += `<substitute>${sub}</substitute>`;
        }
        const vars = variable;
        return `<names${attrs('names', [['variable', vars], ['delimiter', maybe(0.3, pick([', ', '; ', '. ']))], ...affixes(), ...formatting()])}>${inner}</names>`;
    }

    // author
    macros.push(['author', namesElement(chance(0.15) ? 'author editor' : 'author', true)]);
    macros.push(['author-short', namesElement('author', true, 'short')]);

    // title
    const quotes = chance(0.3) ? 'true' : undefined;
    let title = `<text${attrs('text', [['variable', 'title'], ['form', maybe(0.1, 'short')], ['quotes', quotes], ...textCase(0.35), ...formatting(), ...affixes()])}/>`;
    if (chance(0.3)) {
        use('choose');
        const cond = pick([
            ['type', pick(['book', 'book thesis', 'report chapter', 'article-journal webpage'])],
            ['variable', pick(['container-title', 'URL', 'DOI editor', 'translator'])],
            ['is-numeric', pick(['volume', 'edition', 'issue'])],
        ]);
        const match = maybe(0.6, pick(['any', 'all', 'none']));
        title = `<choose><if${attrs('if', [[cond[0], cond[1]], ['match', match]])}><text variable="title" font-style="italic"/></if><else>${title}</else></choose>`;
    }
    macros.push(['title', title]);

    // date
    function dateElement(variable) {
        use('date');
        const range = maybe(0.3, pick(['–', '-', ' to ', '/']));
        if (chance(0.45)) {
            const form = pick(['numeric', 'text']);
            const dp = maybe(0.6, pick(['year', 'year-month', 'year-month-day']));
            return `<date${attrs('date', [['variable', variable], ['form', form], ['date-parts', dp], ...affixes()])}/>`;
        }
        let parts = `<date-part${attrs('date-part', [['name', 'year'], ['form', maybe(0.2, pick(['long', 'short']))], ['range-delimiter', range]])}/>`;
        if (chance(0.5)) {
            const month = `<date-part${attrs('date-part', [['name', 'month'], ['form', pick(['long', 'short', 'numeric', 'numeric-leading-zeros'])],
                ['strip-periods', maybe(0.3, 'true')], ...textCase(0.15), ['prefix', maybe(0.3, ' ')], ['suffix', maybe(0.2, ' ')]])}/>`;
            parts = chance(0.5) ? parts + month : month + parts;
            if (chance(0.5)) {
                const day = `<date-part${attrs('date-part', [['name', 'day'], ['form', pick(['numeric', 'numeric-leading-zeros', 'ordinal'])], ['suffix', maybe(0.3, ' ')]])}/>`;
                parts = day + parts;
            }
        }
        return `<date${attrs('date', [['variable', variable], ['delimiter', maybe(0.5, pick([' ', '/', '-', ', ', '.']))], ...affixes()])}>${parts}</date>`;
    }
    let date = dateElement('issued');
    if (chance(0.6)) {
        use('choose');
        let test = '<if variable="issued">';
        if (chance(0.3)) { test = '<if is-uncertain-date="issued">'; use('if@is-uncertain-date'); date = `<text term="circa" form="short" suffix=" "/>${date}`; }
        const noDate = chance(0.5) ? '<text term="no date" form="short"/>' : '<text term="no date"/>';
        use('text@term=no date');
        let suffix = '';
        if (chance(0.5)) { suffix = '<text variable="year-suffix" prefix="-"/>'; use('year-suffix with no date'); }
        if (test.includes('uncertain'))
            date = `<choose>${test}${date}</if><else-if variable="issued">${dateElement('issued')}</else-if><else><group delimiter=" ">${noDate}${suffix}</group></else></choose>`;
        else
            date = `<choose>${test}${date}</if><else><group>${noDate}${suffix}</group></else></choose>`;
    }
    macros.push(['date', date]);
    macros.push(['year', `<choose><if variable="issued"><date variable="issued"><date-part name="year"/></date></if><else><text term="no date" form="short"/></else></choose>`]);

    // numbers, containers
    const numberForm = () => maybe(0.5, pick(['numeric', 'ordinal', 'long-ordinal', 'roman']));
    let container = `<group${attrs('group', [['delimiter', pick([', ', ' ', '. '])]])}>`;
    container += `<text variable="container-title"${attrs('text', [...textCase(0.25), ['font-style', maybe(0.5, 'italic')], ['form', maybe(0.15, 'short')]])}/>`;
    if (chance(0.5)) {
        use('number');
        container += `<group delimiter="\u00a0"><label${attrs('label', [['variable', 'volume'], ['form', pick(['short', 'long'])]])}/><number${attrs('number', [['variable', 'volume'], ['form', numberForm()]])}/></group>`;
    } else container += '<text variable="volume"/>';
    if (chance(0.5)) container += `<number${attrs('number', [['variable', 'issue'], ['form', numberForm()], ['prefix', '('], ['suffix', ')']])}/>`;
    if (chance(0.6)) {
        use('label@variable=page');
        container += `<group${attrs('group', [['delimiter', pick([' ', '\u00a0', ''])]])}><label${attrs('label', [['variable', 'page'], ['form', pick(['short', 'long', 'symbol'])], ['plural', maybe(0.3, pick(['contextual', 'always', 'never']))]])}/><text variable="page"/></group>`;
    } else container += '<text variable="page"/>';
    container += '</group>';
    macros.push(['container', container]);
    if (chance(0.5)) {
        use('number@variable=edition');
        macros.push(['edition', `<choose><if is-numeric="edition"><group delimiter=" "><number${attrs('number', [['variable', 'edition'], ['form', pick(['ordinal', 'long-ordinal', 'numeric'])]])}/><text term="edition" form="short"/></group></if><else><text variable="edition"/></else></choose>`]);
    } else macros.push(['edition', '<text variable="edition"/>']);
    macros.push(['publisher', `<group${attrs('group', [['delimiter', pick([': ', ', ', ' '])]])}><text variable="publisher-place"/><text variable="publisher"/></group>`]);
    macros.push(['access', `<group delimiter=" "><text variable="URL"/><group${attrs('group', [['prefix', maybe(0.5, '(')], ['suffix', maybe(0.5, ')')]])} delimiter=" "><text term="accessed"/>${dateElement('accessed')}</group></group>`]);
    macros.push(['editors', `<names variable="editor translator"${attrs('names', [['delimiter', pick([', ', '; '])]])}>${nameElement()}<label form="short" prefix=" (" suffix=")"/></names>`]);
    // A group that prints only when one of its variables does.
    macros.push(['in-container', `<group delimiter=" "><text term="in"${attrs('text', textCase(0.5))}/><text macro="editors"/><text macro="container"/></group>`]);

    // locator
    let locator = `<group${attrs('group', [['delimiter', pick([' ', '\u00a0', ''])]])}><label variable="locator"${attrs('label', [['form', pick(['short', 'long', 'symbol'])], ...textCase(0.15)])}/><text variable="locator"/></group>`;
    if (chance(0.3)) {
        use('if@locator');
        locator = `<choose><if locator="page"><text variable="locator"/></if><else>${locator}</else></choose>`;
    }
    macros.push(['locator', locator]);

    // The body of a full reference: by type.
    let body = '<group delimiter=". ">';
    body += '<text macro="author"/>';
    if (cls === 'in-text' && !numeric && chance(0.6)) body += '<text macro="date" prefix="(" suffix=")"/>';
    body += '<text macro="title"/>';
    const typeChoice = [['book report thesis', '<group delimiter=", "><text macro="edition"/><text macro="publisher"/></group>'],
        ['chapter paper-conference', '<text macro="in-container"/><text macro="publisher"/>'],
        ['article-journal article-magazine article-newspaper', '<text macro="container"/>']];
    use('choose');
    body += '<choose>';
    typeChoice.forEach(([types, out], k) => {
        const tag = k === 0 ? 'if' : 'else-if';
        body += `<${tag} type="${types}" match="any">${out}</${tag}>`;
    });
    if (chance(0.5)) {
        use('else-if@match=none');
        body += '<else-if variable="container-title" match="none"><text variable="genre"/><text variable="number" prefix="no. "/></else-if>';
    }
    body += '<else><text macro="container"/></else></choose>';
    if (cls === 'note' || numeric || chance(0.4)) body += '<text macro="date"/>';
    body += '<text macro="access"/>';
    body += '</group>';
    macros.push(['reference', body]);

    // Citation
    const citationAttrs = [];
    if (cls === 'in-text' && !numeric) {
        if (chance(0.5)) citationAttrs.push(['disambiguate-add-names', 'true']);
        if (chance(0.5)) {
            citationAttrs.push(['disambiguate-add-givenname', 'true']);
            if (chance(0.8)) citationAttrs.push(['givenname-disambiguation-rule', pick(['all-names', 'all-names-with-initials', 'primary-name', 'primary-name-with-initials', 'by-cite'])]);
        }
        if (chance(0.6)) citationAttrs.push(['disambiguate-add-year-suffix', 'true']);
        const yearSuffix = citationAttrs.some(([n]) => n === 'disambiguate-add-year-suffix');
        if (chance(0.5)) {
            citationAttrs.push(['collapse', pick(yearSuffix ? ['year', 'year-suffix', 'year-suffix-ranged'] : ['year'])]);
            if (chance(0.5)) citationAttrs.push(['cite-group-delimiter', pick([', ', '; ', ',\u00a0'])]);
            if (chance(0.5)) citationAttrs.push(['after-collapse-delimiter', pick(['; ', ', '])]);
            if (yearSuffix && chance(0.5)) citationAttrs.push(['year-suffix-delimiter', pick([',', ', '])]);
        }
    } else if (numeric) {
        if (chance(0.6)) {
            citationAttrs.push(['collapse', 'citation-number']);
            if (chance(0.5)) citationAttrs.push(['after-collapse-delimiter', pick(['; ', ', '])]);
        }
    } else {
        if (chance(0.6)) citationAttrs.push(['near-note-distance', int(1, 6)]);
        if (chance(0.3)) citationAttrs.push(['disambiguate-add-names', 'true']);
    }
    citationAttrs.push(...inheritable());
    const layoutDelimiter = pick(['; ', ', ', '; ']);
    let citeLayout;
    let citeSort = '';
    if (numeric) {
        citeLayout = `<layout${attrs('layout', [['prefix', '['], ['suffix', ']'], ['delimiter', pick([',', ', ', '; '])]])}><group delimiter=", "><text variable="citation-number"/><text macro="locator"/></group></layout>`;
        citeSort = '<sort><key variable="citation-number"/></sort>';
    } else if (cls === 'in-text') {
        const inner = `<group${attrs('group', [['delimiter', pick([' ', ', '])]])}><text macro="author-short"/><text macro="date"/></group>`;
        let loc = '<text macro="locator"/>';
        if (chance(0.3)) {
            use('if@position=first');
            loc = '<choose><if position="first"><text macro="locator"/></if><else><text macro="locator" prefix="at "/></else></choose>';
        }
        citeLayout = `<layout${attrs('layout', [['prefix', maybe(0.7, '(')], ['suffix', maybe(0.7, ')')], ['delimiter', layoutDelimiter]])}><group delimiter=", ">${inner}${loc}</group></layout>`;
        if (chance(0.5)) {
            use('sort');
            citeSort = `<sort><key macro="author"${attrs('key', [['names-min', maybe(0.3, 3)], ['names-use-first', maybe(0.3, 1)]])}/><key macro="year"/></sort>`;
        }
    } else {
        use('if@position');
        const ibidTerm = chance(0.5) ? 'ibid' : 'ibid';
        let positions = '<choose>';
        positions += `<if position="ibid-with-locator"><group delimiter=", "><text term="${ibidTerm}"${attrs('text', textCase(0.5))}/><text macro="locator"/></group></if>`;
        positions += `<else-if position="ibid"><text term="${ibidTerm}"${attrs('text', textCase(0.5))}/></else-if>`;
        if (citationAttrs.some(([n]) => n === 'near-note-distance') || chance(0.3)) {
            use('if@position=near-note');
            positions += '<else-if position="near-note"><group delimiter=", "><text macro="author-short"/><text variable="title" form="short"/><text value="above"/><text macro="locator"/></group></else-if>';
        }
        positions += '<else-if position="subsequent"><group delimiter=", "><text macro="author-short"/><text variable="title" form="short" font-style="italic"/><text macro="locator"/></group></else-if>';
        positions += '<else><group delimiter=", "><text macro="reference"/><text macro="locator"/></group></else></choose>';
        citeLayout = `<layout${attrs('layout', [['suffix', '.'], ['delimiter', '; ']])}>${positions}</layout>`;
    }
    const citation = `<citation${attrs('citation', citationAttrs)}>${citeSort}${citeLayout}</citation>`;

    // Bibliography
    const bibAttrs = [];
    if (chance(0.4)) bibAttrs.push(['hanging-indent', 'true']);
    if (numeric && chance(0.6)) bibAttrs.push(['second-field-align', pick(['flush', 'margin'])]);
    if (chance(0.3)) bibAttrs.push(['line-spacing', int(1, 3)]);
    if (chance(0.3)) bibAttrs.push(['entry-spacing', int(0, 2)]);
    if (!numeric && chance(0.45)) {
        bibAttrs.push(['subsequent-author-substitute', pick(['———', '---', '', '\u2014\u2014'])]);
        if (chance(0.8)) bibAttrs.push(['subsequent-author-substitute-rule', pick(['complete-all', 'complete-each', 'partial-each', 'partial-first'])]);
    }
    bibAttrs.push(...inheritable());
    let bibSort;
    if (numeric) bibSort = chance(0.7) ? '<sort><key variable="citation-number"/></sort>' : '';
    else bibSort = `<sort><key macro="author"${attrs('key', [['names-min', maybe(0.2, 2)], ['names-use-first', maybe(0.2, 1)]])}/><key macro="year"${attrs('key', [['sort', maybe(0.3, 'descending')]])}/><key variable="title"/></sort>`;
    const bibBody = numeric ? '<text variable="citation-number" prefix="[" suffix="] "/><text macro="reference"/>' : '<text macro="reference"/>';
    const bibliography = `<bibliography${attrs('bibliography', bibAttrs)}>${bibSort}<layout suffix="."${attrs('layout', [])}>${bibBody}</layout></bibliography>`;

    // A locale of the style's own, over the locale files' terms.
    let styleLocale = '';
    if (chance(0.25)) {
        use('locale');
        const terms = [];
        if (chance(0.5)) { terms.push('<term name="et-al">et al.</term>'); use('locale>term=et-al'); }
        if (chance(0.5)) { terms.push('<term name="no date" form="short"></term>'); use('locale>term empty'); }
        if (chance(0.5)) { terms.push('<term name="page" form="short"><single>p.</single><multiple>pp.</multiple></term>'); use('locale>term single/multiple'); }
        if (terms.length === 0) terms.push('<term name="and">&amp;</term>');
        styleLocale = `<locale><terms>${terms.join('')}</terms></locale>`;
    }

    const macroXml = macros.map(([name, xml]) => `<macro name="${name}">${xml}</macro>`).join('\n  ');
    const styleAttrs = [['class', cls], ['demote-non-dropping-particle', maybe(0.4, pick(['never', 'sort-only', 'display-and-sort']))],
        ['initialize-with-hyphen', maybe(0.3, pick(['true', 'false']))], ['page-range-format', maybe(0.4, pick(['chicago', 'expanded', 'minimal', 'minimal-two']))]];
    let styleAttrText = '';
    for (const [n, v] of styleAttrs) {
        if (v === undefined) continue;
        styleAttrText += ` ${n}="${v}"`;
        if (n !== 'class') use(`style@${n}=${v}`);
    }
    return {
        body: (id, locale) => `<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" version="1.0"${styleAttrText} default-locale="${locale}">
  <info><title>Generated ${id}</title><id>http://example.org/styles/${id}</id><updated>2024-01-01T00:00:00+00:00</updated></info>
  ${styleLocale}
  ${macroXml}
  ${citation}
  ${bibliography}
</style>
`,
        options: [...used].sort(),
    };
}

// The files of `files` the schema accepts: jing names each file it refuses
// on the lines of its errors (libxml2's RELAX NG is unreliable on the
// interleaves of the CSL schema and refuses valid styles).
function schemaAccepts(validator, schema, files) {
    const run = spawnSync(validator, [schema, ...files], { encoding: 'utf8', maxBuffer: 256 << 20 });
    if (run.error) throw new Error(`cannot run ${validator}: ${run.error.message}`);
    const refused = new Set();
    for (const line of `${run.stdout}\n${run.stderr}`.split('\n')) {
        const m = /^(.*?):\d+:\d+: (fatal|error)/.exec(line);
        if (m) refused.add(path.resolve(m[1]));
    }
    if (run.status !== 0 && refused.size === 0)
        throw new Error(`${validator} failed: ${run.stderr}`);
    return new Set(files.filter((f) => !refused.has(path.resolve(f))));
}

function main() {
    const args = parseArgs(process.argv.slice(2));
    if (!args.out) {
        process.stderr.write('usage: stylegen.js --count N --seed S --out DIR [--locales a,b] [--schema csl.rng]\n');
        process.exit(2);
    }
    if (!fs.existsSync(args.schema)) {
        process.stderr.write(`stylegen: the CSL schema ${args.schema} is missing (scripts/install-deps installs it)\n`);
        process.exit(2);
    }
    fs.mkdirSync(args.out, { recursive: true });
    // Drawn again from the next seed while the schema refuses it; all the
    // styles of a round go to the validator at once.
    const accepted = new Array(args.count).fill(null);
    let refused = 0;
    for (let attempt = 0; attempt < 5; ++attempt) {
        const round = [];
        for (let i = 0; i < args.count; ++i) {
            if (accepted[i]) continue;
            const id = `g${String(i + 1).padStart(3, '0')}`;
            const style = makeStyle((args.seed * 1000003 + i * 7919 + attempt * 104729) >>> 0);
            const files = args.locales.map((locale) => path.join(args.out, `${id}-${locale}.csl`));
            args.locales.forEach((locale, k) => fs.writeFileSync(files[k], style.body(id, locale)));
            round.push({ i, id, style, files });
        }
        if (round.length === 0) break;
        const ok = schemaAccepts(args.validator, args.schema, round.flatMap((c) => c.files));
        for (const c of round) {
            if (c.files.every((f) => ok.has(f))) accepted[c.i] = c;
            else {
                ++refused;
                if (process.env.STYLEGEN_KEEP) fs.renameSync(c.files[0], `${c.files[0]}.refused${attempt}`);
                c.files.forEach((f) => fs.rmSync(f, { force: true }));
            }
        }
    }
    const names = [];
    const options = {};
    for (const c of accepted) {
        if (!c) continue;
        args.locales.forEach((locale) => {
            const name = `${c.id}-${locale}`;
            names.push(name);
            options[name] = [...c.style.options, `locale=${locale}`];
        });
    }
    fs.writeFileSync(path.join(args.out, 'styles.txt'), names.join('\n') + '\n');
    fs.writeFileSync(path.join(args.out, 'options.json'), JSON.stringify(options, null, 1));
    process.stdout.write(`stylegen: ${names.length} styles (${names.length / Math.max(1, args.locales.length)} × ${args.locales.length} locales) in ${args.out}; ${refused} drawn again after the schema refused them\n`);
}

main();
