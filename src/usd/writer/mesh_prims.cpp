// Mesh prim records: topology, points and primvars as pool arrays over the
// writer's views (cached per layer, so every copy of a mesh shares them),
// the extent from a chunked pass over the points, material binding and one
// GeomSubset per material subset.
#include <cstring>

#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_materials.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

// Lowers one mesh prim of the writer into specs and arrays of a layer. BrimUsdWriter_lower_mesh
// drives the work: it adds the prim, hands normals, colours, opacities and UV sets to
// BrimUsdWriter_lower_primvar, and then writes subsets, extras and children. Arrays are cached
// under a key made of mesh index and slot number, so the slots below must never overlap. The
// extent is measured in source space chunk by chunk, and its box is converted once at the end.
// Prims are addressed by index, because lowering a material, subset or child can add prims to the
// layer while a mesh is still being written.
constexpr uint64_t kExtentChunk = 65536;
// Four chunks are reached at 196,609 points (3 * 65,536 + 1); smaller meshes are measured on the
// calling thread.
constexpr uint64_t kExtentParallelChunks = 4;
constexpr float kExtentStart = 1e30f;
// UV sets take two slots each from kSlotUv on, values and then indices. The sixtieth set uses 10 +
// 2 * 59 = 128 and 129, which stays below kSlotSubset. Raising this limit past 95 would run into
// the subset slots.
constexpr uint32_t kMaxUvSets = 60;
constexpr uint64_t kSlotCounts = 1;
constexpr uint64_t kSlotIndices = 2;
// Slot 4 is left free on purpose of the layout: BrimUsdWriter_lower_primvar stores a primvar's
// indices at its key plus one. Colour, opacity and UV slots are spaced by two for the same reason.
constexpr uint64_t kSlotNormals = 3;
constexpr uint64_t kSlotPoints = 5;
constexpr uint64_t kSlotColor = 6;
constexpr uint64_t kSlotOpacity = 8;
constexpr uint64_t kSlotUv = 10;
constexpr uint64_t kSlotSubset = 200;
constexpr int kMeshKeyShift = 34;  // slots stay below 2^34 for any u32 subset number

// Code 0 and unknown codes give the caller's fallback.
const char* InterpolationOf(uint32_t code, const char* fallback) {
  switch (code) {
    case 1: return "constant";
    case 2: return "uniform";
    case 3: return "vertex";
    case 4: return "faceVarying";
    default: return fallback;
  }
}

// The span is turned into a layer array inside the callback, so the key alone decides which array
// comes back. Two different views must not be given the same key within one layer.
int32_t IntArray(Layer* layer, uint64_t key, const IntView& v) {
  return layer->cached_array(key, [&] { return layer->add_int_span_array(v.data, v.count, v.owner); });
}

// The eight corners of a box through the axis conversion, min and max again.
void ConvertBox(const float* box, const AxisTransform& axis, float* out) {
  // The result starts inverted, so the first corner replaces both bounds. Because this happens
  // before the input is read, box and out must not be the same memory.
  for (int c = 0; c < 3; ++c) {
    out[c] = kExtentStart;
    out[3 + c] = -kExtentStart;
  }
  ArraySource corner;
  corner.components = 3;
  corner.transform_mode = 1;
  corner.transform = &axis;
  float p[3];
  for (int k = 0; k < 3; ++k) {
    // The source points at p itself with stride 0, so refilling p is enough to feed the next
    // corner to the same fetch.
    corner.pointers[k] = &p[k];
    corner.strides[k] = 0;
  }
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose min or max per axis. For i = 5 (binary 101) the corner is box[3],
    // box[1], box[5]: max x, min y, max z. Converting just the min and max corners would not do,
    // since an axis conversion may swap or negate axes.
    for (int c = 0; c < 3; ++c) p[c] = box[(i >> c & 1) ? 3 + c : c];
    float q[3];
    BrimUsdWriter_fetch_components(corner, 0, q);
    for (int c = 0; c < 3; ++c) {
      if (q[c] < out[c]) out[c] = q[c];
      if (q[c] > out[3 + c]) out[3 + c] = q[c];
    }
  }
}

// Context handed through the void pointer of BrimUsdWriter_parallel_range. It borrows both
// members, which live on the caller's stack until the pass has ended.
struct ExtentPass {
  const ComponentView* points;
  std::vector<float>* boxes;  // six floats per chunk
};

}  // namespace

// The mesh index sits above bit 34 and the slot below it, which leaves 30 bits for the index. Mesh
// 2 with slot 5 gives 2 * 2^34 + 5 = 34359738373.
uint64_t BrimUsdWriter_mesh_array_key(uint32_t mesh, uint64_t slot) {
  return (static_cast<uint64_t>(mesh) << kMeshKeyShift) + slot;
}

// Finds the source-space box in two steps, one box per chunk and then their union, and converts
// only that union. With no points the box stays at the origin, so the result is the converted
// origin and not an inverted box.
void BrimUsdWriter_points_extent(const ComponentView& points, const AxisTransform& axis, float* out, bool serial) {
  const uint64_t n = points.count;
  // Rounds up, so 65,537 points make two chunks and the second holds a single point.
  const uint64_t chunks = (n + kExtentChunk - 1) / kExtentChunk;
  float box[6] = {0, 0, 0, 0, 0, 0};
  if (n > 0) {
    std::vector<float> boxes(chunks * 6);
    ExtentPass pass{&points, &boxes};
    // The merge below reads the boxes right after this call, so it relies on the call returning
    // once every chunk is done.
    BrimUsdWriter_parallel_range(chunks, 1, serial || chunks < kExtentParallelChunks, &pass,
                                 [](void* c, uint64_t lo, uint64_t hi) {
                                   const ExtentPass& k = *static_cast<const ExtentPass*>(c);
                                   const ComponentView& v = *k.points;
                                   // One call may cover several chunks, so bounds are reset per
                                   // chunk. Each chunk writes its own six floats, and no lock is
                                   // needed.
                                   for (uint64_t chunk = lo; chunk < hi; ++chunk) {
                                     float* b = k.boxes->data() + chunk * 6;
                                     for (int d = 0; d < 3; ++d) {
                                       b[d] = kExtentStart;
                                       b[3 + d] = -kExtentStart;
                                     }
                                     const uint64_t first = chunk * kExtentChunk;
                                     const uint64_t end = first + kExtentChunk < v.count ? first + kExtentChunk : v.count;
                                     for (int d = 0; d < 3; ++d) {
                                       const auto* base = static_cast<const uint8_t*>(v.pointers[d]);
                                       const uint64_t stride = v.strides[d];
                                       float lo_v = b[d], hi_v = b[3 + d];
                                       for (uint64_t i = first; i < end; ++i) {
                                         float x;
                                         // Strides count bytes and may leave a float unaligned, so
                                         // the value is copied out instead of read through a float
                                         // pointer.
                                         std::memcpy(&x, base + i * stride, 4);
                                         // Both comparisons are false for a NaN, so a NaN
                                         // coordinate leaves the bounds as they were.
                                         lo_v = x < lo_v ? x : lo_v;
                                         hi_v = x > hi_v ? x : hi_v;
                                       }
                                       b[d] = lo_v;
                                       b[3 + d] = hi_v;
                                     }
                                   }
                                 });
    for (int d = 0; d < 3; ++d) {
      box[d] = kExtentStart;
      box[3 + d] = -kExtentStart;
    }
    for (uint64_t c = 0; c < chunks; ++c) {
      for (int d = 0; d < 3; ++d) {
        if (boxes[c * 6 + d] < box[d]) box[d] = boxes[c * 6 + d];
        if (boxes[c * 6 + 3 + d] > box[3 + d]) box[3 + d] = boxes[c * 6 + 3 + d];
      }
    }
  }
  ConvertBox(box, axis, out);
}

void BrimUsdWriter_lower_primvar(Lowering* l, Layer* layer, int32_t prim_index, const PrimvarRecord& source,
                                 const char* property, const char* type_name, uint8_t element_type,
                                 uint8_t transform_mode, const char* default_interpolation, uint64_t key) {
  // The values go under key and the indices under key + 1, so a caller must reserve two slots in a
  // row.
  const int32_t values = layer->cached_array(key, [&] {
    return layer->add_component_array(source.values, element_type, transform_mode, &l->axis);
  });
  Property& p = layer->prims[static_cast<size_t>(prim_index)].add_array_property(property, type_name, values, false);
  p.interpolation = InterpolationOf(source.interpolation, default_interpolation);
  // Without indices the values are used directly and no ":indices" property is written.
  if (source.indices.count == 0) return;
  const int32_t indices = IntArray(layer, key + 1, source.indices);
  layer->prims[static_cast<size_t>(prim_index)].add_array_property(std::string(property) + ":indices", "int[]", indices,
                                                             false);
}

// Material numbers start at 1. Zero, a number past the end, a material that yields no prim and one
// with an empty path all leave the prim unbound.
void BrimUsdWriter_bind_material(Lowering* l, Layer* layer, int32_t prim_index, uint32_t material) {
  if (material == 0 || material > l->writer->materials.size()) return;
  const int32_t prim = BrimUsdWriter_lower_material(l, layer, material);
  if (prim < 0) return;
  const std::string path = layer->prims[static_cast<size_t>(prim)].path;
  if (path.empty()) return;
  // The prim is looked up only after the material was lowered, since that step can add prims and
  // move the ones already stored. The path is held as a copy for the same reason.
  PrimSpec& s = layer->prims[static_cast<size_t>(prim_index)];
  bool listed = false;
  // The schema is listed once even when the prim already carries it.
  for (const std::string& a : s.api_schemas) listed = listed || a == "MaterialBindingAPI";
  if (!listed) s.api_schemas.emplace_back("MaterialBindingAPI");
  s.add_relationship_target("material:binding", path);
}

int32_t BrimUsdWriter_lower_mesh(Lowering* l, Layer* layer, int32_t parent_index, uint32_t handle) {
  const BrimUsdWriter* w = l->writer;
  const BrimUsdWriterPrim& prim = w->prims[handle];
  const auto mesh_index = static_cast<uint32_t>(prim.payload);
  const BrimUsdWriterMeshRecord& m = *w->meshes[mesh_index];
  auto key = [&](uint64_t slot) { return BrimUsdWriter_mesh_array_key(mesh_index, slot); };
  const int32_t prim_index = layer->add_prim_spec(parent_index, prim.name, "Mesh", 0);
  // Looks the prim up afresh on each use, so no reference is kept across calls that add prims.
  auto s = [&]() -> PrimSpec& { return layer->prims[static_cast<size_t>(prim_index)]; };
  if (prim.has_transform) {
    double t[16];
    BrimUsdWriter_convert_matrix(l, prim.transform, 0, t);
    s().set_transform(t);
  }
  bool double_sided = m.double_sided != 0;
  // A negative value means the mesh does not say, and the bound material decides; with no valid
  // material the mesh is single sided.
  if (m.double_sided < 0)
    double_sided = m.material >= 1 && m.material <= w->materials.size() && w->materials[m.material - 1]->desc.double_sided;
  s().add_bool_property("doubleSided", double_sided, true);
  float extent[6];
  if (m.has_extent) {
    // A supplied extent is in source space like the points, so it passes through the same
    // conversion.
    ConvertBox(m.extent, l->axis, extent);
  } else {
    BrimUsdWriter_points_extent(m.points, l->axis, extent, w->options.single_threaded == 1);
  }
  s().add_array_property("extent", "float3[]", layer->add_float_array(std::vector<float>(extent, extent + 6), 3, 24),
                         false);
  s().add_array_property("faceVertexCounts", "int[]", IntArray(layer, key(kSlotCounts), m.face_vertex_counts), false);
  s().add_array_property("faceVertexIndices", "int[]", IntArray(layer, key(kSlotIndices), m.face_vertex_indices),
                         false);
  if (m.normals.values.count && m.normals.values.pointers[0]) {
    // Indexed normals are written as a primvar, because the plain normals attribute has no
    // companion for indices.
    const char* name = m.normals.indices.count ? "primvars:normals" : "normals";
    BrimUsdWriter_lower_primvar(l, layer, prim_index, m.normals, name, "normal3f[]", 24, 2, "vertex", key(kSlotNormals));
  }
  if (m.left_handed) s().add_token_property("orientation", "leftHanded", true);
  const int32_t points = layer->cached_array(key(kSlotPoints), [&] {
    // Points use transform mode 1, as ConvertBox does; the two must agree or the extent would not
    // enclose the written points.
    return layer->add_component_array(m.points, 24, 1, &l->axis);
  });
  s().add_array_property("points", "point3f[]", points, false);
  if (m.display_color.values.count && m.display_color.values.pointers[0])
    BrimUsdWriter_lower_primvar(l, layer, prim_index, m.display_color, "primvars:displayColor", "color3f[]", 24, 0, "vertex",
                                key(kSlotColor));
  if (m.display_opacity.values.count && m.display_opacity.values.pointers[0])
    BrimUsdWriter_lower_primvar(l, layer, prim_index, m.display_opacity, "primvars:displayOpacity", "float[]", 8, 0,
                                "vertex", key(kSlotOpacity));
  for (uint32_t i = 0; i < m.uv_sets.size() && i < kMaxUvSets; ++i) {
    const std::string name = "primvars:" + m.uv_sets[i].name;
    BrimUsdWriter_lower_primvar(l, layer, prim_index, m.uv_sets[i], name.c_str(), "texCoord2f[]", 20, 0, "vertex",
                                key(kSlotUv + 2 * i));
  }
  s().add_token_property("subdivisionScheme", m.subdivision_scheme, true);
  if (!m.subsets.empty()) {
    const uint64_t faces = m.face_vertex_counts.count;
    // The family is a partition when every face is named exactly once. With four faces, subsets
    // {0, 1} and {2, 3} count 4 and qualify; {0, 1} and {2} count 3 and do not. Marks catch
    // repeats, which a bare count would miss.
    std::vector<uint8_t> marked(faces, 0);
    uint64_t count = 0;
    bool overlapping = false;
    for (const SubsetRecord& sub : m.subsets) {
      for (uint64_t i = 0; i < sub.faces.count && !overlapping; ++i) {
        const int32_t f = sub.faces.data[i];
        if (f < 0 || static_cast<uint64_t>(f) >= faces || marked[static_cast<size_t>(f)]) {
          overlapping = true;
        } else {
          marked[static_cast<size_t>(f)] = 1;
          ++count;
        }
      }
      if (overlapping) break;
    }
    s().add_token_property("subsetFamily:materialBind:familyType",
                           !overlapping && count == faces ? "partition" : "nonOverlapping", true);
  }
  BrimUsdWriter_set_visibility(&s(), prim);
  if (m.material != 0) BrimUsdWriter_bind_material(l, layer, prim_index, m.material);
  std::unordered_set<std::string> subset_names;
  for (uint64_t c = 0; c < m.subsets.size(); ++c) {
    const SubsetRecord& sub = m.subsets[c];
    std::string name = sub.name;
    // Repeated names get a number: "a", "a" become "a", "a_1". Each candidate is tested again, so
    // a subset already named "a_1" is stepped over.
    for (uint64_t n = 1; subset_names.count(name); ++n) name = sub.name + "_" + std::to_string(n);
    subset_names.insert(name);
    const int32_t g = layer->add_prim_spec(prim_index, name, "GeomSubset", 0);
    PrimSpec& gs = layer->prims[static_cast<size_t>(g)];
    gs.add_token_property("elementType", "face", true);
    gs.add_token_property("familyName", "materialBind", true);
    gs.add_array_property("indices", "int[]", IntArray(layer, key(kSlotSubset + c), sub.faces), false);
    // gs must not be used after this call, which can add material prims to the layer; the binding
    // therefore takes the index g.
    if (sub.material != 0) BrimUsdWriter_bind_material(l, layer, g, sub.material);
  }
  BrimUsdWriter_lower_extras(l, layer, prim_index, handle);
  if (l->failed) return prim_index;
  // Children come last and stop at the first failure. The index of the mesh prim is returned in
  // either case, so callers learn of a failure from l->failed.
  for (const uint32_t child : prim.children) {
    if (l->failed) break;
    BrimUsdWriter_lower_prim(l, layer, prim_index, child);
  }
  return prim_index;
}

}  // namespace brim_usdw
