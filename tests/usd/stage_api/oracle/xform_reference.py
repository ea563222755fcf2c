#!/usr/bin/env python3
"""World matrices of the prims of usda files, computed with scipy's
Rotation and numpy from the files' own text: the xformOp attributes
(float and half values rounded to their precision first) and xformOpOrder.
Matrices are row-vector 4x4 (the translation in the last row; the op
applied first stands leftmost). Prims brought in by references, and
everything below them, are left out. One line per prim:

  <file> <prim path> m00 m01 ... m33

  xform_reference.py <base folder> <file> ... > transforms.txt
"""
import os
import re
import sys

import numpy as np
from scipy.spatial.transform import Rotation

PRECISION = {'float': np.float32, 'half': np.float16, 'double': np.float64}


def skip_block(text, i, open_c, close_c):
    depth = 0
    while True:
        c = text[i]
        if c == '"':
            i = text.index('"', i + 1)
        elif c == open_c:
            depth += 1
        elif c == close_c:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1


PRIM = re.compile(r'\s*(def|over|class)\s+(?:(\w+)\s+)?"([^"]+)"\s*')
ATTR = re.compile(r'\s*(?:uniform\s+|custom\s+)*(\w+?)(\d?)(\[\])?\s+(xformOp:[\w:]+|xformOpOrder)\s*=\s*')


def parse_body(text, i, path, out, referenced):
    """Reads prims and xform attributes until the closing brace."""
    ops, order = {}, None
    while True:
        while text[i].isspace():
            i += 1
        if text[i] == '}':
            break
        m = PRIM.match(text, i)
        if m:
            i = m.end()
            child = path + '/' + m.group(3)
            has_ref = False
            if text[i] == '(':
                end = skip_block(text, i, '(', ')')
                has_ref = 'references' in text[i:end] or 'payload' in text[i:end]
                i = end
            while text[i].isspace():
                i += 1
            assert text[i] == '{', (child, text[i:i + 20])
            i = parse_body(text, i + 1, child, out, referenced or has_ref)
            continue
        m = ATTR.match(text, i)
        line_end = text.index('\n', i)
        if m:
            kind, _, _, name = m.group(1), m.group(2), m.group(3), m.group(4)
            value = text[m.end():line_end]
            if name == 'xformOpOrder':
                order = re.findall(r'"([^"]+)"', value)
            else:
                numbers = [float(x) for x in re.findall(r'[-+]?[0-9.]+(?:e[-+]?\d+)?', value)]
                base = re.match(r'[a-z]+', kind).group(0)
                dtype = PRECISION.get(base, np.float64)
                if kind.startswith('matrix'):
                    dtype = np.float64
                ops[name] = [float(dtype(x)) for x in numbers]
        i = line_end + 1
    if not referenced:
        out.append((path, ops, order))
    return i + 1


def axis_matrix(axis, degrees):
    # A rotation about one axis, as a row-vector matrix.
    r = Rotation.from_euler('xyz'[axis], degrees, degrees=True).as_matrix().T
    m = np.eye(4)
    m[:3, :3] = r
    return m


def op_matrix(name, c):
    kind = name.split(':')[1]
    m = np.eye(4)
    if kind == 'translate':
        m[3, :3] = c[:3]
    elif kind == 'scale':
        m[0, 0], m[1, 1], m[2, 2] = c[:3]
    elif kind in ('rotateX', 'rotateY', 'rotateZ'):
        m = axis_matrix('XYZ'.index(kind[-1]), c[0])
    elif kind.startswith('rotate') and len(kind) == 9:
        # Points turn about the axes in the name's order: extrinsic angles.
        letters = kind[6:]
        angles = [c['XYZ'.index(a)] for a in letters]
        m[:3, :3] = Rotation.from_euler(letters.lower(), angles, degrees=True).as_matrix().T
    elif kind == 'orient':
        w, x, y, z = c[:4]  # usda text order: real part first
        m[:3, :3] = Rotation.from_quat([x, y, z, w]).as_matrix().T
    elif kind == 'transform':
        m = np.array(c[:16]).reshape(4, 4)
    else:
        raise ValueError(name)
    return m


def local(ops, order):
    m, reset = np.eye(4), False
    for i, entry in enumerate(order or []):
        if entry == '!resetXformStack!':
            assert i == 0
            reset = True
            continue
        inverted = entry.startswith('!invert!')
        name = entry[len('!invert!'):] if inverted else entry
        op = op_matrix(name, ops[name])
        if inverted:
            op = np.linalg.inv(op)
        m = op @ m
    return m, reset


def main():
    base = sys.argv[1]
    for rel in sys.argv[2:]:
        with open(os.path.join(base, rel), encoding='utf-8') as f:
            text = f.read()
        prims = []
        i = text.index('\n')
        if text[i:].lstrip().startswith('('):
            i = skip_block(text, text.index('(', i), '(', ')')
        text = text[:i] + '\n' + text[i:] + '\n}'
        parse_body(text, i, '', prims, False)
        table = {p: (ops, order) for p, ops, order in prims}
        for path in sorted(table):
            if not path:
                continue
            world = np.eye(4)
            p = path
            while p:
                if p not in table:
                    break
                m, reset = local(*table[p])
                world = world @ m
                if reset:
                    break
                p = p.rsplit('/', 1)[0]
            print(rel, path, ' '.join(repr(float(x)) for x in world.reshape(16)))


main()
