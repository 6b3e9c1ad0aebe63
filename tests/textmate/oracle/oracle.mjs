// The reference tokenizer: vscode-textmate 9.4.0 on vscode-oniguruma 2.0.1, with every grammar of a
// tm-grammars folder registered (injections from each grammar's "injectTo", looked up for every dotted
// prefix of the root scope, files in name order), printing the same rows as build/tokens:
//   LINE<TAB>START<TAB>END<TAB>SCOPES   (1-based line, UTF-8 byte offsets, END exclusive, merged)
//
// node oracle.mjs --modules NODE_MODULES [--extra DIR]... GRAMMAR FILE   rows on stdout
//   (--extra: further folders of grammars, registered after tm-grammars')
// node oracle.mjs --modules NODE_MODULES --batch JOBS OUTDIR      JOBS: lines "GRAMMAR<TAB>FILE<TAB>OUT"
// node oracle.mjs --modules NODE_MODULES --bench JOBS ROUNDS      warm lines/second per job on stdout
// Lines longer than 20,000 UTF-8 bytes get one token with the current scopes and keep the state, as
// the C++ engine does.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const args = process.argv.slice(2);
let modules = null;
const extra = [];
const rest = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--modules') modules = args[++i];
  else if (args[i] === '--extra') extra.push(args[++i]);
  else rest.push(args[i]);
}
if (!modules) {
  console.error('oracle.mjs: --modules NODE_MODULES is required');
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), 'x.js'));
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const MAX_LINE_BYTES = 20000;

const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
const onigLib = Promise.resolve({
  createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
  createOnigString: (s) => new oniguruma.OnigString(s),
});

const grammarDirs = [path.join(path.resolve(modules), 'tm-grammars', 'grammars'), ...extra];
const files = grammarDirs.flatMap((dir) =>
  fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort().map((f) => [dir, f]));
const raws = new Map();
const languages = new Map();
const injectTo = new Map();
for (const [dir, f] of files) {
  const full = path.join(dir, f);
  const raw = vsctm.parseRawGrammar(fs.readFileSync(full, 'utf8'), full);
  if (!raw.scopeName) continue;
  if (!raws.has(raw.scopeName)) raws.set(raw.scopeName, raw);
  if (!languages.has(f.slice(0, -5))) languages.set(f.slice(0, -5), raw.scopeName);
  for (const target of raw.injectTo || []) {
    if (!injectTo.has(target)) injectTo.set(target, []);
    injectTo.get(target).push(raw.scopeName);
  }
}
function injectionsFor(scope) {
  const parts = scope.split('.');
  const out = [];
  for (let i = 1; i <= parts.length; i++) {
    for (const s of injectTo.get(parts.slice(0, i).join('.')) || []) if (!out.includes(s)) out.push(s);
  }
  return out;
}
const registry = new vsctm.Registry({
  onigLib,
  loadGrammar: async (scope) => raws.get(scope) || null,
  getInjections: (scope) => injectionsFor(scope),
});
for (const [scope, raw] of raws) await registry.addGrammar(raw, injectionsFor(scope));

const grammarCache = new Map();
async function grammarFor(name) {
  const scope = languages.get(name) || name;
  if (!grammarCache.has(scope)) grammarCache.set(scope, await registry.loadGrammar(scope));
  const g = grammarCache.get(scope);
  if (!g) throw new Error(`no grammar ${name}`);
  return g;
}

function splitLines(text) {
  if (text.length === 0) return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
}

// UTF-8 byte offset of every UTF-16 index of `line`.
function byteOffsets(line) {
  const out = new Array(line.length + 1);
  let bytes = 0;
  for (let i = 0; i < line.length; i++) {
    out[i] = bytes;
    const c = line.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < line.length) {
      const d = line.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        out[i + 1] = bytes; // never a token boundary
        bytes += 4;
        i++;
        continue;
      }
      bytes += 3;
    } else bytes += 3;
  }
  out[line.length] = bytes;
  return out;
}

function tokenizeFile(grammar, text, emit) {
  let state = vsctm.INITIAL;
  const lines = splitLines(text);
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    if (Buffer.byteLength(line, 'utf8') > MAX_LINE_BYTES) {
      const scopes = state === vsctm.INITIAL ? [grammar._rootScopeName] : state.contentNameScopesList.getScopeNames();
      if (emit) emit(n + 1, 0, Buffer.byteLength(line, 'utf8'), scopes.join(' '));
      continue;
    }
    const r = grammar.tokenizeLine(line, state);
    state = r.ruleStack;
    if (!emit) continue;
    const offsets = byteOffsets(line);
    let pending = null;
    for (const t of r.tokens) {
      const start = Math.min(t.startIndex, line.length);
      const end = Math.min(t.endIndex, line.length);
      if (end <= start) continue;
      const scopes = t.scopes.join(' ');
      if (pending && pending.scopes === scopes) {
        pending.end = end;
      } else {
        if (pending) emit(n + 1, offsets[pending.start], offsets[pending.end], pending.scopes);
        pending = { start, end, scopes };
      }
    }
    if (pending) emit(n + 1, offsets[pending.start], offsets[pending.end], pending.scopes);
  }
  return lines.length;
}

function dump(grammar, file) {
  const out = [];
  tokenizeFile(grammar, fs.readFileSync(file, 'utf8'), (l, s, e, sc) => out.push(`${l}\t${s}\t${e}\t${sc}\n`));
  return out.join('');
}

function readJobs(file) {
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => l.split('\t'));
}

if (rest[0] === '--batch') {
  for (const [name, file, out] of readJobs(rest[1])) {
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, dump(await grammarFor(name), file));
  }
} else if (rest[0] === '--bench') {
  const rounds = Number(rest[2] || 3);
  for (const [name, file] of readJobs(rest[1])) {
    const text = fs.readFileSync(file, 'utf8');
    const t0 = performance.now();
    const grammar = await grammarFor(name);
    const lines = tokenizeFile(grammar, text, null); // cold: compiles the rules and regexes it needs
    const t1 = performance.now();
    let best = Infinity;
    for (let i = 0; i < rounds; i++) {
      const s = performance.now();
      tokenizeFile(grammar, text, null);
      best = Math.min(best, performance.now() - s);
    }
    console.log(`${name}\t${file}\t${lines}\t${(t1 - t0).toFixed(2)}\t${best.toFixed(3)}`);
  }
} else if (rest.length === 2) {
  process.stdout.write(dump(await grammarFor(rest[0]), rest[1]));
} else {
  console.error('usage: oracle.mjs --modules DIR (GRAMMAR FILE | --batch JOBS | --bench JOBS ROUNDS)');
  process.exit(2);
}
