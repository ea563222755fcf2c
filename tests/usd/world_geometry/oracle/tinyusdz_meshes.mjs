// tinyusdz's wasm package in node loads each stage named on the command line
// (after the node_modules folder holding the package) into its render
// meshes and prints, per mesh: "mesh <path> <points> <faces> <indices>", then
// a line of point coordinates, a line of face counts and a line of indices.
// A stage it cannot load gets a line "fail <index> <message>"; every stage
// ends with "end <index>".
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';

const [, , modules, ...files] = process.argv;
// The package is built for browsers only: it is shown a window, no node
// version, and its wasm bytes directly.
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
const line = (a) => Array.from(a ?? [], (v) => (Number.isInteger(v) ? String(v) : v.toPrecision(9))).join(' ');
files.forEach((file, i) => {
  try {
    const usd = new native.TinyUSDZLoaderNative();
    if (!usd.loadFromBinary(new Uint8Array(readFileSync(file)), file)) {
      console.log(`fail ${i} ${String(usd.error()).split('\n')[0]}`);
    } else {
      for (let m = 0; m < usd.numMeshes(); ++m) {
        const mesh = usd.getMesh(m);
        const counts = mesh.faceVertexCounts ?? [];
        console.log(`mesh ${mesh.absPath} ${mesh.points.length / 3} ${counts.length} ${mesh.faceVertexIndices.length}`);
        console.log(line(mesh.points));
        console.log(line(counts));
        console.log(line(mesh.faceVertexIndices));
      }
    }
  } catch (e) {
    console.log(`fail ${i} ${String(e).split('\n')[0]}`);
  }
  console.log(`end ${i}`);
});
