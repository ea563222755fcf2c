// The WebAssembly side of bench_quad_simplify: node with the mesh optimiser
// library's npm build (under the node_modules folder argv[2], one thread)
// reads the simplification input argv[3] once, as the benchmark wrote it
// (little endian: vertex count, index count, target index count, option
// bits and whether a lock array follows, each u32; the points as 3 x f32;
// the indices as u32; the lock bytes). Option bit 1 holds open edges, bit
// 16 asks for the library's regularisation. Without a lock array and
// options the plain simplifier runs; otherwise the one with attributes,
// given none, as the carrier decimation calls it. Every "run" line on
// standard input is answered with the seconds of one call through the
// module (its copies into and out of WebAssembly memory included) and the
// triangle count it kept.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, file] = process.argv;
const { MeshoptSimplifier } = await import(
  pathToFileURL(path.join(modules, 'meshoptimizer', 'meshopt_simplifier.js')).href);
await MeshoptSimplifier.ready;

const bytes = readFileSync(file);
const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const [vertices, indexCount, target, options, hasLock] = [0, 1, 2, 3, 4].map((i) => words.getUint32(4 * i, true));
let at = bytes.byteOffset + 20;
const take = (n) => bytes.buffer.slice(at, (at += n));
const points = new Float32Array(take(12 * vertices));
const indices = new Uint32Array(take(4 * indexCount));
const lock = hasLock ? new Uint8Array(take(vertices)) : null;
const flags = [];
if (options & 1) flags.push('LockBorder');
if (options & 16) flags.push('Regularize');
const noAttributes = new Float32Array(0);

function simplify() {
  if (!lock && flags.length === 0) return MeshoptSimplifier.simplify(indices, points, 3, target, 3.4e38, flags)[0];
  return MeshoptSimplifier.simplifyWithAttributes(indices, points, 3, noAttributes, 0, [], lock, target, 3.4e38,
                                                  flags)[0];
}

const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const t0 = process.hrtime.bigint();
  const kept = simplify();
  reply(`${Number(process.hrtime.bigint() - t0) / 1e9} ${kept.length / 3}`);
}
