#!/usr/bin/env python3
"""Checks that each folder of the TextMate engine includes only the folders its library links.

  folder_dependencies.py SRC_TEXTMATE FOLDER=LINKS...

FOLDER is a folder under SRC_TEXTMATE ('.' for the engine's root, whose subfolders are not part of
it); LINKS the comma-separated link list of its library, as CMake has it. A folder may include its
own headers and those of the folders whose libraries (generator_textmate_NAME, generator_textmate
for the root) it links itself, and <oniguruma.h> only when it links generator_oniguruma. Prints
every include that breaks this, and fails if there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
PREFIX = 'generator_textmate'


def folder_of_target(name):
    if name == PREFIX:
        return '.'
    if name.startswith(PREFIX + '_'):
        return name[len(PREFIX) + 1:]
    return None


def folder_of_header(path):
    """The engine folder of an include path 'textmate/...', or None for headers outside the engine."""
    if not path.startswith('textmate/'):
        return None
    rest = path[len('textmate/'):]
    return rest.split('/', 1)[0] if '/' in rest else '.'


def sources(root, folder):
    base = os.path.join(root, folder)
    for name in sorted(os.listdir(base)):
        full = os.path.join(base, name)
        if os.path.isfile(full) and name.endswith(('.h', '.cpp')):
            yield full


def main():
    root = sys.argv[1]
    faults = []
    for arg in sys.argv[2:]:
        folder, _, links = arg.partition('=')
        links = [link for link in links.split(',') if link]
        allowed = {folder} | {f for f in map(folder_of_target, links) if f}
        for path in sources(root, folder):
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for kind, header in INCLUDE.findall(text):
                if kind == '<' and header == 'oniguruma.h' and 'generator_oniguruma' not in links:
                    faults.append('%s: includes <oniguruma.h> without linking Oniguruma' % path)
                target = folder_of_header(header) if kind == '"' else None
                if target is not None and target not in allowed:
                    faults.append('%s: includes "%s", but %s links only %s' % (
                        path, header, folder, ', '.join(sorted(allowed - {folder})) or 'nothing of the engine'))
    for fault in faults:
        print(fault)
    print('%d folders checked, %d includes out of place' % (len(sys.argv) - 2, len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
