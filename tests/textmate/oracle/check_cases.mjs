// Checks the engine's unit-test cases (../data/cases.json) against the reference tokenizer, so that
// their expectations are the reference's and not just ours. Cases marked engine_only are skipped.
// node check_cases.mjs --modules NODE_MODULES [CASES_JSON]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
const modules = args[args.indexOf('--modules') + 1];
const casesFile = args.find((a, i) => i > 0 && args[i - 1] !== '--modules' && a !== '--modules')
  || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'cases.json');
const require = createRequire(path.join(path.resolve(modules), 'x.js'));
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');
const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
const onigLib = Promise.resolve({
  createOnigScanner: (p) => new oniguruma.OnigScanner(p),
  createOnigString: (s) => new oniguruma.OnigString(s),
});

let passed = 0;
let failed = 0;
for (const c of JSON.parse(fs.readFileSync(casesFile, 'utf8')).cases) {
  if (c.engine_only) continue;
  const scopes = Object.keys(c.grammars);
  const registry = new vsctm.Registry({
    onigLib,
    loadGrammar: async (s) => (c.grammars[s] ? JSON.parse(JSON.stringify(c.grammars[s])) : null),
    getInjections: (s) => (c.injections || {})[s] || [],
  });
  const grammar = await registry.loadGrammar(scopes[0]);
  let state = vsctm.INITIAL;
  const got = [];
  for (const line of c.lines) {
    const r = grammar.tokenizeLine(line, state);
    state = r.ruleStack;
    const out = [];
    for (const t of r.tokens) {
      const end = Math.min(t.endIndex, line.length);
      if (end <= t.startIndex) continue;
      const text = line.slice(t.startIndex, end);
      const names = t.scopes.slice(1).join(' ');
      if (out.length && out[out.length - 1][1] === names) out[out.length - 1][0] += text;
      else out.push([text, names]);
    }
    got.push(out);
  }
  if (JSON.stringify(got) === JSON.stringify(c.expected)) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${c.name}\n  expected ${JSON.stringify(c.expected)}\n  reference ${JSON.stringify(got)}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
