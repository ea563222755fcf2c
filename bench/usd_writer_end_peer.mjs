// The tinyusdz side of bench_usd_writer_end: node with the tinyusdz wasm
// package (installed with npm under the folder given as argv[2]). Loads the
// layer file named by argv[3] once, untimed, then answers every "run" line
// on standard input with the seconds of one layerToString call and the
// length of the text it made (0 when the layer did not load).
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
const usd = new native.TinyUSDZLoaderNative();
let loaded = false;
try {
  loaded = usd.loadAsLayerFromBinary(new Uint8Array(readFileSync(file)), file);
} catch (e) {
  loaded = false;
}
const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  if (!loaded) {
    reply('0 0');
    continue;
  }
  const t0 = process.hrtime.bigint();
  const text = usd.layerToString();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  reply(`${seconds} ${text.length}`);
}
