// The lowering walk: writer prims become prim records of a layer, dispatched
// by kind; Instance prims become instanceable references to their prototype
// or copies of its content; generic prims and meshes get their tail of
// schemas, attributes, transform samples and queued relationships.
#include <cmath>
#include <cstring>

#include "runtime/math/math.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

// A unit ratio this close to 1 counts as no scaling, so rounding in the division does not force a
// conversion.
constexpr double kIdentityScaleTolerance = 1e-12;
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void SetIdentity(double* m) { std::memcpy(m, kIdentity, sizeof kIdentity); }

// A null transform still writes an identity matrix, because BrimUsdWriter_convert_matrix replaces
// null with identity.
void WriteTransform(Lowering* l, Layer* layer, int32_t prim_index, const float* transform) {
  double m[16];
  BrimUsdWriter_convert_matrix(l, transform, 0, m);
  layer->prims[static_cast<size_t>(prim_index)].set_transform(m);
}

// Only the hidden state is ever written; a visible prim gets no visibility property at all.
void Invisible(PrimSpec* record) { record->add_token_property("visibility", "invisible", false); }

// Looks at the layer's records and at the writer's child names. The first covers prims the
// lowering added itself, such as the Materials scope; the second covers writer children that got
// no record, for example lights under a restricted preset.
bool NameTaken(const Layer& layer, int32_t prim_index, const BrimUsdWriterPrim& prim, const std::string& name) {
  for (const int32_t c : layer.prims[static_cast<size_t>(prim_index)].children)
    if (layer.prims[static_cast<size_t>(c)].name == name) return true;
  return prim.child_names.count(name) != 0;
}

// A caller attribute must not take the name of a property the lowering
// writes itself: two properties of one name make an invalid layer.
bool Duplicates(const PrimSpec& record, const BrimUsdWriterPrim& prim, const std::string& name) {
  for (const Property& p : record.properties)
    if (p.name == name) return true;
  for (const Relationship& r : record.relationships)
    if (r.name == name) return true;
  // The sampled transform is written after the attributes, so its two property names are not in
  // the record yet and have to be reserved here.
  if (!prim.transform_samples.empty() && (name == "xformOp:transform" || name == "xformOpOrder")) return true;
  return false;
}

}  // namespace

// Derives the rotation and unit scale from source to target, then the matrices that
// BrimUsdWriter_convert_matrix uses. Options win over the preset, and for the up axis 2 means Z
// while any other value means Y.
void BrimUsdWriter_setup_axis_conversion(const BrimUsdWriter* w, Lowering* l) {
  const BrimUsdWriterOptions& o = w->options;
  const uint32_t target = o.up_axis ? o.up_axis : w->preset->up_axis ? w->preset->up_axis : 1;
  const bool target_z = target == 2;
  const bool source_z = o.source_up_axis == 2;
  const double mt = o.meters_per_unit > 0 ? o.meters_per_unit : w->preset->meters_per_unit;
  const double ms = o.source_meters_per_unit > 0 ? o.source_meters_per_unit : 1.0;
  // Multiplies source lengths to give target lengths: a source in centimetres (0.01) written in
  // metres (1.0) gives 0.01, so 100 becomes 1.
  const double k = ms / mt;
  float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (!source_z && target_z) {
    // Maps (x, y, z) to (x, -z, y), so the old up vector (0, 1, 0) becomes (0, 0, 1). The other
    // table is its inverse.
    const float yz[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    std::memcpy(r, yz, sizeof r);
  } else if (source_z && !target_z) {
    const float zy[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::memcpy(r, zy, sizeof r);
  }
  std::memcpy(l->axis.m, r, sizeof r);
  l->axis.scale = static_cast<float>(k);
  // Lets matrices and arrays skip conversion completely, so their values are written exactly as
  // given.
  l->axis.identity = std::fabs(k - 1.0) < kIdentityScaleTolerance && source_z == target_z;
  SetIdentity(l->prim_matrix);
  SetIdentity(l->inverse_matrix);
  SetIdentity(l->light_matrix);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Indices are swapped because these matrices act on row vectors, with the translation in the
      // last row, while the axis matrix is applied to columns. The inverse divides by k where this
      // one multiplies.
      l->prim_matrix[i * 4 + j] = k * r[j * 3 + i];
      l->inverse_matrix[i * 4 + j] = r[i * 3 + j] / k;
    }
    // Undoes the unit scale but not the rotation, so a light converted with it keeps its local
    // axes while its placement in the scene is turned.
    l->light_matrix[i * 4 + i] = 1.0 / k;
  }
  l->up_axis = target_z ? "Z" : "Y";
  l->meters_per_unit = mt;
}

void BrimUsdWriter_convert_matrix(const Lowering* l, const float* transform, int which, double* out) {
  double m[16];
  if (transform) {
    for (int i = 0; i < 16; ++i) m[i] = transform[i];
  } else {
    SetIdentity(m);
  }
  // A plain copy gives the same result here and avoids rounding from two multiplications.
  if (l->axis.identity) {
    std::memcpy(out, m, sizeof m);
    return;
  }
  // Wraps the transform between the inverse conversion and the conversion. Both scale factors
  // cancel in the rotation part, and only the translation changes length: with k = 0.01, a move by
  // 100 becomes a move by 1.
  brim::Mat4d_multiply(m, which == 1 ? l->light_matrix : l->inverse_matrix, m);
  brim::Mat4d_multiply(out, m, l->prim_matrix);
}

// A handle can have a record in several layers, so its entries are searched for the given layer.
// Returns -1 if the prim was not lowered into it or the handle is out of range.
int32_t BrimUsdWriter_spec_of(const Lowering* l, const Layer* layer, uint32_t handle) {
  if (handle >= l->spec_map.size()) return -1;
  for (const SpecRef& r : l->spec_map[handle])
    if (r.layer == layer) return r.prim_index;
  return -1;
}

// Lowers the children in order, then writes one point instancer for the members that
// BrimUsdWriter_decide_instancing grouped under this parent. It also serves prototypes, whose
// content goes below whichever prim index is passed in.
void BrimUsdWriter_lower_children(Lowering* l, Layer* layer, int32_t prim_index, uint32_t handle) {
  const BrimUsdWriter* w = l->writer;
  for (const uint32_t child : w->prims[handle].children) {
    if (l->failed) return;
    BrimUsdWriter_lower_prim(l, layer, prim_index, child);
  }
  const auto group = l->instance_groups.find(handle);
  if (group == l->instance_groups.end() || l->failed) return;
  // These two lists run parallel to the group's members, so the positions in leftovers index all
  // three.
  std::vector<uint32_t> prototypes;
  std::vector<const float*> transforms;
  for (const uint32_t m : group->second) {
    const BrimUsdWriterPrim& p = w->prims[m];
    prototypes.push_back(p.prototype);
    transforms.push_back(p.has_transform ? p.transform : nullptr);
  }
  std::string name = "Instancer";
  // Tries "Instancer", then "Instancer_1", "Instancer_2" and so on until a name is free.
  for (uint64_t n = 1; NameTaken(*layer, prim_index, w->prims[handle], name); ++n) name = "Instancer_" + std::to_string(n);
  std::vector<uint32_t> leftovers;
  BrimUsdWriter_lower_point_instancer(l, layer, prim_index, name, prototypes, transforms, &leftovers);
  // Members the instancer hands back are written as ordinary native instances, so none of them is
  // dropped.
  for (const uint32_t i : leftovers) {
    const BrimUsdWriterPrim& p = w->prims[group->second[i]];
    BrimUsdWriter_lower_native_instance(l, layer, prim_index, p.name, p.prototype, transforms[i], p.visible != 0);
  }
}

// Returns the index of the new record, or -1 if none is reported. Instances give -1 even when a
// record was written, so -1 is not a sign of failure; that is what the failed flag is for.
int32_t BrimUsdWriter_lower_prim(Lowering* l, Layer* layer, int32_t parent_index, uint32_t handle) {
  const BrimUsdWriterPrim& p = l->writer->prims[handle];
  const float* transform = p.has_transform ? p.transform : nullptr;
  switch (p.kind) {
    case kBrimUsdPrimMesh: return BrimUsdWriter_lower_mesh(l, layer, parent_index, handle);
    case kBrimUsdPrimLight:
      // A restricted preset leaves lights and curves out without raising an error.
      return l->writer->preset->restricted ? -1 : BrimUsdWriter_lower_light(l, layer, parent_index, handle);
    case kBrimUsdPrimCurves:
      return l->writer->preset->restricted ? -1 : BrimUsdWriter_lower_curves(l, layer, parent_index, handle);
    case kBrimUsdPrimInstance: {
      const uint8_t d = handle < l->disposition.size() ? l->disposition[handle] : kBrimUsdNative;
      // Nothing is written here, because BrimUsdWriter_lower_children gathers these members into
      // the parent's instancer after its loop.
      if (d == kBrimUsdInstancerMember) return -1;
      if (d == kBrimUsdFlattened) {
        BrimUsdWriter_lower_flattened_instance(l, layer, parent_index, p.name, p.prototype, transform, p.visible != 0);
      } else {
        BrimUsdWriter_lower_native_instance(l, layer, parent_index, p.name, p.prototype, transform, p.visible != 0);
      }
      return -1;
    }
    case kBrimUsdPrimGeneric: {
      const int32_t prim_index = layer->add_prim_spec(parent_index, p.name, nullptr, 0);
      layer->prims[static_cast<size_t>(prim_index)].type_name = p.type_name;
      if (transform) WriteTransform(l, layer, prim_index, transform);
      BrimUsdWriter_set_visibility(&layer->prims[static_cast<size_t>(prim_index)], p);
      // Comes after the transform and visibility, so that the duplicate check sees the properties
      // they added.
      BrimUsdWriter_lower_extras(l, layer, prim_index, handle);
      BrimUsdWriter_lower_children(l, layer, prim_index, handle);
      return prim_index;
    }
    default: return -1;
  }
}

// Writes a single prim with an arc to the prototype and does not walk its content. The arc marks
// the prototype as used, which gets it emitted later.
void BrimUsdWriter_lower_native_instance(Lowering* l, Layer* layer, int32_t parent_index, const std::string& name,
                                         uint32_t prototype, const float* transform, bool visible) {
  const int32_t prim_index = layer->add_prim_spec(parent_index, name, "Xform", 0);
  PrimSpec& s = layer->prims[static_cast<size_t>(prim_index)];
  s.instanceable = 1;
  if (l->prototype_depth == 0) s.kind = "component";
  BrimUsdWriter_add_prototype_arc(l, layer, prim_index, prototype, true);
  WriteTransform(l, layer, prim_index, transform);
  if (!visible) Invisible(&layer->prims[static_cast<size_t>(prim_index)]);
  ++l->native_instances;
}

// Copies the prototype's content below a new prim and adds no arc, so flattening alone never
// causes the prototype to be emitted. An unregistered prototype handle writes nothing.
void BrimUsdWriter_lower_flattened_instance(Lowering* l, Layer* layer, int32_t parent_index, const std::string& name,
                                            uint32_t prototype, const float* transform, bool visible) {
  const auto ordinal = l->prototype_ordinals.find(prototype);
  if (ordinal == l->prototype_ordinals.end()) return;
  // A prototype met again inside its own copy would be copied without end.
  if (l->flattening[ordinal->second]) {
    BrimUsdWriter_set_error("BrimUsdWriter_end: prototype %s instances itself", l->writer->prims[prototype].name.c_str());
    l->failed = true;
    return;
  }
  const int32_t prim_index = layer->add_prim_spec(parent_index, name, "Xform", 0);
  if (l->prototype_depth == 0) layer->prims[static_cast<size_t>(prim_index)].kind = "component";
  WriteTransform(l, layer, prim_index, transform);
  // A hidden Instance stays hidden whichever way it is written.
  if (!visible) Invisible(&layer->prims[static_cast<size_t>(prim_index)]);
  // Set only while this prototype is being copied. Four wheels side by side are therefore fine,
  // and only a copy nested inside itself is refused. The walk returns normally on failure too, so
  // the depth and this flag are always restored.
  l->flattening[ordinal->second] = 1;
  ++l->prototype_depth;
  BrimUsdWriter_lower_children(l, layer, prim_index, prototype);
  --l->prototype_depth;
  l->flattening[ordinal->second] = 0;
}

void BrimUsdWriter_add_prototype_arc(Lowering* l, Layer* layer, int32_t prim_index, uint32_t prototype,
                                     bool payload_allowed) {
  const auto it = l->prototype_ordinals.find(prototype);
  if (it == l->prototype_ordinals.end()) return;
  const uint32_t ordinal = it->second;
  // This flag is what EmitUsedPrototypes acts on; without it the arc would point at a prototype
  // that is never written.
  l->prototype_used[ordinal] = 1;
  PrimSpec& s = layer->prims[static_cast<size_t>(prim_index)];
  Reference r;
  // In the flat layout the prototype lives in this same layer, so a prim path is enough and
  // payloads are not considered.
  if (l->flat_layout) {
    r.prim_path = l->prototype_paths[ordinal];
    s.references.push_back(std::move(r));
    return;
  }
  // No prim path is given, so the reference resolves to the default prim of the asset layer. From
  // the main layer the path is "./assets/Wheel.usdc", from another asset layer "./Wheel.usdc".
  r.asset_path = (layer->depth >= 1 ? "./" : "./assets/") + l->prototype_files[ordinal];
  if (payload_allowed && l->writer->options.payloads) {
    s.payloads.push_back(std::move(r));
  } else {
    s.references.push_back(std::move(r));
  }
}

void BrimUsdWriter_set_visibility(PrimSpec* record, const BrimUsdWriterPrim& prim) {
  if (!prim.visible) Invisible(record);
}

// Adds what meshes and generic prims share. The record is registered first, so that relationships
// can find this prim by handle once the walk is over.
void BrimUsdWriter_lower_extras(Lowering* l, Layer* layer, int32_t prim_index, uint32_t handle) {
  const BrimUsdWriterPrim& p = l->writer->prims[handle];
  std::vector<SpecRef>& refs = l->spec_map[handle];
  bool replaced = false;
  // Keeps one entry per layer. If flattening lowers the same prim into a layer several times, the
  // entry names the copy lowered last.
  for (SpecRef& r : refs) {
    if (r.layer == layer) {
      r.prim_index = prim_index;
      replaced = true;
    }
  }
  if (!replaced) refs.push_back({layer, prim_index});
  PrimSpec* s = &layer->prims[static_cast<size_t>(prim_index)];
  for (const std::string& schema : p.api_schemas) s->api_schemas.push_back(schema);
  for (const auto& a : p.attributes) {
    // A clash fails the whole write instead of skipping the attribute; the walk stops as soon as
    // its callers see the flag.
    if (Duplicates(*s, p, a->name)) {
      BrimUsdWriter_set_error("BrimUsdWriter: attribute %s duplicates a property of %s", a->name.c_str(),
                              s->path.c_str());
      l->failed = true;
      return;
    }
    Value value;
    // Without a default the value stays unset, and the property then carries only its time
    // samples.
    if (a->has_default) value = BrimUsdWriter_lower_attribute_value(layer, *a, a->default_value);
    std::vector<TimeSample> samples;
    samples.reserve(a->samples.size());
    for (const AttributeSample& sample : a->samples)
      samples.push_back({sample.time, BrimUsdWriter_lower_attribute_value(layer, *a, sample.value)});
    Property& prop = s->add_declaration(a->name, BrimUsdWriter_attribute_type_name(a->value_type));
    prop.uniform = a->uniform;
    prop.custom = 0;
    prop.interpolation = a->interpolation;
    prop.element_size = a->element_size > 0 ? static_cast<int32_t>(a->element_size) : 0;
    prop.value = std::move(value);
    prop.time_samples = std::move(samples);
  }
  if (!p.transform_samples.empty()) {
    Property* xform = nullptr;
    for (Property& prop : s->properties)
      if (prop.name == "xformOp:transform") xform = &prop;
    // Samples need a transform property to sit on. If the prim has no static transform, an
    // identity is written first, which also adds the op order; the pointer is looked up only after
    // both properties exist.
    if (!xform) {
      s->set_transform(kIdentity);
      for (Property& prop : s->properties)
        if (prop.name == "xformOp:transform") xform = &prop;
    }
    for (const BrimUsdWriterTransformSample& sample : p.transform_samples) {
      TimeSample& t = xform->time_samples.emplace_back();
      t.time = sample.time;
      t.value.kind = ValueKind::Tuple;
      t.value.tuple_type = 15;
      t.value.tuple_count = 16;
      // Uses the same conversion as the static transform, so both are in the same space. Samples
      // keep the order in which they were stored.
      BrimUsdWriter_convert_matrix(l, sample.matrix, 0, t.value.numbers);
    }
  }
  // Only queued, because a target may not have been lowered yet; ResolveRelationships turns the
  // handles into paths.
  if (!p.relationships.empty()) l->relationship_queue.push_back({layer, prim_index, handle});
}

}  // namespace brim_usdw
