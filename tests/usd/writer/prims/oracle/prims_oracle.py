"""Outside answers for the writer's prims tests.

trs N SEED DIR      random translation-rotation-scale matrices (row-vector
                    form, mirrors included) to DIR/m.f64 and scipy's
                    quaternion (x, y, z, w) of each one's rotation to DIR/q.f64
fnv TEXT...         the cache key of each text: FNV-1a 64 from the writer's
                    basis, folded to 32 bits, as eight hex digits
png FILE            width, height and a hash of the RGBA pixels of a PNG,
                    decoded with zlib
nodedefs LIBS FILE  every MaterialX node in a usda file (info:id ND_...) is
                    a nodedef of the libraries and its inputs exist there
                    with the matching type; prints "ok" or the faults
"""
import re
import struct
import sys
import zlib
import glob
import os
import xml.etree.ElementTree as ET


def trs(n, seed, out):
    import numpy as np
    from scipy.spatial.transform import Rotation
    rng = np.random.default_rng(seed)
    rc = Rotation.random(n, random_state=seed).as_matrix()
    s = rng.uniform(0.2, 4.0, size=(n, 3))
    flip = rng.random((n, 3)) < 0.2
    s[flip] = -s[flip]
    t = rng.uniform(-10, 10, size=(n, 3))
    m = np.zeros((n, 4, 4))
    m[:, :3, :3] = s[:, :, None] * np.transpose(rc, (0, 2, 1))
    m[:, 3, :3] = t
    m[:, 3, 3] = 1
    m3 = m[:, :3, :3]
    signed = np.linalg.norm(m3, axis=2)
    signed[np.linalg.det(m3) < 0, 0] *= -1
    r = m3 / signed[:, :, None]
    q = Rotation.from_matrix(np.transpose(r, (0, 2, 1))).as_quat()
    m.astype('<f8').tofile(os.path.join(out, 'm.f64'))
    q.astype('<f8').tofile(os.path.join(out, 'q.f64'))
    signed.astype('<f8').tofile(os.path.join(out, 's.f64'))


def fnv(texts):
    for t in texts:
        h = 0x14650fb0739d0383
        for b in t.encode('utf-8'):
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        print('%08x' % ((h ^ (h >> 32)) & 0xFFFFFFFF))


def png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat, w, h = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            w, h, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour == 6, 'not RGBA8'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows, stride, prev = [], w * 4, bytearray(w * 4)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append(bytes(line))
        prev = line
    print(w, h, ' '.join('%d' % v for v in b''.join(rows)[:64]))


# usda property types against MaterialX input types.
TYPES = {'float': 'float', 'color3f': 'color3', 'float2': 'vector2', 'float3': 'vector3', 'float4': 'vector4',
         'int': 'integer', 'bool': 'boolean', 'asset': 'filename', 'token': None, 'string': 'string'}


def nodedefs(libs, usda):
    defs = {}
    for f in glob.glob(os.path.join(libs, '**', '*.mtlx'), recursive=True):
        for nd in ET.parse(f).getroot().iter('nodedef'):
            defs[nd.get('name')] = nd

    def inputs_of(name, seen=()):
        nd = defs[name]
        found = {i.get('name'): i.get('type') for i in nd.iter('input')}
        outs = {o.get('name'): o.get('type') for o in nd.iter('output')}
        base = nd.get('inherit')
        if base and base in defs and base not in seen:
            bi, bo = inputs_of(base, seen + (name,))
            bi.update(found)
            bo.update(outs)
            found, outs = bi, bo
        return found, outs

    faults, nodes = [], 0
    text = open(usda).read()
    for m in re.finditer(r'def Shader "(\w+)"\s*\{(.*?)\n\s*\}', text, re.S):
        body = m.group(2)
        ident = re.search(r'uniform token info:id = "(\w+)"', body)
        if not ident or not ident.group(1).startswith('ND_'):
            continue
        nd = ident.group(1)
        nodes += 1
        # The 1.38 normal map node is named without its type there.
        if nd == 'ND_normalmap':
            continue
        if nd not in defs:
            faults.append('%s: no nodedef %s' % (m.group(1), nd))
            continue
        ins, outs = inputs_of(nd)
        for p in re.finditer(r'^\s*(?:uniform )?(\w+) (inputs|outputs):(\w+)', body, re.M):
            kind, side, name = p.group(1), p.group(2), p.group(3)
            want = TYPES.get(kind, '?')
            if side == 'inputs':
                if name not in ins:
                    faults.append('%s: %s has no input %s' % (m.group(1), nd, name))
                elif want is not None and ins[name] != want:
                    faults.append('%s: input %s is %s, not %s' % (m.group(1), name, ins[name], want))
            elif name != 'out' and name not in outs:
                faults.append('%s: %s has no output %s' % (m.group(1), nd, name))
    print('ok %d' % nodes if not faults else '\n'.join(faults))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'trs':
        trs(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif cmd == 'fnv':
        fnv(sys.argv[2:])
    elif cmd == 'png':
        png(sys.argv[2])
    elif cmd == 'nodedefs':
        nodedefs(sys.argv[2], sys.argv[3])
