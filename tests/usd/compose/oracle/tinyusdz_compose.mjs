// tinyusdz's wasm package in node composes each stage named on the command
// line (after the node_modules folder holding the package and an output
// folder): sublayers, then inherits, variants, references and payloads until
// none is left, every asset read from disk relative to the stage's folder.
// The flattened layer goes to <output>/<index>.usda; a stage it cannot
// compose gets a line "fail <index> <message>" on standard output.
import { existsSync, readFileSync, writeFileSync } from 'fs';
import { pathToFileURL } from 'url';
import path from 'path';

const [, , modules, outDir, ...files] = process.argv;
const wasmBinary = readFileSync(path.join(modules, 'tinyusdz', 'tinyusdz.wasm'));
globalThis.window = globalThis;
Object.defineProperty(process, 'versions', { value: {} });
const init = (await import(pathToFileURL(path.join(modules, 'tinyusdz', 'tinyusdz.js')).href)).default;
const native = await init({ wasmBinary });

const list = (v) => {
  if (!v) return [];
  if (Array.isArray(v)) return v;
  if (typeof v.size === 'function') return Array.from({ length: v.size() }, (_, i) => v.get(i));
  return [];
};

function feed(usd, base, paths) {
  for (const p of paths) {
    const file = path.isAbsolute(p) ? p : path.join(base, p);
    if (existsSync(file)) usd.setAsset(p, new Uint8Array(readFileSync(file)));
  }
}

export function compose(file) {
  const usd = new native.TinyUSDZLoaderNative();
  if (!usd.loadAsLayerFromBinary(new Uint8Array(readFileSync(file)), file)) throw new Error(String(usd.error()));
  const base = path.dirname(file);
  usd.setBaseWorkingPath(base);
  feed(usd, base, list(usd.extractSublayerAssetPaths()));
  if (!usd.composeSublayers()) throw new Error('sublayers: ' + String(usd.error()));
  for (let i = 0; i < 16; ++i) {
    const refs = usd.hasReferences(), pays = usd.hasPayload(), inh = usd.hasInherits(), vars = usd.hasVariants();
    if (!refs && !pays && !inh && !vars) break;
    if (inh && !usd.composeInherits()) throw new Error('inherits: ' + String(usd.error()));
    if (vars && !usd.composeVariants()) throw new Error('variants: ' + String(usd.error()));
    if (usd.hasReferences()) {
      feed(usd, base, list(usd.extractReferencesAssetPaths()));
      if (!usd.composeReferences()) throw new Error('references: ' + String(usd.error()));
    }
    if (usd.hasPayload()) {
      feed(usd, base, list(usd.extractPayloadAssetPaths()));
      if (!usd.composePayload()) throw new Error('payload: ' + String(usd.error()));
    }
  }
  return usd.layerToString();
}

if (outDir) {
  files.forEach((file, i) => {
    try {
      writeFileSync(path.join(outDir, `${i}.usda`), compose(file));
    } catch (e) {
      console.log(`fail ${i} ${String(e).split('\n')[0]}`);
    }
  });
}
