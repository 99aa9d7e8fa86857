#!/usr/bin/env python3
"""Runs tools/lint/emptycatch.py and checks what it reports.

  emptycatchcheck.py CHECKER dropped FIXTURE  every line marked "flagged", nothing else, exit 1
  emptycatchcheck.py CHECKER clean PATH...    nothing reported, exit 0
"""

import re
import subprocess
import sys


def run(checker, paths):
    done = subprocess.run([sys.executable, checker, *paths], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def reported_lines(stdout, path):
    lines = []
    for row in stdout.splitlines():
        found = re.match(re.escape(path) + r':(\d+): ', row)
        if not found:
            raise SystemExit(f'unexpected report: {row!r}')
        lines.append(int(found.group(1)))
    return lines


def main(argv):
    checker, mode, paths = argv[1], argv[2], argv[3:]
    code, out, err = run(checker, paths)
    if mode == 'dropped':
        with open(paths[0], encoding='utf-8') as handle:
            marked = [n for n, line in enumerate(handle, 1) if '// flagged' in line or '/* flagged */' in line]
        if not marked:
            raise SystemExit('the fixture marks no line')
        got = reported_lines(out, paths[0])
        if code != 1:
            raise SystemExit(f'exit status {code}, expected 1\n{out}{err}')
        if got != marked:
            raise SystemExit(f'reported lines {got}, expected {marked}\n{out}')
        print(f'{len(got)} dropped catch blocks reported: {got}')
        return 0
    if mode == 'clean':
        if code != 0 or out:
            raise SystemExit(f'exit status {code}, expected 0 and no report\n{out}{err}')
        print('no dropped catch block')
        return 0
    raise SystemExit(f'unknown mode {mode!r}')


if __name__ == '__main__':
    sys.exit(main(sys.argv))
