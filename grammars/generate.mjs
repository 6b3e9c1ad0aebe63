// Build-time generator of the built-in grammar collection.
//
//   node generate.mjs NODE_MODULES EXTRA_DIR OUT_DIR [--report]
//
// Reads every grammar of tm-grammars, the language metadata of linguist-languages and our own extra
// grammars, and writes
//   OUT_DIR/collection_data.bin   every grammar as minified JSON, each compressed on its own (zlib),
//                                 so that one grammar can be inflated without touching the others;
//   OUT_DIR/collection_index.cpp  the index: names, extensions, first-line tests, injection targets
//                                 and the place of each grammar in the data.
// --report prints the extensions claimed by more than one grammar, with the one that wins.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';

const [nodeModules, extraDir, outDir, ...flags] = process.argv.slice(2);
if (!nodeModules || !extraDir || !outDir) {
  console.error('usage: node generate.mjs NODE_MODULES EXTRA_DIR OUT_DIR [--report]');
  process.exit(2);
}
const report = flags.includes('--report');

const importModule = (name) => import(pathToFileURL(path.join(nodeModules, name, 'index.js')).href);
const tm = await importModule('tm-grammars');
const linguist = Object.values(await importModule('linguist-languages'));
const grammarDir = path.join(nodeModules, 'tm-grammars', 'grammars');

// Registration order decides the extensions and first lines that several grammars claim, since the
// grammar registered last wins. Plain Text comes first; then EARLY, grammars that should lose every
// such tie (XML's list holds ".rs", ".ts", ".mm"; Smalltalk's ".cs"; Hack's ".php"); then all other
// grammars in the alphabetical order of their tm-grammars name; then PREFERRED, in this order, so
// that they win over less common languages (".h" is C++ rather than C or Objective-C, ".m"
// Objective-C rather than MATLAB, ".md" Markdown, ".pl" Perl rather than Prolog, ".frag" GLSL,
// ".fs" F#, ".d" D, "#!/usr/bin/env node" JavaScript rather than TypeScript, ".php" the PHP that
// starts in HTML).
const EARLY = ['xml', 'smalltalk', 'wolfram', 'hack', 'regexp', 'ini', 'cobol', 'scheme', 'mipsasm', 'riscv', 'raku'];
const PREFERRED = [
  'matlab', 'prolog', 'tex', 'latex', 'objective-c', 'c', 'cpp', 'html', 'css', 'json', 'typescript',
  'javascript', 'glsl', 'fsharp', 'markdown', 'perl', 'ruby', 'python', 'shellscript', 'make', 'd',
  'php', 'php-html',
];

// Linguist languages given to another grammar than the one their names point at: linguist's "TeX"
// covers .tex files, which are LaTeX far more often than plain TeX.
const LANGUAGE_OVERRIDES = { TeX: 'latex' };

const norm = (s) => s.toLowerCase().replace(/[\s_]+/g, '-');

// Each linguist language goes to the one tm-grammars grammar that fits it best: the same name
// beats an alias, an alias beats the grammar named as the language's tmScope.
function assignLanguages(grammars) {
  const best = new Map(); // linguist language -> { grammar, score }
  const offer = (language, grammar, score) => {
    const current = best.get(language);
    if (!current || current.score < score) best.set(language, { grammar, score });
  };
  for (const language of linguist) {
    const languageNames = [language.name, ...(language.aliases ?? [])].map(norm);
    for (const g of grammars) {
      const own = [g.displayName, g.name].filter(Boolean).map(norm);
      const aliases = (g.aliases ?? []).map(norm);
      if (own.includes(norm(language.name))) offer(language, g, 3);
      else if (own.some((n) => languageNames.includes(n)) || aliases.includes(norm(language.name)))
        offer(language, g, 2);
      else if (language.tmScope && language.tmScope === g.scopeName) offer(language, g, 1);
    }
  }
  // Languages nothing else claimed: a grammar whose scope is a dotted prefix of the language's
  // tmScope ("text.xml.plist" is XML), else the grammar of the language's group.
  const byScope = new Map(grammars.map((g) => [g.scopeName, g]));
  for (const language of linguist) {
    if (best.has(language) || !language.tmScope) continue;
    const parts = language.tmScope.split('.');
    for (let n = parts.length - 1; n >= 2 && !best.has(language); --n) {
      const grammar = byScope.get(parts.slice(0, n).join('.'));
      if (grammar) best.set(language, { grammar, score: 0 });
    }
  }
  // Templates in HTML ("text.html.jsp", "text.html.ecr") read best as HTML.
  for (const language of linguist) {
    if (best.has(language) || !language.tmScope?.startsWith('text.html.')) continue;
    best.set(language, { grammar: byScope.get('text.html.basic'), score: 0 });
  }
  for (const language of linguist) {
    if (best.has(language) || !language.group) continue;
    const group = linguist.find((l) => l.name === language.group);
    if (group && best.has(group)) best.set(language, { grammar: best.get(group).grammar, score: 0 });
  }
  if (process.env.GENERATOR_REPORT_FALLBACKS)
    for (const [language, { grammar, score }] of best)
      if (score === 0) console.log(`fallback: ${language.name} (${language.tmScope}) -> ${grammar.name}`);
  for (const [name, grammarName] of Object.entries(LANGUAGE_OVERRIDES)) {
    const language = linguist.find((l) => l.name === name);
    const grammar = grammars.find((g) => g.name === grammarName);
    if (!language || !grammar) throw new Error('override names a missing language: ' + name);
    best.set(language, { grammar, score: 4 });
  }
  // HTML with PHP belongs to our own HTML-first PHP grammar (see languagesOf).
  best.delete(linguist.find((l) => l.name === 'HTML+PHP'));
  const byGrammar = new Map();
  for (const [language, { grammar }] of best) {
    if (!byGrammar.has(grammar)) byGrammar.set(grammar, []);
    byGrammar.get(grammar).push(language);
  }
  return byGrammar;
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

const injectionNames = new Set(tm.injections.map((meta) => meta.name));
const tmEntries = [...tm.grammars, ...tm.injections].map((meta) => ({
  meta,
  injectionOnly: injectionNames.has(meta.name),
  name: meta.name,
  displayName: meta.displayName ?? meta.name,
  scopeName: meta.scopeName,
  aliases: meta.aliases ?? [],
  json: readJson(path.join(grammarDir, meta.name + '.json')),
}));
const extraEntries = fs
  .readdirSync(extraDir)
  .filter((f) => f.endsWith('.json'))
  .sort()
  .map((f) => {
    const json = readJson(path.join(extraDir, f));
    return { meta: null, name: path.basename(f, '.json'), displayName: json.name, scopeName: json.scopeName, aliases: [], json };
  });

// The PHP of tm-grammars starts in PHP code: it is our "PHP Source"; the HTML-first "PHP" is ours,
// and it takes linguist's PHP files.
const php = tmEntries.find((e) => e.name === 'php');
php.displayName = 'PHP Source';
const phpHtml = extraEntries.find((e) => e.name === 'php-html');

const assigned = assignLanguages(tmEntries.map((e) => e.meta));
const languagesOf = (entry) => {
  if (entry === phpHtml) return [...(assigned.get(php.meta) ?? []), linguist.find((l) => l.name === 'HTML+PHP')];
  if (entry === php) return [];
  return entry.meta ? assigned.get(entry.meta) ?? [] : [];
};

const unique = (list) => [...new Set(list)];
// Extensions compare without regard to ASCII case, so "F" and "f" are one entry.
const uniqueFolded = (list) => {
  const seen = new Set();
  return list.filter((item) => {
    const key = item.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
};

function describe(entry) {
  const languages = languagesOf(entry);
  // Grammars that only inject themselves into others list the files of their hosts: they claim none.
  const fileTypes = entry.injectionOnly ? [] : (entry.json.fileTypes ?? []).filter((t) => typeof t === 'string');
  const extensions = uniqueFolded([
    ...languages.flatMap((l) => (l.extensions ?? []).map((e) => e.replace(/^\./, ''))),
    ...languages.flatMap((l) => l.filenames ?? []),
    ...fileTypes,
  ]).filter((e) => e.length > 0);
  const interpreters = unique(languages.flatMap((l) => l.interpreters ?? []));
  let firstLine = typeof entry.json.firstLineMatch === 'string' ? entry.json.firstLineMatch : '';
  if (entry === phpHtml) firstLine = '^<\\?(?i:php\\b|=)';
  let injectTo = Array.isArray(entry.json.injectTo) ? entry.json.injectTo : [];
  return {
    displayName: entry.displayName,
    scopeName: entry.scopeName,
    language: entry.name,
    aliases: entry.aliases,
    extensions,
    interpreters,
    firstLine,
    injectTo,
    data: Buffer.from(JSON.stringify(entry.json), 'utf8'),
  };
}

const byName = new Map([...tmEntries, ...extraEntries].map((e) => [e.name, e]));
for (const name of [...EARLY, ...PREFERRED]) if (!byName.has(name)) throw new Error('preferred grammar missing: ' + name);
const plain = byName.get('plain-text');
const ordered = [
  plain,
  ...EARLY.map((n) => byName.get(n)),
  ...[...tmEntries, ...extraEntries]
    .filter((e) => e !== plain && !EARLY.includes(e.name) && !PREFERRED.includes(e.name))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)),
  ...PREFERRED.map((n) => byName.get(n)),
];
// Display names are looked up exactly, so each must be unique: a grammar that only serves inside
// another (cpp-macro calls itself "C++") goes by its tm-grammars name.
for (const e of tmEntries) if (e.injectionOnly) e.displayName = e.name;
const scopes = new Set();
const displayNames = new Set();
for (const e of ordered) {
  if (scopes.has(e.scopeName)) throw new Error('two grammars with scope ' + e.scopeName);
  if (displayNames.has(e.displayName)) throw new Error('two grammars named ' + e.displayName);
  scopes.add(e.scopeName);
  displayNames.add(e.displayName);
}

const described = ordered.map(describe);

if (report) {
  const owners = new Map();
  described.forEach((d) => {
    for (const ext of d.extensions) {
      const key = ext.toLowerCase();
      if (!owners.has(key)) owners.set(key, []);
      owners.get(key).push(d.displayName);
    }
  });
  for (const [ext, list] of [...owners].sort()) {
    if (list.length > 1) console.log(`${ext}: ${list.join(', ')} -> ${list[list.length - 1]}`);
  }
}

// The data: grammars one after the other, each a zlib stream.
const chunks = [];
let offset = 0;
let rawTotal = 0;
for (const d of described) {
  const packed = zlib.deflateSync(d.data, { level: 9 });
  d.offset = offset;
  d.packedSize = packed.length;
  d.size = d.data.length;
  offset += packed.length;
  rawTotal += d.data.length;
  chunks.push(packed);
}
fs.mkdirSync(outDir, { recursive: true });

// Writes a file only when its content changes, so that an unchanged collection rebuilds nothing.
function writeIfChanged(file, content) {
  if (fs.existsSync(file) && Buffer.compare(fs.readFileSync(file), Buffer.from(content)) === 0) return;
  fs.writeFileSync(file, content);
}
writeIfChanged(path.join(outDir, 'collection_data.bin'), Buffer.concat(chunks));

// C++ string literal; lists are joined with "\n" (no name contains one).
const lit = (s) =>
  '"' +
  [...s]
    .map((c) => {
      if (c === '\\' || c === '"' || c === '?') return '\\' + c;
      const code = c.codePointAt(0);
      return code < 0x20 || code === 0x7f ? '\\' + code.toString(8).padStart(3, '0') : c;
    })
    .join('') +
  '"';
const list = (items) => lit(items.join('\n'));
const rows = described.map(
  (d) =>
    `    {${lit(d.displayName)}, ${lit(d.scopeName)}, ${lit(d.language)}, ${list(d.aliases)},\n` +
    `        ${list(d.extensions)},\n        ${list(d.interpreters)}, ${lit(d.firstLine)}, ${list(d.injectTo)},\n` +
    `        ${d.offset}u, ${d.packedSize}u, ${d.size}u},`,
);
const cpp = `// Generated by grammars/generate.mjs from tm-grammars and linguist-languages. Do not edit.

#include "grammar_data.h"

namespace generator::textmate::grammar_data {

const RawGrammar kGrammars[] = {
${rows.join('\n')}
};

const std::size_t kGrammarCount = ${described.length};
const std::size_t kPackedSize = ${offset};
const std::size_t kRawSize = ${rawTotal};

} // namespace generator::textmate::grammar_data
`;
writeIfChanged(path.join(outDir, 'collection_index.cpp'), cpp);
console.log(`grammar collection: ${described.length} grammars, ${rawTotal} bytes of JSON, ${offset} bytes compressed`);
