// The tinyusdz side of bench_usd_compose: node with the tinyusdz wasm
// package (under the node_modules folder argv[2]) composes the stage argv[3]
// with the asset layers beside it, read into memory once. Every "run" line
// on standard input is answered with the seconds of one load and
// composition (layer load, sublayers, then inherits, variants, references and
// payloads until none is left) and 1 when it composed, 0 when it did not.
import { readFileSync, readdirSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';
import readline from 'readline';

const [, , modules, file] = process.argv;
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });
const base = path.dirname(file);
const root = new Uint8Array(readFileSync(file));
const assets = new Map();
for (const name of readdirSync(base)) {
  if (name.endsWith('.usda') && path.join(base, name) !== file) assets.set('./' + name, new Uint8Array(readFileSync(path.join(base, name))));
}
const list = (v) => (v && typeof v.size === 'function' ? Array.from({ length: v.size() }, (_, i) => v.get(i)) : Array.isArray(v) ? v : []);
const feed = (usd, paths) => { for (const p of paths) if (assets.has(p)) usd.setAsset(p, assets.get(p)); };

function compose() {
  const usd = new native.TinyUSDZLoaderNative();
  if (!usd.loadAsLayerFromBinary(root, file)) return false;
  usd.setBaseWorkingPath(base);
  feed(usd, list(usd.extractSublayerAssetPaths()));
  if (!usd.composeSublayers()) return false;
  for (let i = 0; i < 16; ++i) {
    const inh = usd.hasInherits(), vars = usd.hasVariants(), refs = usd.hasReferences(), pays = usd.hasPayload();
    if (!inh && !vars && !refs && !pays) break;
    if (inh && !usd.composeInherits()) return false;
    if (vars && !usd.composeVariants()) return false;
    if (usd.hasReferences()) {
      feed(usd, list(usd.extractReferencesAssetPaths()));
      if (!usd.composeReferences()) return false;
    }
    if (usd.hasPayload()) {
      feed(usd, list(usd.extractPayloadAssetPaths()));
      if (!usd.composePayload()) return false;
    }
  }
  usd.delete?.();
  return true;
}

const reply = (s) => process.stdout.write(s + '\n');
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (line.trim() !== 'run') break;
  const t0 = process.hrtime.bigint();
  let ok = false;
  try { ok = compose(); } catch (e) { ok = false; }
  reply(`${Number(process.hrtime.bigint() - t0) / 1e9} ${ok ? 1 : 0}`);
}
