// The tinyusdz side of bench_usd_import_asset: node with the tinyusdz wasm
// package (installed with npm under the folder given as argv[2]). argv[3]
// names the crate file. Every "run" line on standard input reads the file,
// loads it and touches every mesh's points and indices, and answers the
// seconds it took, the mesh count and the point total.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, file] = process.argv;
// The package is built for browsers only: it is shown a window, no node
// version, and its wasm bytes directly.
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const t0 = process.hrtime.bigint();
  const usd = new native.TinyUSDZLoaderNative();
  let meshes = 0;
  let points = 0;
  if (usd.loadFromBinary(new Uint8Array(readFileSync(file)), file)) {
    meshes = usd.numMeshes();
    for (let m = 0; m < meshes; ++m) {
      const mesh = usd.getMesh(m);
      points += mesh.points.length / 3;
      if (mesh.faceVertexIndices.length === 0) points = -1e18;
    }
  }
  usd.delete?.();
  reply(`${Number(process.hrtime.bigint() - t0) / 1e9} ${meshes} ${points}`);
}
