#!/usr/bin/env python3
"""Texts made to be slow for a TextMate tokenizer, through our engine (build/tokens) and the
reference (vscode-textmate), side by side: seconds each (the reference's include its start-up, about
0.35 s; it is stopped after --timeout seconds) and whether their tokens are the same. Our engine
stops tokenizing a line after 500 ms and a file after 3 s of slow lines, where the rest keeps the
current scopes: there its tokens differ from a reference that goes on.

  python3 bench/textmate/pathological.py --tokens build/tokens --modules build/npm/node_modules \\
      --extra grammars/extra [--timeout 60]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ORACLE = os.path.join(HERE, '..', '..', 'tests', 'textmate', 'oracle', 'oracle.mjs')


def nested_lines(opener, count):
    return ''.join(opener * i + '\n' for i in range(1, count + 1))


# (grammar, name, text)
CASES = [
    ('javascript', '100,000 nested parentheses on a line', '(' * 100000 + ')' * 100000 + '\n'),
    ('javascript', '2,000 lines of up to 2,000 open braces', nested_lines('{', 2000)),
    ('javascript', 'a minified line of 1.2 MB', 'var a=function(b){return b+"x\\"y"/2;};' * 30000 + '\n'),
    ('javascript', '19,000 bytes of divisions on a line', ' / '.join(['a'] * 4700) + '\n'),
    ('json', '9,000 nested arrays', '[' * 9000 + ']' * 9000 + '\n'),
    ('python', '9,000 nested calls', 'f(' * 9000 + ')' * 9000 + '\n'),
    ('markdown', '50 lines of 5,000 asterisks and a letter', ('*' * 5000 + 'a\n') * 50),
    ('markdown', '4,000 unclosed emphases', '*a ' * 4000 + '\n'),
    ('ruby', '20,000 backslashes in strings', ('"' + '\\\\' * 10000 + '\n') * 20),
    ('shellscript', 'a line of 19,000 digits', '1' * 19000 + '\n'),
    ('html', '20,000 open elements', '<div>' * 20000 + '\n'),
    ('html', '6,000 unclosed attributes', '<a ' + 'b="' * 6000 + '\n'),
    ('c', 'an unclosed comment of 100,000 lines', '/*' + 'x' * 100 + '\n' * 100000),
    ('cpp', '9,000 nested templates', 'A<' * 9000 + '\n'),
    ('go', '9,000 assignments on a line', 'a' + '=a' * 9000 + '\n'),
    ('css', '5,000 divisions on a line', ' / '.join(['a'] * 5000) + '\n'),
    ('yaml', '2,000 lines of deeper indentation', ''.join(' ' * i + 'a:\n' for i in range(2000))),
]


def timed(command, timeout):
    """(seconds, rows) of a run; rows is None when it failed; seconds is None when it timed out."""
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        return time.monotonic() - started, done.stdout if done.returncode == 0 else None
    except subprocess.TimeoutExpired:
        return None, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tokens', required=True)
    ap.add_argument('--modules', required=True)
    ap.add_argument('--extra', action='append', default=[])
    ap.add_argument('--timeout', type=float, default=60)
    args = ap.parse_args()
    extra = sum((['--extra', e] for e in args.extra), [])
    print('%-12s %-42s %9s %12s  %s' % ('grammar', 'text', 'ours s', 'reference s', 'tokens'))
    with tempfile.TemporaryDirectory() as work:
        for grammar, name, text in CASES:
            path = os.path.join(work, 'case')
            with open(path, 'w') as f:
                f.write(text)
            ours, our_rows = timed([args.tokens, grammar, path], args.timeout)
            ref, ref_rows = timed(['node', ORACLE, '--modules', args.modules] + extra + [grammar, path],
                                  args.timeout)
            if our_rows is None:
                verdict = 'ours failed' if ours is not None else 'ours did not finish'
            elif ref_rows is None:
                verdict = 'reference failed' if ref is not None else 'reference did not finish'
            else:
                verdict = 'same' if our_rows == ref_rows else 'differ'
            print('%-12s %-42s %9s %12s  %s' % (grammar, name, '%.2f' % ours if ours is not None else 'timeout',
                                                '%.2f' % ref if ref is not None else '>%d' % args.timeout, verdict))
            sys.stdout.flush()


if __name__ == '__main__':
    main()
