// The reference processor (the npm package "citeproc") on the works and
// citations bench_cslsession writes out, timed the way a document is cited:
// one citation after another through appendCitationCluster, the processor
// registering each work as it is first cited, then the reference list.
//
//   node bench/cslsession-reference.js --style STYLE_FILE --items ITEMS.json
//        --citations CITATIONS.json [--runs N] [--bibliography-only]
//
// With --bibliography-only every work is registered at once (updateItems)
// and only the reference list is made.
//
// Prints {citeMs, listMs} of the fastest of N runs (the first run also pays
// for the JIT warming up), each run with a new processor.
'use strict';
const fs = require('fs');
const { CSL, referenceSystem } = require('../tools/node/citeproc-reference.js');

const args = { style: null, items: null, citations: null, runs: 2, bibliographyOnly: false };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--style') args.style = argv[++i];
    else if (argv[i] === '--items') args.items = argv[++i];
    else if (argv[i] === '--citations') args.citations = argv[++i];
    else if (argv[i] === '--runs') args.runs = parseInt(argv[++i], 10);
    else if (argv[i] === '--bibliography-only') args.bibliographyOnly = true;
}
if (!args.style || !args.items || !args.citations) {
    process.stderr.write('usage: cslsession-reference.js --style FILE --items FILE --citations FILE [--runs N]\n');
    process.exit(2);
}

const styleXml = fs.readFileSync(args.style, 'utf8');
const pristineItems = JSON.parse(fs.readFileSync(args.items, 'utf8'));
const citations = JSON.parse(fs.readFileSync(args.citations, 'utf8'));

function once() {
    // The processor writes what it derives into the items; each run has its own.
    const items = JSON.parse(JSON.stringify(pristineItems));
    const sys = referenceSystem(items);
    const start = process.hrtime.bigint();
    const engine = new CSL.Engine(sys, styleXml);
    engine.setOutputFormat('text');
    if (args.bibliographyOnly) engine.updateItems(items.map((i) => i.id));
    else citations.forEach((cites, i) => {
        engine.appendCitationCluster({
            citationID: `c${i + 1}`,
            citationItems: JSON.parse(JSON.stringify(cites)),
            properties: { noteIndex: 0 },
        });
    });
    const cited = process.hrtime.bigint();
    engine.setOutputFormat('html');
    if (!engine.makeBibliography()) throw new Error('the style has no bibliography');
    const listed = process.hrtime.bigint();
    return { citeMs: Number(cited - start) / 1e6, listMs: Number(listed - cited) / 1e6 };
}

let best = null;
for (let r = 0; r < Math.max(1, args.runs); ++r) {
    const t = once();
    if (!best || t.citeMs + t.listMs < best.citeMs + best.listMs) best = t;
}
process.stdout.write(JSON.stringify(best) + '\n');
