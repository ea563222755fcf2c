// Second reader of the usda tests: tinyusdz's wasm package in node reads
// each layer named on the command line (after the node_modules folder that
// holds the package and an output folder) as a layer and writes it back as
// text, to <output>/<index>.usda; a layer it cannot read gets no file and a
// line "fail <index> <message>" on standard output.
import { readFileSync, writeFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';

const [, , modules, outDir, ...files] = process.argv;
// The package is built for browsers only: it is shown a window, no node
// version, and its wasm bytes directly.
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
      return;
    }
    writeFileSync(path.join(outDir, `${i}.usda`), usd.layerToString());
  } catch (e) {
    console.log(`fail ${i} ${String(e).split('\n')[0]}`);
  }
});
