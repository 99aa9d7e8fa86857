#!/usr/bin/env python3
"""Counts the function signatures in headers that take a node's identity as
two loose arguments instead of one NodeRef: a node type (a NodeType, or a
QString named like nodeType) next to a node id (a QString named nodeId, id,
or like chapterId/sceneId/sectionId), in either order.

Usage: loosenoderefs.py [root=src/larkspan] [-v: list them] [-s: per file]"""
import os
import re
import sys

TYPE_PARAM = re.compile(r'^(?:const\s+)?(?:larkspan::)?NodeType\s*&?\s*\w+$'
                        r'|^(?:const\s+)?QString\s*&?\s*\w*[nN]odeType\w*$'
                        r'|^(?:const\s+)?std::optional<NodeType>\s*&?\s*\w+$')
ID_PARAM = re.compile(r'^(?:const\s+)?QString\s*&?\s*(\w*[nN]odeId\w*|id'
                      r'|\w*(?:Chapter|Scene|Section|Node|node|chapter|scene|section)Id)$')
DECLARATION = re.compile(r'\b(\w+)\s*\(([^(){};]*)\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?[;{=:]')
NOT_FUNCTIONS = {'if', 'for', 'while', 'switch', 'return', 'Q_DECLARE_METATYPE'}


def loose_signatures(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith('.h'):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8') as f:
                text = f.read()
            text = re.sub(r'//[^\n]*', '', text)
            text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
            for m in DECLARATION.finditer(text):
                if m.group(1) in NOT_FUNCTIONS:
                    continue
                params = [re.sub(r'\s+', ' ', re.sub(r'\s*=.*$', '', p.strip())) for p in m.group(2).split(',')]
                types = [i for i, p in enumerate(params) if TYPE_PARAM.match(p)]
                ids = [i for i, p in enumerate(params) if ID_PARAM.match(p)]
                if any(abs(t - i) == 1 for t in types for i in ids):
                    yield os.path.relpath(path, root), f'{m.group(1)}({", ".join(params)})'


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('-')]
    root = args[0] if args else 'src/larkspan'
    found = list(loose_signatures(root))
    if '-v' in sys.argv:
        for path, signature in found:
            print(f'{path}: {signature}')
    if '-s' in sys.argv:
        per_file = {}
        for path, _ in found:
            per_file[path] = per_file.get(path, 0) + 1
        for path, count in sorted(per_file.items(), key=lambda item: (-item[1], item[0])):
            print(f'{count:4} {path}')
    print(len(found))


if __name__ == '__main__':
    main()
