#!/usr/bin/env python3
"""Differential test: the C++ engine (build/tokens) against the reference (vscode-textmate 9.4.0 on
vscode-oniguruma 2.0.1, oracle/oracle.mjs) over a corpus of real files (corpus/files.tsv).

Every token of the reference is looked up in our output with the same line, byte range and scope
list; a language passes when at least 99.9% of its reference tokens are identical. Prints a table
per language and, for each differing file, the first differing rows.
"""
import argparse
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
THRESHOLD = 99.9


def read_manifest(path):
    rows = []
    for line in open(path, encoding='utf-8'):
        if not line.strip() or line.startswith('#'):
            continue
        parts = line.rstrip('\n').split('\t')
        rows.append((parts[0], parts[1], int(parts[2]) if len(parts) > 2 and parts[2] else 0))
    return rows


def prepare(rows, root, work):
    """Copies each corpus file into `work`, keeping only its first MAX_LINES lines when given."""
    jobs = []
    for index, (language, path, max_lines) in enumerate(rows):
        data = open(os.path.join(root, path), 'rb').read()
        if max_lines:
            data = b''.join(data.splitlines(keepends=True)[:max_lines])
        name = '%03d-%s-%s' % (index, language, os.path.basename(path))
        target = os.path.join(work, 'files', name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, 'wb') as f:
            f.write(data)
        jobs.append((language, target, os.path.join(work, 'oracle', name + '.tsv'), os.path.join(work, 'ours', name + '.tsv')))
    return jobs


def rows_of(path):
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        return [line.rstrip('\n') for line in f]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tokens', required=True, help='the tokens executable')
    ap.add_argument('--modules', required=True, action='append', help='node_modules candidates, first existing wins')
    ap.add_argument('--work', required=True, help='folder for the corpus and the outputs')
    ap.add_argument('--languages', help='comma-separated subset')
    ap.add_argument('--extra', action='append', default=[], help='further grammar folders for both engines')
    args = ap.parse_args()

    modules = next((m for m in args.modules if os.path.isdir(os.path.join(m, 'vscode-textmate'))), None)
    if not modules:
        sys.exit('no node_modules with vscode-textmate among ' + ', '.join(args.modules))
    root = os.path.join(args.work, 'corpus')
    subprocess.run([os.path.join(HERE, 'corpus', 'fetch.sh'), root], check=True, stdout=subprocess.DEVNULL)
    rows = read_manifest(os.path.join(HERE, 'corpus', 'files.tsv'))
    if args.languages:
        keep = set(args.languages.split(','))
        rows = [r for r in rows if r[0] in keep]
    jobs = prepare(rows, os.path.join(root, 'root'), args.work)

    job_file = os.path.join(args.work, 'oracle-jobs.tsv')
    with open(job_file, 'w') as f:
        for language, file, oracle_out, _ in jobs:
            f.write('%s\t%s\t%s\n' % (language, file, oracle_out))
    extra = sum((['--extra', e] for e in args.extra), [])
    subprocess.run(['node', os.path.join(HERE, 'oracle', 'oracle.mjs'), '--modules', modules] + extra
                   + ['--batch', job_file], check=True)
    folders = ['--grammars', os.path.join(modules, 'tm-grammars', 'grammars')]
    folders += sum((['--grammars', e] for e in args.extra), [])
    for language, file, _, ours_out in jobs:
        os.makedirs(os.path.dirname(ours_out), exist_ok=True)
        with open(ours_out, 'wb') as out:
            subprocess.run([args.tokens] + folders + [language, file], check=True, stdout=out)

    stats = collections.OrderedDict()
    lines = collections.Counter()
    report = []
    for language, file, oracle_out, ours_out in jobs:
        reference = rows_of(oracle_out)
        ours = collections.Counter(rows_of(ours_out))
        same = 0
        for row in reference:
            if ours[row] > 0:
                ours[row] -= 1
                same += 1
        total, identical = stats.get(language, (0, 0))
        stats[language] = (total + len(reference), identical + same)
        with open(file, 'rb') as f:
            lines[language] += len(f.read().splitlines())
        if same != len(reference):
            ours_rows = rows_of(ours_out)
            first = next((i for i, (a, b) in enumerate(zip(reference, ours_rows)) if a != b), min(len(reference), len(ours_rows)))
            report.append('%s: %d of %d tokens differ; first difference at row %d:\n  reference: %s\n  ours:      %s'
                          % (os.path.basename(file), len(reference) - same, len(reference), first + 1,
                             reference[first] if first < len(reference) else '(end)',
                             ours_rows[first] if first < len(ours_rows) else '(end)'))

    print('%-12s %8s %9s %10s %9s' % ('language', 'lines', 'tokens', 'identical', 'differing'))
    failed = []
    for language, (total, identical) in stats.items():
        percent = 100.0 * identical / total if total else 100.0
        print('%-12s %8d %9d %9.3f%% %9d' % (language, lines[language], total, percent, total - identical))
        if percent < THRESHOLD:
            failed.append(language)
    print('%-12s %8d %9d' % ('all', sum(lines.values()), sum(t for t, _ in stats.values())))
    for line in report:
        print(line)
    if failed:
        print('below %.1f%%: %s' % (THRESHOLD, ', '.join(failed)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
