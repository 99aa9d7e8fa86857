#!/usr/bin/env python3
"""Refuses C++ `catch` blocks of a broad error type that drop the error silently.

A catch of a broad type (std::exception, LarkspanError, DatabaseError, the
JSON library's base, `...`) stands for every failure below it, so returning a
fallback from it hides a locked database, a full disk or a bug as well as the
case the author meant. Such a block passes when its body does one of:

  - rethrows, or throws an error of its own (`throw`);
  - drops the error on purpose through ignoreError(error, "<reason>"), the
    reason not empty;
  - logs it with logError(...), or tells the author with showStatusError /
    showWindowStatusError, a message box or UserPrompts (warning, critical,
    information);
  - hands the caught error on: it names the caught variable (errorText(error),
    error.code(), report(error)), keeps std::current_exception() or names
    its type (a crash report's catch (...)).

A catch of a narrow type (NotFound, JsonParseError, an error family of its
own) is the case it handles, and passes whatever it does; emptycatch.py
still refuses it when empty.

Usage: silentcatch.py PATH...   (files, or folders scanned for C++ sources)
Exit status 0 when clean, 1 when a block is found, 2 on bad usage.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emptycatch import CATCH, code_only, matching, sources  # noqa: E402

# The types whose catch covers failures nobody named. Namespaces and
# qualifiers are stripped before matching.
BROAD_TYPES = {
    '...',
    'exception',            # std::exception
    'runtime_error',        # std::runtime_error
    'logic_error',
    'LarkspanError',
    'DatabaseError',
    'InvalidValue',
    'InvalidState',
    'FileSystemError',
    'json::exception',      # nlohmann::json::exception
    'OrderedJson::exception',
    'Json::exception',
}

TELLS = re.compile(
    r'(?<![A-Za-z0-9_])(?:logError|showStatusError|showWindowStatusError|QMessageBox'
    r'|std::current_exception|current_exception|__cxa_current_exception_type)\b'
    r'|(?:\.|->)(?:warning|critical|information)\s*\(')
THROWS = re.compile(r'(?<![A-Za-z0-9_])throw\b')
IGNORE = re.compile(r'(?<![A-Za-z0-9_])ignoreError\s*\(')
STRING_BODY = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def declaration(text):
    """(type, variable) of a catch declaration: 'const std::exception &error'."""
    text = ' '.join(text.split())
    if text == '...':
        return '...', None
    text = re.sub(r'\b(?:const|volatile)\b', ' ', text)
    found = re.match(r'\s*([A-Za-z_][A-Za-z0-9_:<>, ]*?)\s*[&*]*\s*([A-Za-z_][A-Za-z0-9_]*)?\s*$', text)
    if not found:
        return text.strip(), None
    type_name = found.group(1).strip()
    variable = found.group(2)
    if variable is None and ' ' in type_name:
        # "LarkspanError error" by value: the last word is the variable.
        type_name, variable = type_name.rsplit(' ', 1)
    return type_name.replace(' ', ''), variable


def is_broad(type_name):
    if type_name == '...':
        return True
    plain = type_name
    for prefix in ('::', 'std::', 'larkspan::', 'nlohmann::ordered_', 'nlohmann::'):
        if plain.startswith(prefix):
            plain = plain[len(prefix):]
    return plain in BROAD_TYPES


def gives_reason(code, text, body_start, body_end):
    """True when an ignoreError call in the body carries a reason that is not empty."""
    for call in IGNORE.finditer(code, body_start, body_end):
        close = matching(code, call.end() - 1, '(', ')')
        if close < 0:
            continue
        arguments = code[call.end():close]
        comma = arguments.find(',')
        if comma < 0:
            continue
        reason = text[call.end() + comma + 1:close].strip()
        literal = STRING_BODY.fullmatch(reason)
        if literal is not None:
            if literal.group(1).strip():
                return True
        elif reason:
            return True
    return False


def without_ignore_calls(code, body_start, body_end):
    """The body with every ignoreError(...) call blanked."""
    body = list(code[body_start:body_end])
    for call in IGNORE.finditer(code, body_start, body_end):
        close = matching(code, call.end() - 1, '(', ')')
        end = body_end if close < 0 else min(close + 1, body_end)
        for i in range(call.start(), end):
            body[i - body_start] = ' '
    return ''.join(body)


def silent_catches(text):
    """Line numbers of the broad catch blocks that drop their error silently."""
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
        type_name, variable = declaration(code[match.end():close_paren])
        if not is_broad(type_name):
            continue
        body = code[k + 1:close_brace]
        if THROWS.search(body) or TELLS.search(body):
            continue
        if gives_reason(code, text, k + 1, close_brace):
            continue
        # Handing the error to ignoreError without a reason is no use of it.
        if variable and re.search(r'(?<![A-Za-z0-9_.>])' + re.escape(variable) + r'\b',
                                  without_ignore_calls(code, k + 1, close_brace)):
            continue
        lines.append(code.count('\n', 0, match.start()) + 1)
    return lines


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
        for line in silent_catches(text):
            print(f'{path}:{line}: broad catch drops its error silently: handle a narrower type, '
                  'tell the author and logError(), rethrow, or ignoreError() with a true reason')
            found += 1
    if found:
        print(f'silentcatch: {found} broad catch block(s) drop their error silently', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
