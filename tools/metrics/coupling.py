#!/usr/bin/env python3
"""Counts eight figures of how tightly the window and the areas are coupled.

Run it from anywhere: `python3 tools/metrics/coupling.py [--list] [SOURCE_ROOT]`.
SOURCE_ROOT defaults to this checkout's `src/larkspan`. With `--list` every
counted place is printed under its figure, so a change in a figure can be
traced to the lines that made it.

Every figure is read from the source text after comments and string and
character literals are blanked (the same blanking as tools/lint/emptycatch.py,
copied here so a change to the lint never changes these figures). Paths below
are relative to SOURCE_ROOT. The methods, one per figure:

1. lambdas in gui/shell/mainwindow.cpp
   A lambda is a capture list `[...]` that is not a subscript (the character
   before it is not part of an identifier, nor `)`, `]` or `>`), followed by a
   parameter list, `mutable`, `->` or a body `{`. Every lambda counts once,
   nested ones too.

2. lambdas in the frame files: the same count over gui/shell/mainwindow*.cpp.

3. service constructions in gui/ outside the session's hand-over
   In every .h/.cpp under gui/, except gui/shell/windowservices.* (and
   services/session/, which is outside gui/ anyway): each
   `make_unique<...Service...>(` / `make_shared<...Service...>(`, each
   `new ...Service...(` or `{`, and each local declaration that builds one,
   `XService name(...)` or `XService name{...}`, where the type's last name
   component ends in `Service`. Function declarations returning a service by
   value would look alike; there are none.

4. function-valued slots the frame fills
   The member names are collected first: every `std::function<...> name;`
   (or `= ...;`, `{...};`) declared in a header under SOURCE_ROOT. Then, in
   gui/shell/mainwindow*.cpp, each designated field `.name = ` and each
   assignment `x.name = ` / `x->name = ` (not `==`) whose name is one of those
   counts once.

5. `refreshTree` call sites
   Every use of `refreshTree`, `refreshTreeNoNavigate` or
   `refreshTreeKeepingCurrent` (the outline's rebuild and the names it is
   passed under), anywhere under SOURCE_ROOT, that is a call `name(` or a
   member pointer `&Class::name`. Declarations and definitions (a return type
   or `Class::` before the name), tests of a hook (`if (hooks.name)`,
   `&& hooks.name)`) and fillings of a hook (`.name = `) do not count.

6. header signatures with loose node identity
   In every header under SOURCE_ROOT, each parameter list (of a function, a
   constructor or a `std::function<...(...)>` type) holding a node's type and
   id as two parameters, in either order: one whose type is `QString` (by
   value or const reference) or `NodeType` and whose name is `type` or
   `<stem>Type`, and one whose type is `QString` named `id` or `<stem>Id`
   with the same stem (`nodeType`/`nodeId`, `parentType`/`parentId`,
   `targetType`/`targetId`; `type` pairs with `nodeId` and `nodeType` with
   `id`). The `entity` stem names an entity, not a node, and does not count;
   neither do mixed stems (`childNodeType` with `parentNodeId`). A list counts
   once however many such pairs it holds.

7. silent `catch (const std::exception &)` blocks
   Every `catch (const std::exception &...)` block under SOURCE_ROOT whose
   body has none of: `throw` (rethrows), a log (`logError`, `qWarning`,
   `qCritical`, `qCWarning`, `qCCritical`, `std::cerr`), a word to the author
   (`showStatusError`, `showWindowStatusError`, `QMessageBox`, any identifier
   containing `prompts`/`Prompts`), or `ignoreError`. Only the block's own
   text is read: a helper called from the block that tells or logs is not
   followed, so such a block counts as silent.

8. positional contexts
   The aggregate types are every `struct`/`class` whose name ends in
   `Context` or `Hooks` (nested ones too, as `EditorArea::Context`). Each
   brace-initialisation of one, `Type{...}`, `Type name{...}`,
   `Type name = {...}` or `return Type{...}`, whose list is not empty and
   whose first element is not a designator (`.field =`), counts once.
   A bare `{...}` passed straight to a constructor is not seen (there is
   none today).
"""

import os
import re
import sys

# The lint's reading of C++ text: comments and literals blanked, lines kept,
# so a figure counts code only, as the lint judges it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lint'))
from emptycatch import IDENTIFIER_CHAR as IDENT, code_only, matching  # noqa: E402


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = {}
        for base, dirs, names in os.walk(root):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(('.h', '.cpp')):
                    path = os.path.join(base, name)
                    rel = os.path.relpath(path, root).replace(os.sep, '/')
                    with open(path, encoding='utf-8', errors='replace') as handle:
                        self.files[rel] = code_only(handle.read())

    def select(self, predicate):
        return [(rel, code) for rel, code in self.files.items() if predicate(rel)]


def line_of(code, pos):
    return code.count('\n', 0, pos) + 1


LAMBDA = re.compile(r'\[[^\[\]]*\]\s*(\(|\{|mutable\b|->)')


def lambdas(files):
    found = []
    for rel, code in files:
        for m in LAMBDA.finditer(code):
            k = m.start() - 1
            while k >= 0 and code[k] in ' \t':
                k -= 1
            before = code[k] if k >= 0 else '\n'
            if IDENT.match(before) or before in ')]>':
                continue
            # `[[attribute]]` and `operator[]` are no lambdas.
            if code.startswith('[[', m.start()) or code[max(0, m.start() - 8):m.start()].endswith('operator'):
                continue
            found.append(f'{rel}:{line_of(code, m.start())}')
    return found


def frame_files(tree):
    return tree.select(lambda rel: re.fullmatch(r'gui/shell/mainwindow[^/]*\.cpp', rel) is not None)


SERVICE_TYPE = r'(?:\w+::)*\w*Service'
CONSTRUCTIONS = [
    re.compile(r'\bmake_(?:unique|shared)\s*<\s*(' + SERVICE_TYPE + r')\s*>\s*\('),
    re.compile(r'\bnew\s+(' + SERVICE_TYPE + r')\s*[({]'),
    # A local built in place; `return`, `new`, `&`, `*` and `<` before the
    # type make it something else.
    re.compile(r'(?:^|[;{}])\s*(?:const\s+)?(' + SERVICE_TYPE + r')\s+[a-z_]\w*\s*[({]', re.M),
]


def service_constructions(tree):
    found = []
    def wanted(rel):
        return rel.startswith('gui/') and not re.match(r'gui/shell/windowservices\.', rel)
    for rel, code in tree.select(wanted):
        seen = set()
        for pattern in CONSTRUCTIONS:
            for m in pattern.finditer(code):
                pos = m.start(1)
                if pos in seen:
                    continue
                seen.add(pos)
                found.append(f'{rel}:{line_of(code, pos)}: {m.group(1)}')
    return sorted(found, key=sort_key)


def sort_key(entry):
    parts = entry.split(':')
    return (parts[0], int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0)


def function_members(tree):
    names = set()
    for rel, code in tree.select(lambda rel: rel.endswith('.h')):
        for m in re.finditer(r'std::function\s*<', code):
            close = matching(code, m.end() - 1, '<', '>')
            if close < 0:
                continue
            decl = re.match(r'\s*(\w+)\s*(;|=|\{)', code[close + 1:])
            if decl:
                names.add(decl.group(1))
    return names


def function_slots(tree):
    names = function_members(tree)
    found = []
    for rel, code in frame_files(tree):
        for m in re.finditer(r'(\.|->)\s*(\w+)\s*=(?!=)', code):
            if m.group(2) in names:
                found.append(f'{rel}:{line_of(code, m.start())}: {m.group(2)}')
    return found


REFRESH = re.compile(r'\brefreshTree(?:NoNavigate|KeepingCurrent)?\b')


def refresh_tree_calls(tree):
    found = []
    for rel, code in tree.files.items():
        for m in REFRESH.finditer(code):
            after = code[m.end():m.end() + 40].lstrip()
            before = code[max(0, m.start() - 60):m.start()]
            member_pointer = re.search(r'&\s*\w+::\s*$', before)
            if member_pointer:
                found.append(f'{rel}:{line_of(code, m.start())}')
                continue
            if not after.startswith('('):
                continue
            # A definition `void Class::refreshTree(` or a declaration
            # `void refreshTree(` has a type (or `Class::` after a type) before it.
            if re.search(r'(\b(void|bool|int|auto)\s+(\w+::)?|\w+::)\s*$', before):
                continue
            found.append(f'{rel}:{line_of(code, m.start())}')
    return sorted(found, key=sort_key)


def split_top(params):
    out, depth, start = [], 0, 0
    for k, ch in enumerate(params):
        if ch in '(<[{':
            depth += 1
        elif ch in ')>]}':
            depth -= 1
        elif ch == ',' and depth == 0:
            out.append(params[start:k])
            start = k + 1
    out.append(params[start:])
    return [p.strip() for p in out if p.strip()]


PARAM = re.compile(r'^(?P<type>.+?)\s*(?P<name>\b[A-Za-z_]\w*)\s*(=.*)?$', re.S)
QSTRING = re.compile(r'^(const\s+)?QString\s*&?$')
NODETYPE = re.compile(r'^(const\s+)?(\w+::)?NodeType\s*&?$')


def stem(name, suffix):
    """`nodeType` -> `node`, `type` -> `` (for suffix `type`); None if it does not end so."""
    if name.lower() == suffix:
        return ''
    capital = suffix[0].upper() + suffix[1:]
    return name[:-len(suffix)].lower() if name.endswith(capital) else None


def same_node(type_stem, id_stem):
    if type_stem == 'entity':
        return False
    return type_stem == id_stem or {type_stem, id_stem} == {'', 'node'}


def loose_node_signatures(tree):
    found = []
    for rel, code in tree.select(lambda rel: rel.endswith('.h')):
        for m in re.finditer(r'\b\w+\s*\(', code):
            close = matching(code, m.end() - 1, '(', ')')
            if close < 0:
                continue
            typed = []
            for param in split_top(code[m.end():close]):
                p = PARAM.match(' '.join(param.split()))
                if not p:
                    continue
                ptype = p.group('type').replace(' &', '&').replace('& ', '&').strip()
                ptype = re.sub(r'\s*&$', '&', ptype)
                typed.append((ptype, p.group('name')))
            types = {stem(n, 'type') for t, n in typed if QSTRING.match(t) or NODETYPE.match(t)}
            ids = {stem(n, 'id') for t, n in typed if QSTRING.match(t)}
            types.discard(None)
            ids.discard(None)
            if any(same_node(a, b) for a in types for b in ids):
                found.append(f'{rel}:{line_of(code, m.start())}')
    return found


CATCH_EXCEPTION = re.compile(r'\bcatch\s*\(\s*const\s+std::exception\s*&\s*\w*\s*\)')
ANSWERED = re.compile(
    r'\bthrow\b|\blogError\b|\bqWarning\b|\bqCritical\b|\bqCWarning\b|\bqCCritical\b|\bstd::cerr\b'
    r'|\bshowStatusError\b|\bshowWindowStatusError\b|\bQMessageBox\b|\w*[pP]rompts\w*|\bignoreError\b')


def silent_catches(tree):
    found = []
    for rel, code in tree.files.items():
        for m in CATCH_EXCEPTION.finditer(code):
            k = m.end()
            while k < len(code) and code[k].isspace():
                k += 1
            if k >= len(code) or code[k] != '{':
                continue
            close = matching(code, k, '{', '}')
            if close < 0:
                continue
            if not ANSWERED.search(code[k + 1:close]):
                found.append(f'{rel}:{line_of(code, m.start())}')
    return sorted(found, key=sort_key)


def aggregate_names(tree):
    names = set()
    for rel, code in tree.select(lambda rel: rel.endswith('.h')):
        for m in re.finditer(r'\b(?:struct|class)\s+(\w*(?:Context|Hooks))\s*(?:final\s*)?\{', code):
            names.add(m.group(1))
    return names


def positional_contexts(tree):
    names = aggregate_names(tree)
    if not names:
        return []
    alternatives = '|'.join(sorted(names, key=len, reverse=True))
    pattern = re.compile(r'\b(?:\w+::)*(' + alternatives + r')\b(?:\s+[a-z_]\w*)?\s*(?:=\s*)?\{')
    found = []
    for rel, code in tree.files.items():
        for m in pattern.finditer(code):
            k = m.end() - 1
            before = code[max(0, m.start() - 10):m.start()]
            if re.search(r'\b(struct|class)\s*$', before):
                continue
            close = matching(code, k, '{', '}')
            if close < 0:
                continue
            inner = code[k + 1:close].strip()
            if not inner or inner.startswith('.'):
                continue
            found.append(f'{rel}:{line_of(code, m.start())}: {m.group(1)}')
    return sorted(found, key=sort_key)


def main(argv):
    listing = '--list' in argv
    args = [a for a in argv[1:] if a != '--list']
    here = os.path.dirname(os.path.abspath(__file__))
    root = args[0] if args else os.path.join(here, '..', '..', 'src', 'larkspan')
    tree = Tree(root)
    figures = [
        ('lambdas in gui/shell/mainwindow.cpp',
         lambdas(tree.select(lambda rel: rel == 'gui/shell/mainwindow.cpp'))),
        ('lambdas in the frame files (gui/shell/mainwindow*.cpp)', lambdas(frame_files(tree))),
        ('service constructions in gui/ outside the hand-over', service_constructions(tree)),
        ('function-valued slots the frame fills', function_slots(tree)),
        ('refreshTree call sites', refresh_tree_calls(tree)),
        ('header signatures with loose node identity', loose_node_signatures(tree)),
        ('silent catch (const std::exception &) blocks', silent_catches(tree)),
        ('positional contexts', positional_contexts(tree)),
    ]
    width = max(len(title) for title, _ in figures)
    for title, places in figures:
        print(f'{title:<{width}}  {len(places)}')
    if listing:
        for title, places in figures:
            print(f'\n## {title} ({len(places)})')
            for place in places:
                print(place)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
