// Generates works and citations from a fixed seed and renders them with the
// reference CSL processor (the npm package "citeproc"), for tools/csldiff.
//
//   node tools/csldiff/reference.js --count 300 --seed 1 [--works-per-document N]
//        --out ref.json STYLE_FILE...
//
// Writes {items, clusters, documents, styles: {name: {text, html} | {error}}}
// where text and html each hold {citations: [...], bibliography: [[...]...]}:
// every citation of every document in order, and one reference list per
// document. The generator is deterministic, so the same seed, count and
// document size always give the same works, and csldiff renders exactly
// these with our engine.
//
// The works are split into independent documents of N works (300 by
// default; the last holds the rest), each cited by its own citations only and
// rendered in a session of its own, from note 1. citeproc re-walks every
// earlier citation of a document each time it places one (positions, notes),
// so one document of 5,000 works costs it ten times as long as the same works
// in documents of 300; documents of a few hundred keep the run linear. Up to N works are one document, as before.
'use strict';
const fs = require('fs');
const path = require('path');
const { renderClusters } = require('../node/citeproc-reference.js');

function parseArgs(argv) {
    const out = { count: 300, seed: 1, worksPerDocument: 300, out: null, styles: [] };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--count') out.count = parseInt(argv[++i], 10);
        else if (a === '--seed') out.seed = parseInt(argv[++i], 10);
        else if (a === '--works-per-document') out.worksPerDocument = parseInt(argv[++i], 10);
        else if (a === '--out') out.out = argv[++i];
        else out.styles.push(a);
    }
    return out;
}

// mulberry32: small, fast and the same on every machine.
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

function generate(count, seed, worksPerDocument) {
    const r = rng(seed);
    const pick = (list) => list[Math.floor(r() * list.length)];
    const chance = (p) => r() < p;
    const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));

    // A small pool of families so that names collide on family and year.
    const plain = [
        ['Smith', 'John'], ['Smith', 'Jane'], ['Smith', 'J. R.'], ['Doe', 'Jane'], ['Brown', 'Anna-Maria'],
        ['Green', 'Jean-Paul'], ['Garcia', 'María José'], ['Müller', 'Jürgen'], ['Nguyen', 'Van Anh'],
        ['O\'Brien', 'Seán'], ['Kowalski', 'Piotr'], ['Ivanova', 'Olga'], ['Lee', 'Min-jun'], ['Taylor', 'T.'],
        ['Martin', 'Claire'], ['Rossi', 'Giulia'], ['Andersson', 'Erik'], ['Okafor', 'Chidi'],
    ];
    const particled = [
        { family: 'Beethoven', given: 'Ludwig', 'non-dropping-particle': 'van' },
        { family: 'Berg', given: 'Anne', 'non-dropping-particle': 'van der' },
        { family: 'Fontaine', given: 'Jean', 'non-dropping-particle': 'de la' },
        { family: 'Humboldt', given: 'Alexander', 'dropping-particle': 'von' },
        { family: 'Alembert', given: 'Jean', 'non-dropping-particle': 'd\'' },
        { family: 'Gogh', given: 'Vincent', 'non-dropping-particle': 'van' },
        { family: 'King', given: 'Martin Luther', suffix: 'Jr.' },
        { family: 'Gates', given: 'Henry Louis', suffix: 'Jr.', 'comma-suffix': true },
    ];
    const scripts = [
        { family: '山田', given: '太郎' }, { family: 'Иванов', given: 'Сергей' }, { family: 'Παπαδόπουλος', given: 'Γιώργος' },
    ];
    const literal = ['World Health Organization', 'United Nations', 'Office for National Statistics', 'The Royal Society'];
    function person() {
        const p = r();
        if (p < 0.12) return Object.assign({}, pick(particled));
        if (p < 0.16) return Object.assign({}, pick(scripts));
        if (p < 0.22) return { literal: pick(literal) };
        if (p < 0.25) return { family: pick(plain)[0] };
        const [family, given] = pick(plain);
        return { family, given };
    }
    function names(lo, hi) {
        const n = chance(0.08) ? int(7, 20) : int(lo, hi);
        return Array.from({ length: n }, person);
    }
    function date() {
        const y = int(1950, 2024);
        const p = r();
        if (p < 0.45) return { 'date-parts': [[y]] };
        if (p < 0.6) return { 'date-parts': [[y, int(1, 12)]] };
        if (p < 0.72) return { 'date-parts': [[y, int(1, 12), int(1, 28)]] };
        if (p < 0.78) return { 'date-parts': [[y], [y + int(1, 3)]] };
        if (p < 0.82) return { 'date-parts': [[y, int(1, 6)], [y, int(7, 12)]] };
        if (p < 0.86) return { 'date-parts': [[y]], season: int(1, 4) };
        if (p < 0.9) return { 'date-parts': [[y]], circa: true };
        if (p < 0.93) return { literal: 'forthcoming' };
        return null;
    }
    const titles = ['The Art of Things', 'On Examples and Their Uses', 'A history of the river', 'Notes on method',
        'Why we read: a study', 'The Economics of Attention', 'Birds of the northern coast', 'Light and matter'];
    const containers = ['Journal of Tests', 'Nature Reviews', 'The Quarterly Review', 'Annals of Method', 'Proceedings of the Society'];
    const publishers = [['Beacon Press', 'Boston'], ['Oxford University Press', 'Oxford'], ['Penguin', 'London'], ['Springer', 'Berlin']];
    const pages = ['45-67', '45–67', '101-9', '1234-1236', '321-28', 'e123', '12, 15-18', 'xii-xiv', '7'];
    const types = ['book', 'article-journal', 'chapter', 'report', 'thesis', 'webpage', 'article-newspaper',
        'article-magazine', 'paper-conference', 'entry-encyclopedia', 'dataset', 'legal_case', 'edited-book'];

    const items = [];
    for (let i = 0; i < count; ++i) {
        let type = pick(types);
        const it = { id: `w${i + 1}`, type };
        if (type === 'edited-book') { it.type = type = 'book'; it.editor = names(1, 3); }
        else if (type !== 'legal_case' && !chance(0.05)) it.author = names(1, 4);
        if (!chance(0.04)) it.title = `${pick(titles)}${chance(0.5) ? ` ${int(1, 99)}` : ''}`;
        const issued = date();
        if (issued) it.issued = issued;
        if (['article-journal', 'article-newspaper', 'article-magazine', 'chapter', 'paper-conference',
            'entry-encyclopedia', 'webpage'].includes(type) && !chance(0.05))
            it['container-title'] = pick(containers);
        if (['article-journal', 'article-magazine'].includes(type)) {
            if (chance(0.9)) it.volume = String(int(1, 80));
            if (chance(0.7)) it.issue = String(int(1, 12));
        }
        if (['article-journal', 'chapter', 'paper-conference', 'entry-encyclopedia', 'article-magazine'].includes(type) && chance(0.85))
            it.page = pick(pages);
        if (['book', 'chapter', 'report', 'thesis', 'paper-conference'].includes(type) && chance(0.85)) {
            const [pub, place] = pick(publishers);
            it.publisher = pub;
            if (chance(0.8)) it['publisher-place'] = place;
        }
        if (type === 'chapter' && chance(0.8)) it.editor = names(1, 3);
        if (['book', 'chapter'].includes(type) && chance(0.12)) it.translator = names(1, 2);
        if (type === 'book' && chance(0.15)) it.edition = String(int(2, 5));
        if (type === 'thesis') it.genre = 'PhD thesis';
        if (type === 'report' && chance(0.6)) it.number = String(int(1, 999));
        if (type === 'webpage' || type === 'dataset' || chance(0.1)) {
            it.URL = `https://example.org/${it.id}`;
            if (chance(0.7)) it.accessed = { 'date-parts': [[2023, int(1, 12), int(1, 28)]] };
        }
        if (type === 'article-journal' && chance(0.4)) it.DOI = `10.1000/${it.id}`;
        if (type === 'legal_case') { it.authority = 'Supreme Court'; it['container-title'] = 'U.S.'; it.volume = String(int(100, 600)); it.page = String(int(1, 900)); }
        items.push(it);
    }

    const labels = ['page', 'page', 'page', 'chapter', 'section', 'paragraph', 'figure', 'volume', 'line'];
    const locators = ['42', '3', '46-48', '105', '12–14', 'iv', '7, 9'];
    // Each document cites its own works w(start + 1)..w(start + size) only.
    const clusters = [];
    const documents = [];
    const perDocument = worksPerDocument > 0 ? worksPerDocument : count;
    for (let start = 0; start < count; start += perDocument) {
        const size = Math.min(perDocument, count - start);
        const firstCluster = clusters.length;
        let last = null;
        const clusterCount = Math.round(size * 1.5);
        for (let c = 0; c < clusterCount; ++c) {
            const n = chance(0.75) ? 1 : int(2, 4);
            const cites = [];
            const used = new Set();
            for (let k = 0; k < n; ++k) {
                // Repeats of the last work and of earlier works give ibid and subsequent.
                let id = n === 1 && last && chance(0.15) ? last : `w${start + int(1, size)}`;
                if (used.has(id)) continue;
                used.add(id);
                const cite = { id };
                if (chance(0.35)) { cite.locator = pick(locators); cite.label = pick(labels); }
                if (chance(0.08)) cite.prefix = pick(['see ', 'cf. ', 'e.g., ']);
                if (chance(0.06)) cite.suffix = pick([', emphasis added', ' (quoted)', ', n. 4']);
                if (n === 1 && chance(0.06)) cite['suppress-author'] = true;
                cites.push(cite);
            }
            last = cites.length === 1 ? cites[0].id : null;
            clusters.push(cites);
        }
        documents.push({ works: [start, size], clusters: [firstCluster, clusters.length - firstCluster] });
    }
    return { items, clusters, documents };
}

function render(styleXml, pristineItems, pristineClusters, format) {
    // The processor fills in what it derives (parsed dates, first pages,
    // the item on each cite); each run gets its own copies so that what is
    // written out is what was generated.
    const items = JSON.parse(JSON.stringify(pristineItems));
    const clusters = JSON.parse(JSON.stringify(pristineClusters));
    return renderClusters(styleXml, items, clusters, format);
}

// Every document in a session of its own; their citations end to end.
function renderDocuments(styleXml, items, clusters, documents, format) {
    const out = { citations: [], bibliography: [] };
    for (const doc of documents) {
        const [start, size] = doc.works;
        const [first, n] = doc.clusters;
        const one = render(styleXml, items.slice(start, start + size), clusters.slice(first, first + n), format);
        out.citations.push(...one.citations);
        out.bibliography.push(one.bibliography);
    }
    return out;
}

const args = parseArgs(process.argv.slice(2));
if (!args.out || args.styles.length === 0) {
    process.stderr.write('usage: reference.js --count N --seed S [--works-per-document N] --out FILE STYLE_FILE...\n');
    process.exit(2);
}
const { items, clusters, documents } = generate(args.count, args.seed, args.worksPerDocument);
const styles = {};
for (const file of args.styles) {
    const name = path.basename(file, '.csl');
    try {
        const xml = fs.readFileSync(file, 'utf8');
        styles[name] = {
            text: renderDocuments(xml, items, clusters, documents, 'text'),
            html: renderDocuments(xml, items, clusters, documents, 'html'),
        };
    } catch (e) {
        styles[name] = { error: String(e && e.message ? e.message : e) };
    }
}
fs.writeFileSync(args.out, JSON.stringify({ items, clusters, documents, styles }));
