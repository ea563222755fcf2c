// The manifold-3d side of bench_foundation_boolean_exact: node with the
// manifold-3d WebAssembly package (under the node_modules folder argv[2],
// one thread) reads the two sphere OBJ files argv[3] and argv[4] once.
// Every "run" line on standard input is answered with the seconds of one
// union as our side does it end to end (both solids built from their
// triangle arrays, the union, its triangles read back) and the union's
// triangle count (0 when it failed).
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, fileA, fileB] = process.argv;
const init = (await import(pathToFileURL(path.join(modules, 'manifold-3d', 'manifold.js')).href)).default;
const wasm = await init();
wasm.setup();
const { Manifold, Mesh } = wasm;

function readObj(file) {
  const points = [], triangles = [];
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f[0] === 'v') points.push(+f[1], +f[2], +f[3]);
    else if (f[0] === 'f') triangles.push(+f[1] - 1, +f[2] - 1, +f[3] - 1);
  }
  return { vertProperties: new Float32Array(points), triVerts: new Uint32Array(triangles) };
}
const a = readObj(fileA), b = readObj(fileB);

function union() {
  const ma = new Manifold(new Mesh({ numProp: 3, vertProperties: a.vertProperties, triVerts: a.triVerts }));
  const mb = new Manifold(new Mesh({ numProp: 3, vertProperties: b.vertProperties, triVerts: b.triVerts }));
  const u = Manifold.union(ma, mb);
  const mesh = u.getMesh();
  const triangles = mesh.triVerts.length / 3;
  u.delete();
  ma.delete();
  mb.delete();
  return triangles;
}

const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const t0 = process.hrtime.bigint();
  let triangles = 0;
  try { triangles = union(); } catch (e) { triangles = 0; }
  reply(`${Number(process.hrtime.bigint() - t0) / 1e9} ${triangles}`);
}
