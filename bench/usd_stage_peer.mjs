// The tinyusdz side of bench_usd_stage: node with the tinyusdz wasm package
// (installed with npm under the folder given as argv[2]). Reads the stage
// file named by argv[3] once, then answers every "run" line on standard
// input with the seconds of one run and what it read. argv[4] "scene": one
// loadFromBinary call plus reading every mesh's points, face counts and face
// indices, answering the number of meshes (its only way to the mesh arrays
// is its render scene, which also triangulates and computes normals);
// "layer": one loadAsLayerFromBinary call, answering 1 when it loaded.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, file, mode] = process.argv;
// The package is built for browsers only: it is shown a window, no node
// version, and its wasm bytes directly.
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
const bytes = new Uint8Array(readFileSync(file));
const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const t0 = process.hrtime.bigint();
  const usd = new native.TinyUSDZLoaderNative();
  let meshes = 0;
  let sum = 0;
  if (mode === 'layer') {
    meshes = usd.loadAsLayerFromBinary(bytes, file) ? 1 : 0;
  } else if (usd.loadFromBinary(bytes, file)) {
    const n = usd.numMeshes();
    for (let i = 0; i < n; ++i) {
      const m = usd.getMesh(i);
      sum += m.points[0] + m.faceVertexCounts[0] + m.faceVertexIndices[0];
      ++meshes;
    }
  }
  usd.delete?.();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  reply(`${seconds} ${meshes} ${sum}`);
}
