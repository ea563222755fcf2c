// tinyusdz's wasm package in node reads each layer named on the command line
// (after the node_modules folder holding the package) and prints its text;
// every texture file a material's shaders name is listed as
// "texture <layer index> <material name> <file as authored>", and every
// layer ends with "end <index>" (or "fail <index> <message>" first).
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';

const [, , modules, ...files] = process.argv;
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
files.forEach((file, i) => {
  try {
    const usd = new native.TinyUSDZLoaderNative();
    if (!usd.loadAsLayerFromBinary(new Uint8Array(readFileSync(file)), file)) {
      console.log(`fail ${i} ${String(usd.error()).split('\n')[0]}`);
    } else {
      let material = null;
      for (const line of String(usd.layerToString()).split('\n')) {
        const def = line.match(/def\s+Material\s+"([^"]+)"/);
        if (def) material = def[1];
        const asset = line.match(/asset\s+inputs:file\s*=\s*@([^@]+)@/);
        if (asset && material) console.log(`texture ${i} ${material} ${asset[1]}`);
      }
    }
  } catch (e) {
    console.log(`fail ${i} ${String(e).split('\n')[0]}`);
  }
  console.log(`end ${i}`);
});
