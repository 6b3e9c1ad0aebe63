// The reference for theme styles: vscode-textmate's own theme ranking on the same theme files.
//
//   node theme_oracle.mjs NODE_MODULES THEME.tmTheme... < PATHS
//
// PATHS holds scope paths, one a line, outermost scope first. Besides those, every rule's own
// selector of every theme becomes a path ("meta.a > b.c, d" gives "source.oracle meta.a.oracle
// b.c.oracle" and "source.oracle d.oracle"), so each rule is met at least once.
// Prints THEME<TAB>PATH<TAB>FOREGROUND<TAB>FONTSTYLE per theme and path: the colour as #RRGGBBAA,
// the font style as letters b, i, u, s or "-". The token's style is built as vscode-textmate
// builds it: from the defaults, scope by scope, taking each match's font style when set and its
// colours when set.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [nodeModules, ...themeFiles] = process.argv.slice(2);
const require = createRequire(path.join(nodeModules, 'noop.js'));
const vsctm = require('vscode-textmate');

const paths = new Set(
  fs.readFileSync(0, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l.length > 0),
);
const themes = themeFiles.map((file) => ({
  name: path.basename(file).replace(/\.tmTheme$/i, ''),
  raw: vsctm.parseRawGrammar(fs.readFileSync(file, 'utf8'), file),
}));
for (const { raw } of themes) {
  for (const rule of raw.settings ?? []) {
    const scopes = typeof rule.scope === 'string' ? rule.scope.split(',') : Array.isArray(rule.scope) ? rule.scope : [];
    for (const selector of scopes) {
      if (typeof selector !== 'string') continue;
      const words = selector.trim().split(/\s+/).filter((w) => w && w !== '>' && !w.startsWith('-'));
      if (words.length) paths.add(['source.oracle', ...words.map((w) => w + '.oracle')].join(' '));
    }
  }
}

const expand = (color) => {
  const hex = color.slice(1);
  const full = hex.length <= 4 ? [...hex].map((c) => c + c).join('') : hex;
  return '#' + (full.length === 6 ? full + 'FF' : full).toUpperCase();
};
const letters = (style) =>
  (style & 2 ? 'b' : '') + (style & 1 ? 'i' : '') + (style & 4 ? 'u' : '') + (style & 8 ? 's' : '') || '-';

const noOnig = Promise.resolve({ createOnigScanner() {}, createOnigString() {} });
const out = [];
for (const { name, raw } of themes) {
  const registry = new vsctm.Registry({ onigLib: noOnig, loadGrammar: async () => null });
  registry.setTheme(raw);
  const theme = registry._syncRegistry._theme;
  const colors = registry.getColorMap();
  const defaults = theme.getDefaults();
  for (const line of paths) {
    let fontStyle = defaults.fontStyle;
    let foreground = defaults.foregroundId;
    let scopePath = null;
    for (const scopeName of line.split(' ')) {
      scopePath = { parent: scopePath, scopeName };
      const match = theme.match(scopePath);
      if (!match) continue;
      if (match.fontStyle !== -1) fontStyle = match.fontStyle;
      if (match.foregroundId !== 0) foreground = match.foregroundId;
    }
    out.push(`${name}\t${line}\t${expand(colors[foreground])}\t${letters(fontStyle)}`);
  }
}
process.stdout.write(out.join('\n') + '\n');
