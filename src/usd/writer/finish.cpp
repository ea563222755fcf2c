// Finishing a writer: the instancing decision, the main layer with its
// scopes, one pass after another over the prototypes that instances use
// (under the main layer's Prototypes scope, or each in its own layer file),
// relationship targets, encoding of every layer, then the files. Nothing
// touches the disk before every layer is encoded.
#include <cstdio>
#include <new>

#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_paths.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"
#include "usd/writer/writer_usda.h"
#include "usd/writer/writer_usdz.h"

namespace brim_usdw {

namespace {

// Stands in when the option is zero, so zero means "use the default" and never "always build an
// instancer".
constexpr uint32_t kDefaultInstancerThreshold = 64;
constexpr const char* kDoc = "Written by BrimUSD (Zarnwell BrimEngine)";

// Returns the record's index in the layer's prim list. The indices stay good because records are
// only appended; even RemoveChild leaves the record itself in place.
int32_t NewPrim(Layer* layer, int32_t parent, const std::string& name, const char* type, uint8_t specifier,
             const char* kind) {
  const int32_t i = layer->add_prim_spec(parent, name, type, specifier);
  if (kind) layer->prims[static_cast<size_t>(i)].kind = kind;
  return i;
}

// Unlinks the child from its parent's list without erasing the record, so no other prim index
// shifts. Removing 7 from {3, 7, 9} leaves {3, 9}; a child that is not listed changes nothing.
void RemoveChild(Layer* layer, int32_t parent, int32_t child) {
  auto& c = layer->prims[static_cast<size_t>(parent)].children;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == child) {
      c.erase(c.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void FillLayerCommon(const Lowering& l, const BrimUsdWriter& w, Layer* layer) {
  layer->up_axis = l.up_axis;
  layer->meters_per_unit = l.meters_per_unit;
  layer->creator = w.options.creator ? w.options.creator : kBrimUsdDefaultCreator;
  // One slot per writer material, all starting at -1. Each layer gets its own table, because a
  // prim index means nothing outside its layer.
  layer->material_prims.assign(w.materials.size(), -1);
}

// Runs once every layer is fully lowered, since a relationship may point at a prim that is lowered
// later than its owner. The queue is filled by BrimUsdWriter_lower_extras and holds the layer, the
// prim index and the writer handle.
void ResolveRelationships(Lowering* l) {
  const BrimUsdWriter& w = *l->writer;
  for (const QueuedRelationships& q : l->relationship_queue) {
    for (const BrimUsdWriterRelationship& r : w.prims[q.prim].relationships) {
      bool added = false;
      for (const uint32_t target : r.targets) {
        if (target >= w.prims.size()) continue;
        // Only a prim of this very layer can be a target here.
        const int32_t prim_index = BrimUsdWriter_spec_of(l, q.layer, target);
        // Drops -1, the answer for a prim that has no record in this layer, and 0, which is the
        // pseudo-root.
        if (prim_index <= 0 || static_cast<size_t>(prim_index) >= q.layer->prims.size()) continue;
        const std::string path = q.layer->prims[static_cast<size_t>(prim_index)].path;
        q.layer->prims[static_cast<size_t>(q.prim_index)].add_relationship_target(r.name, path);
        added = true;
      }
      // When no target could be resolved, the name is still passed on with an empty target, so the
      // relationship itself is not lost from the layer.
      if (!added) q.layer->prims[static_cast<size_t>(q.prim_index)].add_relationship_target(r.name, "");
    }
  }
}

// Repeats passes over the prototype list until a pass emits nothing, so a
// prototype first used inside another one is still emitted.
template <class Emit>
void EmitUsedPrototypes(Lowering* l, Emit&& emit) {
  const BrimUsdWriter& w = *l->writer;
  std::vector<uint8_t> emitted(w.prototypes.size(), 0);
  for (bool any = true; any && !l->failed;) {
    any = false;
    for (size_t i = 0; i < w.prototypes.size() && !l->failed; ++i) {
      // The used flags are set by BrimUsdWriter_add_prototype_arc, also while emit is running. Say
      // prototype 1 instances prototype 0 and only 1 is used at first: pass one skips 0 and emits
      // 1, which marks 0; pass two emits 0; pass three finds nothing and ends the loop.
      if (!l->prototype_used[i] || emitted[i]) continue;
      // Set before emit runs. Each prototype is emitted at most once, which bounds the number of
      // passes even when prototypes refer to each other.
      emitted[i] = 1;
      any = true;
      emit(i, w.prototypes[i]);
    }
  }
}

}  // namespace

// Fills two tables that the walk reads later: a disposition for each prim handle, and for each
// parent the members that go into its point instancer. A non-zero option overrides the preset.
// Mode 3 flattens, mode 2 asks for instancers, mode 0 decides by group size, and other values
// leave instances native.
void BrimUsdWriter_decide_instancing(Lowering* l) {
  const BrimUsdWriter& w = *l->writer;
  const uint32_t mode = w.options.instancing ? w.options.instancing : w.preset->instancing;
  const uint32_t threshold =
      w.options.point_instancer_threshold ? w.options.point_instancer_threshold : kDefaultInstancerThreshold;
  l->disposition.assign(w.prims.size(), kBrimUsdNative);
  l->instance_groups.clear();
  std::unordered_map<uint32_t, std::vector<uint32_t>> groups;
  std::vector<uint32_t> parents;  // in order of first member, for a stable walk
  // Handle 0 is the root prim, so the scan for instances starts at 1.
  for (uint32_t h = 1; h < w.prims.size(); ++h) {
    if (w.prims[h].kind != kBrimUsdPrimInstance) continue;
    auto& g = groups[w.prims[h].parent];
    if (g.empty()) parents.push_back(w.prims[h].parent);
    g.push_back(h);
  }
  for (const uint32_t parent : parents) {
    const std::vector<uint32_t>& members = groups[parent];
    if (mode == 3) {
      for (const uint32_t m : members) l->disposition[m] = kBrimUsdFlattened;
      continue;
    }
    // The group size counts hidden members too. With a threshold of 64, a group of 70 with 10
    // hidden qualifies in mode 0 and puts 60 into the instancer; a group of 63 stays native.
    const bool instancer = mode == 2 || (mode == 0 && w.preset->point_instancers && members.size() >= threshold);
    if (!instancer) continue;
    std::vector<uint32_t> taken;
    for (const uint32_t m : members) {
      if (!w.prims[m].visible) continue;  // hidden ones stay native instances
      l->disposition[m] = kBrimUsdInstancerMember;
      taken.push_back(m);
    }
    // A group whose members are all hidden is not recorded, so BrimUsdWriter_lower_children has no
    // empty instancer to write.
    if (!taken.empty()) l->instance_groups.emplace(parent, std::move(taken));
  }
}

// Must run before any prim is lowered: it sets the axis conversion and sizes the tables that the
// walk indexes by prim handle or by prototype ordinal.
void BrimUsdWriter_prepare_lowering(BrimUsdWriter* writer, Lowering* l, const std::string& root_path) {
  const BrimUsdWriter& w = *writer;
  const BrimUsdWriterOptions& o = w.options;
  l->writer = writer;
  BrimUsdWriter_setup_axis_conversion(writer, l);
  l->package_textures = w.format == 3 && o.package_textures != 0;
  l->restricted = w.preset->restricted != 0;
  l->transcode_textures = o.transcode_textures != 0;
  // Every layout value except 1 keeps the prototypes inside the main layer; 1 gives each used
  // prototype a layer file of its own.
  l->flat_layout = o.layout != 1;
  const uint32_t material_mode = o.material_networks ? o.material_networks : w.preset->material_mode;
  if (!l->restricted) {
    l->preview_and_materialx = material_mode == 2;
    l->materialx_always = material_mode == 3;
    // Tests the caller's option and not the resolved mode: an explicit 1 switches this off, while
    // a preset whose own mode is 1 can still have it on. A restricted preset skips the whole block
    // and leaves the three flags as they were.
    l->materialx_when_needed = o.material_networks != 1 && w.preset->materialx_when_needed;
  }
  l->single_threaded = o.single_threaded == 1;
  l->textures.package = l->package_textures;
  l->textures.png_jpeg_only = l->restricted;
  l->textures.transcode = l->transcode_textures;
  const char* extension = w.format == 1 ? ".usda" : ".usdc";
  l->spec_map.assign(w.prims.size(), {});
  l->prototype_used.assign(w.prototypes.size(), 0);
  l->flattening.assign(w.prototypes.size(), 0);
  // Gives each prototype a dense ordinal, the shared index of the used flags, flattening flags,
  // paths and file names. Paths and names are fixed up front because an instance can refer to a
  // prototype that has not been emitted yet; under root "/Car", prototype "Wheel" gets
  // "/Car/Prototypes/Wheel".
  for (uint32_t i = 0; i < w.prototypes.size(); ++i) {
    const std::string& name = w.prims[w.prototypes[i]].name;
    l->prototype_ordinals[w.prototypes[i]] = i;
    l->prototype_paths.push_back(root_path + "/Prototypes/" + name);
    l->prototype_files.push_back(name + extension);
  }
  BrimUsdWriter_decide_instancing(l);
}

// Consumes the writer: past the null check, both success and failure reach the free at the bottom,
// so the caller must not use the handle again. Returns 1 on success and 0 on failure, and fills
// stats only on success.
int32_t BrimUsdWriter_end(BrimUsdWriter* writer, BrimUsdWriteStats* stats) {
  if (!writer) {
    BrimUsdWriter_set_error("BrimUsdWriter_end: null writer");
    return 0;
  }
  const double start = brim::Clock_now_ms();
  BrimUsdWriter& w = *writer;
  const BrimUsdWriterOptions& o = w.options;
  Lowering l;
  // The root prim is a child of the pseudo-root: its path is "/" + name.
  BrimUsdWriter_prepare_lowering(writer, &l, "/" + w.prims[0].name);
  const char* extension = w.format == 1 ? ".usda" : ".usdc";
  const bool integer_compression = o.integer_compression != 0;

  const std::string absolute = BrimUsdWriter_absolute_path(w.path.c_str());
  const std::string directory = BrimUsdWriter_path_parent(absolute);
  const std::string stem = BrimUsdWriter_path_stem(absolute);

  // A deque, because main is held by reference and the relationship queue and spec map keep Layer
  // pointers. Adding asset layers at the end does not move the existing ones, as growing a vector
  // could.
  std::deque<Layer> layers;
  Layer& main = layers.emplace_back();
  main.file_path = absolute;
  main.directory = directory;
  main.package_name = stem + ".usdc";
  // The depth picks the relative asset path in BrimUsdWriter_add_prototype_arc: the main layer
  // refers to "./assets/...", a layer already in that directory to "./...".
  main.depth = 0;
  FillLayerCommon(l, w, &main);
  main.doc = kDoc;
  const BrimUsdWriterPrim& root = w.prims[0];
  main.default_prim = root.name;
  main.root_index = NewPrim(&main, 0, root.name, "Xform", 0, "assembly");
  if (w.time_codes_per_second > 0) {
    main.time_codes_per_second = w.time_codes_per_second;
    main.start_time_code = w.start_time_code;
    main.end_time_code = w.end_time_code;
  }

  // Created ahead of the walk, so the scope comes before the scene content in child order. It is
  // unlinked further down if nothing was put into it.
  if (!w.materials.empty()) {
    main.materials_index = NewPrim(&main, main.root_index, "Materials", "Scope", 0, nullptr);
    main.materials_path = main.prims[static_cast<size_t>(main.materials_index)].path;
  }
  int32_t prototypes_scope = -1;
  if (l.flat_layout && !w.prototypes.empty())
    prototypes_scope = NewPrim(&main, main.root_index, "Prototypes", "Scope", 2, nullptr);

  // Has to come before the prototypes are emitted: this walk sets the first used flags, without
  // which the first pass would find nothing to do.
  BrimUsdWriter_lower_children(&l, &main, main.root_index, 0);
  if (l.flat_layout && prototypes_scope >= 0) {
    EmitUsedPrototypes(&l, [&](size_t, uint32_t handle) {
      const int32_t prim_index = NewPrim(&main, prototypes_scope, w.prims[handle].name, "Xform", 0, "component");
      // While the depth is above zero, nested instances get no "component" kind of their own; the
      // prototype's top prim already carries it.
      ++l.prototype_depth;
      BrimUsdWriter_lower_children(&l, &main, prim_index, handle);
      --l.prototype_depth;
    });
    // The scope stays empty when no arc was added, for example when every instance was flattened
    // into a copy.
    if (main.prims[static_cast<size_t>(prototypes_scope)].children.empty())
      RemoveChild(&main, main.root_index, prototypes_scope);
  }
  // Checked only after the prototypes, because their content is lowered into this same layer and
  // can still fill the scope.
  if (main.materials_index >= 0 && main.prims[static_cast<size_t>(main.materials_index)].children.empty())
    RemoveChild(&main, main.root_index, main.materials_index);
  if (!l.flat_layout) {
    EmitUsedPrototypes(&l, [&](size_t, uint32_t handle) {
      const std::string& name = w.prims[handle].name;
      // A prototype used inside this one is not lowered from here. Its arc only sets the used
      // flag, and a later step of the loop gives it a layer of its own.
      Layer& a = layers.emplace_back();
      a.file_path = directory + "/assets/" + name + extension;
      a.directory = directory + "/assets";
      a.package_name = "assets/" + name + ".usdc";
      a.depth = 1;
      FillLayerCommon(l, w, &a);
      a.default_prim = name;
      a.root_index = NewPrim(&a, 0, name, "Xform", 0, "component");
      ++l.prototype_depth;
      BrimUsdWriter_lower_children(&l, &a, a.root_index, handle);
      --l.prototype_depth;
      // Moves the scope to the end of the root's children: {Materials, Body, Wheel} becomes {Body,
      // Wheel, Materials}.
      if (a.materials_index >= 0) {
        RemoveChild(&a, a.root_index, a.materials_index);
        a.prims[static_cast<size_t>(a.root_index)].children.push_back(a.materials_index);
      }
    });
  }
  int32_t result = 0;
  std::vector<LayerOutput> outputs;
  uint64_t bytes = 0;
  double build_ms = 0, encode_ms = 0, write_ms = 0;
  if (!l.failed) {
    ResolveRelationships(&l);
    const double built = brim::Clock_now_ms();
    build_ms = built - start;
    uint64_t prim_specs = 0;
    // One is taken off per layer for the pseudo-root that the Layer constructor adds.
    for (const Layer& layer : layers) prim_specs += layer.prims.size() - 1;
    bool ok = true;
    outputs.resize(layers.size());
    for (size_t i = 0; i < layers.size() && ok; ++i) {
      if (w.format == 1) {
        ok = BrimUsdWriter_serialize_usda(layers[i], l.single_threaded, &outputs[i].pieces);
        continue;
      }
      // Running out of memory becomes an ordinary failure here, so the writer is still freed
      // below. The partial crate is released before the message is built. The size reported is the
      // raw array data: a million 12-byte elements read as 11.4 MB.
      try {
        ok = BrimUsdWriter_encode_crate(layers[i], integer_compression, l.single_threaded, &outputs[i]);
      } catch (const std::bad_alloc&) {
        outputs[i].crate.reset();
        uint64_t array_bytes = 0;
        for (const ArraySource& a : layers[i].arrays) array_bytes += uint64_t(a.element_size) * a.count;
        BrimUsdWriter_set_error("BrimUsdWriter: out of memory (%.1f MB)", double(array_bytes) / 1048576.0);
        ok = false;
      }
    }
    const double encoded = brim::Clock_now_ms();
    encode_ms = encoded - built;
    if (ok && w.format == 3) {
      // One package: the layers first, then the textures in registry
      // order; a transcoded image goes in from memory, so the package never
      // depends on its cache file having been written.
      std::vector<BrimUsdPackageItem> items;
      for (size_t i = 0; i < layers.size(); ++i) items.push_back({layers[i].package_name, &outputs[i], nullptr, {}});
      if (l.textures.package) {
        BrimUsdWriter_transcode_textures(&l.textures, l.single_threaded);
        const TextureRegistry& t = l.textures;
        for (size_t i = 0; i < t.sources.size(); ++i) {
          // Stays null when the registry holds no transcoded bytes for this texture; the item then
          // has only its source to go by.
          const std::vector<uint8_t>* png = i < t.png_bytes.size() && !t.png_bytes[i].empty() ? &t.png_bytes[i] : nullptr;
          items.push_back({t.package_names[i], nullptr, png, t.sources[i]});
        }
      }
      ok = BrimUsdWriter_write_usdz(w.path.c_str(), items, l.single_threaded, &bytes) != 0;
    } else {
      // The directory is needed only if at least one prototype got a layer of its own, since the
      // main file lies beside it.
      if (ok && layers.size() >= 2 && !BrimUsdWriter_create_directory(directory + "/assets")) {
        BrimUsdWriter_set_error("BrimUsdWriter: cannot create %s/assets", directory.c_str());
        ok = false;
      }
      for (size_t i = 0; i < layers.size() && ok; ++i) {
        ok = BrimUsdWriter_write_output(layers[i].file_path.c_str(), outputs[i], l.single_threaded);
        if (ok) bytes += outputs[i].crate ? outputs[i].crate->size() : outputs[i].pieces.total;
      }
    }
    if (ok) {
      const double done = brim::Clock_now_ms();
      write_ms = done - encoded;
      if (stats) {
        stats->build_ms = build_ms;
        stats->encode_ms = encode_ms;
        stats->write_ms = write_ms;
        stats->total_ms = done - start;
        stats->bytes = bytes;
        stats->layers = static_cast<uint32_t>(layers.size());
        stats->prim_specs = static_cast<uint32_t>(prim_specs);
        stats->point_instancers = static_cast<uint32_t>(l.point_instancers);
        stats->native_instances = static_cast<uint32_t>(l.native_instances);
      }
      result = 1;
    }
  }
  outputs.clear();
  layers.clear();
  // w, o and root all refer into the writer, so this comes last, after the layers and their array
  // views are gone.
  BrimUsdWriter_free(writer);
  return result;
}

}  // namespace brim_usdw
