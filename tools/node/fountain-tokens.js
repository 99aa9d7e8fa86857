// Reads a Fountain screenplay on standard input and prints what the parser
// found: the title page fields and every token's type and text, as JSON.
const { Fountain } = require('fountain-js');

let source = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { source += chunk; });
process.stdin.on('end', () => {
    const script = new Fountain().parse(source, true);
    const tokens = script.tokens.map((token) => ({ type: token.type, text: token.text || '' }));
    process.stdout.write(JSON.stringify({ title: script.title || '', tokens }));
});
