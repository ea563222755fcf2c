// The tinyusdz side of bench_usd_layers: node with the tinyusdz wasm package
// (installed with npm under the folder given as argv[2]). argv[3] names a
// text file listing one layer path per line. Every "run" line on standard
// input reads and loads each listed file as a layer, one after the other,
// and answers the seconds it took and how many files loaded.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, list] = process.argv;
// The package is built for browsers only: it is shown a window, no node
// version, and its wasm bytes directly.
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
const files = readFileSync(list, 'utf8').split('\n').filter((l) => l.length > 0);
const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  let loaded = 0;
  const t0 = process.hrtime.bigint();
  for (const file of files) {
    const usd = new native.TinyUSDZLoaderNative();
    if (usd.loadAsLayerFromBinary(new Uint8Array(readFileSync(file)), file)) ++loaded;
    usd.delete?.();
  }
  reply(`${Number(process.hrtime.bigint() - t0) / 1e9} ${loaded}`);
}
