// Build-time converter of VS Code JSON colour themes (npm tm-themes) into TextMate .tmTheme plists.
//
//   node convert.mjs THEMES_DIR OUT_DIR NAME...
//
// THEMES_DIR holds tm-themes' <name>.json files; OUT_DIR receives <name>.tmTheme for each NAME.
// The editor's foreground and background become the theme's global settings (with VS Code's
// fallbacks when a theme leaves them out), with its line highlight and line-number colours where it
// has them; every tokenColors entry becomes one rule, in order.

import fs from 'node:fs';
import path from 'node:path';

const [themesDir, outDir, ...names] = process.argv.slice(2);
if (!themesDir || !outDir || names.length === 0) {
  console.error('usage: node convert.mjs THEMES_DIR OUT_DIR NAME...');
  process.exit(2);
}

const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);
const entry = (indent, key, value) => `${indent}<key>${escape(key)}</key>\n${indent}<string>${escape(value)}</string>\n`;

function settingsDict(indent, settings) {
  let xml = `${indent}<dict>\n`;
  for (const key of ['foreground', 'background', 'fontStyle', 'lineHighlight', 'gutterForeground']) {
    if (typeof settings[key] === 'string') xml += entry(indent + '  ', key, settings[key]);
  }
  return xml + `${indent}</dict>\n`;
}

function convert(theme) {
  const light = theme.type === 'light';
  const colors = theme.colors ?? {};
  const globals = {
    foreground: colors['editor.foreground'] ?? (light ? '#333333' : '#bbbbbb'),
    background: colors['editor.background'] ?? (light ? '#fffffe' : '#1e1e1e'),
  };
  // The current line's band and the line numbers, for pictures that show them.
  if (typeof colors['editor.lineHighlightBackground'] === 'string') globals.lineHighlight = colors['editor.lineHighlightBackground'];
  if (typeof colors['editorLineNumber.foreground'] === 'string') globals.gutterForeground = colors['editorLineNumber.foreground'];
  let xml = '<?xml version="1.0" encoding="UTF-8"?>\n';
  xml += '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n';
  xml += `<!-- Converted at build time from the VS Code theme "${escape(theme.displayName ?? theme.name).replace(/-(?=-)/g, "- ")}" of tm-themes. -->\n`;
  xml += '<plist version="1.0">\n<dict>\n';
  xml += entry('  ', 'name', theme.displayName ?? theme.name);
  xml += '  <key>settings</key>\n  <array>\n';
  xml += '    <dict>\n      <key>settings</key>\n' + settingsDict('      ', globals) + '    </dict>\n';
  for (const rule of theme.tokenColors ?? []) {
    if (!rule || typeof rule.settings !== 'object' || rule.settings === null) continue;
    xml += '    <dict>\n';
    if (typeof rule.name === 'string') xml += entry('      ', 'name', rule.name);
    if (typeof rule.scope === 'string') xml += entry('      ', 'scope', rule.scope);
    else if (Array.isArray(rule.scope)) xml += entry('      ', 'scope', rule.scope.filter((s) => typeof s === 'string').join(', '));
    xml += '      <key>settings</key>\n' + settingsDict('      ', rule.settings) + '    </dict>\n';
  }
  xml += '  </array>\n</dict>\n</plist>\n';
  return xml;
}

fs.mkdirSync(outDir, { recursive: true });
for (const name of names) {
  const theme = JSON.parse(fs.readFileSync(path.join(themesDir, name + '.json'), 'utf8'));
  fs.writeFileSync(path.join(outDir, name + '.tmTheme'), convert(theme));
}
