#!/usr/bin/env python3
"""Reads the layer metadata block at the head of each usda file under a
folder with plain text matching and prints one reference line per file:

  file upAxis metersPerUnit authored timeCodesPerSecond framesPerSecond
  startTimeCode endTimeCode defaultPrim

with the stage's rules for what is absent: metersPerUnit 0.01, 24 time codes
and frames per second, timeCodesPerSecond taking an authored framesPerSecond
(never the other way round), "-" for an absent token.

  stage_metadata.py <testdata>/test_assets/foundation/stage_configuration > stage_configuration.txt
"""
import os
import re
import sys


def header(text):
    """The text of the parenthesised block after '#usda 1.0', or ''."""
    m = re.match(r'\s*#usda[^\n]*\n\s*\(', text)
    if not m:
        return ''
    depth, i = 1, m.end()
    start = i
    while i < len(text) and depth:
        c = text[i]
        if c == '"':
            j = text.index('"', i + 1)
            i = j
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        i += 1
    return text[start:i - 1]


def top_level(block):
    """key = value pairs at nesting depth 0 of the block."""
    out, depth, line = {}, 0, ''
    for c in block + '\n':
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        if c == '\n' and depth == 0:
            m = re.match(r'\s*(\w+)\s*=\s*(.+?)\s*$', line)
            if m:
                out[m.group(1)] = m.group(2)
            line = ''
        else:
            line += c
    return out


def number(fields, key):
    v = fields.get(key)
    if v is None:
        return None
    try:
        return float(v)
    except ValueError:
        return None


def fmt(x):
    return repr(float(x))


def main():
    root = sys.argv[1]
    print('# file upAxis mpu authored tcps fps start end defaultPrim')
    for dirpath, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith('.usda'):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding='utf-8') as f:
                fields = top_level(header(f.read()))
            mpu = number(fields, 'metersPerUnit')
            fps = number(fields, 'framesPerSecond')
            tcps = number(fields, 'timeCodesPerSecond')
            if tcps is None:
                tcps = fps if fps is not None else 24.0
            token = lambda k: fields[k].strip('"') if k in fields and fields[k].startswith('"') else '-'
            print(' '.join([os.path.relpath(path, root), token('upAxis'), fmt(mpu if mpu is not None else 0.01),
                            '1' if mpu is not None else '0', fmt(tcps), fmt(fps if fps is not None else 24.0),
                            fmt(number(fields, 'startTimeCode') or 0.0), fmt(number(fields, 'endTimeCode') or 0.0),
                            token('defaultPrim')]))


main()
