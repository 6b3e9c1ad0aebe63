#!/usr/bin/env python3
"""Benchmark: the TextMate engine and the reference tokenizer (vscode-textmate 9.4.0 on
vscode-oniguruma 2.0.1) on the differential test's corpus, in one go. Prints warm lines per second of
both and the ratio per language, then the first highlight of a 40-line file for common languages.
"""
import argparse
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, '..', '..', 'tests', 'textmate')
sys.path.insert(0, TESTS)
import differential  # noqa: E402

COMMON = ['javascript', 'typescript', 'python', 'c', 'cpp', 'rust', 'go', 'java', 'ruby', 'php', 'shellscript',
          'markdown', 'html', 'css', 'json', 'yaml', 'lua', 'sql', 'toml', 'xml']


def run_jobs(command):
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line.split('\t') for line in out.splitlines() if line.strip()]


def best_of_turns(turns):
    """Per job (same order in every turn): the first turn's row with the lowest cold and warm times."""
    rows = []
    for job_rows in zip(*turns):
        row = list(job_rows[0])
        row[3] = str(min(float(r[3]) for r in job_rows))
        row[4] = str(min(float(r[4]) for r in job_rows))
        rows.append(row)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True, help='the textmate_bench executable')
    ap.add_argument('--modules', required=True, action='append')
    ap.add_argument('--work', required=True)
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--turns', type=int, default=3, help='turns each engine takes per language')
    ap.add_argument('--extra', action='append', default=[], help='further grammar folders for both engines')
    ap.add_argument('--themes', default=os.path.join(HERE, '..', '..', 'themes'),
                    help='theme folder for the first highlight (the build passes its shipped themes, as users point at)')
    ap.add_argument('--theme', default='generator-dark', help='theme of the first highlight')
    ap.add_argument('--fresh-runs', type=int, default=7, help='processes per language for the fresh first highlight')
    ap.add_argument('--language', action='append', default=[],
                    help='only these corpus languages (all when not given)')
    args = ap.parse_args()
    modules = next((m for m in args.modules if os.path.isdir(os.path.join(m, 'vscode-textmate'))), None)
    if not modules:
        sys.exit('no node_modules with vscode-textmate')
    root = os.path.join(args.work, 'corpus')
    subprocess.run([os.path.join(TESTS, 'corpus', 'fetch.sh'), root], check=True, stdout=subprocess.DEVNULL)
    rows = differential.read_manifest(os.path.join(TESTS, 'corpus', 'files.tsv'))
    jobs = differential.prepare(rows, os.path.join(root, 'root'), args.work)
    if args.language:
        jobs = [job for job in jobs if job[0] in args.language]
    grammars = ['--grammars', os.path.join(modules, 'tm-grammars', 'grammars')]
    grammars += sum((['--grammars', e] for e in args.extra), [])
    extra = sum((['--extra', e] for e in args.extra), [])
    reference_command = ['node', os.path.join(TESTS, 'oracle', 'oracle.mjs'), '--modules', modules] + extra
    our_command = [args.bench] + grammars

    # The engines take turns language by language, so that a change in the load of a shared machine
    # hits both sides of a ratio alike.
    reference, ours = [], []
    languages = list(collections.OrderedDict.fromkeys(language for language, _, _, _ in jobs))
    for language in languages:
        language_file = os.path.join(args.work, 'bench-jobs-%s.tsv' % language)
        with open(language_file, 'w') as f:
            for lang, file, _, _ in jobs:
                if lang == language:
                    f.write('%s\t%s\n' % (lang, file))
        # Enough passes for a fresh Node process's JIT to warm up on small files; both engines make
        # the same number, since each keeps only its best pass.
        lines = 0
        for lang, file, _, _ in jobs:
            if lang == language:
                with open(file, 'rb') as f:
                    lines += f.read().count(b'\n') + 1
        passes = max(args.rounds + 2, -(-20000 // max(lines, 1)))
        # Several short turns each rather than one long one: the machine's speed drifts over
        # seconds, and each side keeps its best turn.
        ref_turns, our_turns = [], []
        for _ in range(args.turns):
            ref_turns.append(run_jobs(reference_command + ['--bench', language_file, str(passes)]))
            our_turns.append(run_jobs(our_command + ['--rounds', str(passes), language_file]))
        reference += best_of_turns(ref_turns)
        ours += best_of_turns(our_turns)
    totals = collections.OrderedDict()
    for (language, _, lines, ref_cold, ref_warm), (_, _, _, our_cold, our_warm) in zip(reference, ours):
        t = totals.setdefault(language, [0, 0.0, 0.0, 0.0, 0.0])
        t[0] += int(lines)
        t[1] += float(ref_cold)
        t[2] += float(ref_warm)
        t[3] += float(our_cold)
        t[4] += float(our_warm)
    print('Warm throughput (best of at least %d passes, 20,000 lines for small languages, in each of %d turns),'
          ' lines per second' % (args.rounds + 2, args.turns))
    print('%-12s %8s %14s %14s %8s %12s %12s' % ('language', 'lines', 'reference', 'ours', 'ratio',
                                                   'ref cold ms', 'our cold ms'))
    worst = None
    for language, (lines, ref_cold, ref_warm, our_cold, our_warm) in totals.items():
        ref_rate = lines / (ref_warm / 1000.0)
        our_rate = lines / (our_warm / 1000.0)
        ratio = our_rate / ref_rate
        worst = ratio if worst is None else min(worst, ratio)
        print('%-12s %8d %14.0f %14.0f %7.1fx %12.1f %12.1f' % (language, lines, ref_rate, our_rate, ratio,
                                                               ref_cold, our_cold))
    print('lowest ratio: %.1fx' % worst)

    first = {}
    for language, file, _, _ in jobs:
        if language in COMMON and language not in first:
            first[language] = file
    first_file = os.path.join(args.work, 'bench-first.tsv')
    with open(first_file, 'w') as f:
        for language in COMMON:
            if language in first:
                f.write('%s\t%s\n' % (language, first[language]))
    print()
    print('First highlight of a 40-line file (fresh registry: grammars read and parsed, rules and regexes')
    print('compiled; the theme folder (%d themes) read and its theme parsed, on a thread of their own as the' % sum(
        1 for _, _, names in os.walk(args.themes) for n in names if n.lower().endswith('.tmtheme')))
    print('module does; every token\'s style resolved; the compile helpers joined, as a call into the module')
    print('ends), best and')
    print('median of 5, milliseconds: from the built-in collection as the module reads it (packed), then')
    print('from the grammar files (JSON), and compiling whole rule graphs as the reference does ("eager")')
    print('%-12s %8s %8s %12s %12s' % ('language', 'best', 'median', 'files median', 'eager median'))
    first_command = [args.bench] + grammars + ['--first-highlight', '--themes', args.themes, '--theme', args.theme]
    builtin = run_jobs(first_command + ['--builtin', first_file])
    files = run_jobs(first_command + [first_file])
    eager = run_jobs(first_command + ['--eager', first_file])
    for (language, _, _, best, median, *_), (_, _, _, _, files_median), (_, _, _, _, eager_median) in zip(
            builtin, files, eager):
        print('%-12s %8s %8s %12s %12s' % (language, best, median, files_median, eager_median))

    # The same in a process that has done nothing before, as the module's first call in an editor
    # session makes it: the runs above reuse the memory of the ones before them.
    print()
    print('The same first highlight as the first call of a fresh process (built-in collection; its')
    print('index built, grammars inflated, and each page of memory touched for the first time), best and')
    print('median of %d processes, milliseconds, and the median of the page faults it took' % args.fresh_runs)
    print('%-12s %8s %8s %8s' % ('language', 'best', 'median', 'faults'))
    for language in COMMON:
        if language not in first:
            continue
        runs = [run_jobs([args.bench, '--first-highlight-fresh', '--themes', args.themes, '--theme', args.theme,
                          language, first[language]])[0] for _ in range(args.fresh_runs)]
        times = sorted(float(r[1]) for r in runs)
        faults = sorted(int(r[2]) for r in runs)
        print('%-12s %8.2f %8.2f %8d' % (language, times[0], times[len(times) // 2], faults[len(faults) // 2]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
