// Writes the golden outputs of the shipped CSL styles with the reference CSL
// processor (the npm package "citeproc"), for tests/csl/tst_cslgolden.cpp.
//
//   mkdir /tmp/cslgold && cd /tmp/cslgold && npm install citeproc
//   NODE_PATH=/tmp/cslgold/node_modules node tools/cslgolden/generate.js
//
// Run once from the source tree; the outputs are committed as test data.
'use strict';
const fs = require('fs');
const path = require('path');
const { renderClusters } = require('../node/citeproc-reference.js');

const root = path.resolve(__dirname, '..', '..');
const golden = path.join(root, 'tests', 'csl', 'golden');
const stylesDir = '/usr/share/citation-style-language/styles';
const shipped = {
    'chicago-author-date': 'chicago-author-date',
    'chicago-notes-bibliography': 'chicago-note-bibliography',
    'apa': 'apa',
    'modern-language-association': 'modern-language-association',
    'harvard-cite-them-right': 'harvard-cite-them-right',
    'sage-vancouver': 'sage-vancouver',
    'ieee': 'ieee',
    'nature': 'nature',
    'oscola': 'oscola',
    'mhra-notes': 'modern-humanities-research-association',
};

const items = JSON.parse(fs.readFileSync(path.join(golden, 'items.json'), 'utf8'));
const clusters = JSON.parse(fs.readFileSync(path.join(golden, 'citations.json'), 'utf8'));
const render = (styleXml, format) => renderClusters(styleXml, items, clusters, format);

for (const [id, file] of Object.entries(shipped)) {
    const xml = fs.readFileSync(path.join(stylesDir, `${file}.csl`), 'utf8');
    const out = { style: id, text: render(xml, 'text'), html: render(xml, 'html') };
    fs.writeFileSync(path.join(golden, `${id}.json`), JSON.stringify(out, null, 2) + '\n');
    console.log(`wrote ${id}.json`);
}
