// The reference CSL processor (the npm package "citeproc") as the golden
// outputs, the differential run and the session benchmark all drive it: the
// locales of Debian's package and the items given, looked up by id.
'use strict';
const fs = require('fs');
const path = require('path');
const CSL = require('citeproc');

const localesDir = '/usr/share/citation-style-language/locales';

function referenceSystem(items) {
    const byId = Object.fromEntries(items.map((i) => [i.id, i]));
    return {
        retrieveLocale: (lang) => {
            const file = path.join(localesDir, `locales-${lang}.xml`);
            return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : false;
        },
        retrieveItem: (id) => byId[id],
    };
}

// Every cluster as one note of its own (note i + 1), then the reference list.
function renderClusters(styleXml, items, clusters, format) {
    const engine = new CSL.Engine(referenceSystem(items), styleXml);
    engine.setOutputFormat(format);
    const citations = clusters.map((cites, i) => ({
        citationID: `c${i + 1}`,
        citationItems: cites,
        properties: { noteIndex: i + 1 },
    }));
    const rebuilt = engine.rebuildProcessorState(citations, format);
    const bib = engine.makeBibliography();
    return {
        citations: rebuilt.map((x) => x[2]),
        bibliography: bib ? bib[1].map((e) => e.trim()) : [],
    };
}

module.exports = { CSL, referenceSystem, renderClusters };
