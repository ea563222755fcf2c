// The tinyusdz side of bench_usd_usda: node with the tinyusdz wasm package
// (installed with npm under the folder given as argv[2]). Reads the layer
// file named by argv[3] once, then answers every "run" line on standard
// input with the seconds of one loadAsLayerFromBinary call and 1 when it
// read the layer, 0 when it did not.
import { createRequire } from 'module';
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
const bytes = new Uint8Array(readFileSync(file));
const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const usd = new native.TinyUSDZLoaderNative();
  const t0 = process.hrtime.bigint();
  const ok = usd.loadAsLayerFromBinary(bytes, file);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  usd.delete?.();
  reply(`${seconds} ${ok ? 1 : 0}`);
}
