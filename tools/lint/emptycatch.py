#!/usr/bin/env python3
"""Refuses C++ `catch` blocks whose body is empty or holds only comments.

A catch either handles its case, tells the author and logs, or drops the
error through ignoreError() with a reason (utils/errorlog.h). Comments,
string and character literals (raw strings included) are blanked before the
blocks are matched, so braces and the word `catch` inside them mislead
nothing.

Usage: emptycatch.py PATH...   (files, or folders scanned for C++ sources)
Exit status 0 when clean, 1 when a block is found, 2 on bad usage.
"""

import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.cc', '.cxx', '.h', '.hpp', '.hh', '.inc')
RAW_PREFIX = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]{0,16})\(')
IDENTIFIER_CHAR = re.compile(r'[A-Za-z0-9_]')


def blank(text, start, end):
    """Spaces for text[start:end], keeping newlines so lines still count."""
    return ''.join('\n' if ch == '\n' else ' ' for ch in text[start:end])


def code_only(text):
    """The text with every comment and literal replaced by spaces."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        ch = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(blank(text, i, end))
            i = end
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text, i, end))
            i = end
            continue
        if ch == 'R' or ch in 'uUL':
            # A raw string starts a token: the character before is no part of
            # an identifier.
            raw = RAW_PREFIX.match(text, i)
            if raw and (i == 0 or not IDENTIFIER_CHAR.match(text[i - 1])):
                closing = ')' + raw.group(1) + '"'
                end = text.find(closing, raw.end())
                end = n if end < 0 else end + len(closing)
                out.append(blank(text, i, end))
                i = end
                continue
        if ch in '"\'':
            # A quote right after a digit is a digit separator (1'000).
            if ch == "'" and i > 0 and text[i - 1].isalnum() and not _char_prefix(text, i):
                out.append(ch)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != ch and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            end = min(j + 1, n)
            out.append(ch + blank(text, i + 1, end - 1) + (text[end - 1] if end - 1 > i else ''))
            i = end
            continue
        out.append(ch)
        i += 1
    return ''.join(out)


def _char_prefix(text, i):
    """True when the quote at i opens a prefixed character literal (u'x', L'x')."""
    j = i - 1
    while j >= 0 and IDENTIFIER_CHAR.match(text[j]):
        j -= 1
    return text[j + 1:i] in ('u', 'U', 'L', 'u8')


CATCH = re.compile(r'(?<![A-Za-z0-9_])catch\s*\(')


def matching(code, open_at, opening, closing):
    """The index of the bracket closing the one at open_at, or -1."""
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == opening:
            depth += 1
        elif code[k] == closing:
            depth -= 1
            if depth == 0:
                return k
    return -1


def empty_catches(text):
    """Line numbers of the catch blocks with nothing but comments inside."""
    code = code_only(text)
    lines = []
    for match in CATCH.finditer(code):
        close_paren = matching(code, match.end() - 1, '(', ')')
        if close_paren < 0:
            continue
        k = close_paren + 1
        while k < len(code) and code[k].isspace():
            k += 1
        if k >= len(code) or code[k] != '{':
            continue
        close_brace = matching(code, k, '{', '}')
        if close_brace < 0:
            continue
        if code[k + 1:close_brace].strip() == '':
            lines.append(code.count('\n', 0, match.start()) + 1)
    return lines


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(files):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(root, name)
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    found = 0
    for path in sources(argv[1:]):
        try:
            with open(path, encoding='utf-8', errors='replace') as handle:
                text = handle.read()
        except OSError as error:
            print(f'{path}: cannot read: {error.strerror}', file=sys.stderr)
            return 2
        for line in empty_catches(text):
            print(f'{path}:{line}: catch block with no statement: handle the error, '
                  'tell the author and log it, or ignoreError() with a reason')
            found += 1
    if found:
        print(f'emptycatch: {found} catch block(s) drop their error', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
