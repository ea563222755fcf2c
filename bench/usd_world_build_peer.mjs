// The tinyusdz side of bench_usd_world_build: node with the tinyusdz wasm
// package (installed with npm under the folder given as argv[2]). Reads the
// stage file named by argv[3] once, then answers every "run" line on
// standard input with the seconds of one load into its render scene (one
// loadFromBinary call, then every mesh and the material each mesh names),
// the number of meshes and the number of distinct materials it read.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, file] = process.argv;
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
  const materials = new Set();
  if (usd.loadFromBinary(bytes, file)) {
    const n = usd.numMeshes();
    for (let i = 0; i < n; ++i) {
      const m = usd.getMesh(i);
      if (m.points.length > 0) ++meshes;
      if (m.materialId !== undefined && m.materialId >= 0 && !materials.has(m.materialId)) {
        usd.getMaterial(m.materialId);
        materials.add(m.materialId);
      }
    }
  }
  usd.delete?.();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  reply(`${seconds} ${meshes} ${materials.size}`);
}
