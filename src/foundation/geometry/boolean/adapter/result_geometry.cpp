// A kernel result mesh written into the result Geometry: one point per
// topological vertex, triangles in a canonical order with per-corner
// channels, the carried attributes, the per-face operand data, and the
// optional edge diagnostic.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
using brim_boolean::SolidMesh;

// Turns a kernel mesh, whose vertices carry property columns, into a Geometry with shared points
// and separate corner values. Merge pairs and collapse joins first group vertices into points;
// through the resulting point_of table each surviving triangle becomes a SolidFaceRecord, and
// sorting the records fixes the face order. Attributes are sized from those counts, then the final
// loop walks the records and appends corners, channels, operand data and face attributes in step.
// The stages depend on each other in that order.
constexpr uint64_t kMostTriangles = 1431655765;
constexpr double kLargestFloat = 3.4028234663852886e38;
constexpr uint64_t kParallelRecordSort = 99999;
// Stands for both no source face and a vertex not yet given a point. Vertex counts above
// 0xFFFFFFFF are refused, so the highest possible point index is 0xFFFFFFFE and cannot collide
// with it.
constexpr uint32_t kNoFace = 0xFFFFFFFFu;
constexpr int32_t kFaceFromSolid = 4;
constexpr int32_t kFaceReversed = 16;

bool before(const SolidFaceRecord& a, const SolidFaceRecord& b) {
  if (a.va != b.va) return a.va < b.va;
  if (a.vb != b.vb) return a.vb < b.vb;
  if (a.vc != b.vc) return a.vc < b.vc;
  if (a.operand != b.operand) return a.operand < b.operand;
  return a.source_face < b.source_face;
}

// The 16-bit digit of a record in pass order: source face, operand, vc,
// vb, va, low half first.
uint32_t digit(const SolidFaceRecord& r, int pass) {
  // Least significant key first, as this kind of radix sort needs: pass 0 takes the low half of
  // source_face and pass 9 the high half of va, which therefore weighs most. Pass 3 takes keys[1],
  // operand, and its high half.
  const uint32_t keys[5] = {r.source_face, r.operand, r.vc, r.vb, r.va};
  const uint32_t k = keys[pass / 2];
  return pass % 2 ? k >> 16 : k & 0xFFFFu;
}

float finite_or_zero(double v, bool& bad) {
  const float f = static_cast<float>(v);
  if (!std::isfinite(f)) bad = true;
  return f;
}

// One non-finite component zeroes the whole vector, so no half-valid normal, uv or colour is
// stored. The caller must pass a v below the vertex count and an offset with three columns left in
// the row.
Vec3 column3(const SolidMesh& m, uint64_t v, int32_t offset) {
  const double* p = m.vertex_data.data() + v * m.stride + static_cast<uint64_t>(offset);
  bool bad = false;
  Vec3 out{finite_or_zero(p[0], bad), finite_or_zero(p[1], bad), finite_or_zero(p[2], bad)};
  if (bad) out = Vec3{0, 0, 0};
  return out;
}
}  // namespace

// Both branches give the same order when records arrive in ascending triangle order, as
// SolidBool_build_face_records emits them: the radix passes keep ties in arrival order, and the
// parallel comparison breaks them by triangle.
void SolidBool_sort_face_records(std::vector<SolidFaceRecord>& records) {
  const uint64_t n = records.size();
  if (n < 2) return;
  if (n > kParallelRecordSort) {
    brim_parallel::sort(records.data(), records.data() + n, [](const SolidFaceRecord& a, const SolidFaceRecord& b) {
      if (before(a, b)) return true;
      if (before(b, a)) return false;
      return a.triangle < b.triangle;
    });
    return;
  }
  std::vector<SolidFaceRecord> other(n);
  std::vector<uint64_t> counts(65536);
  SolidFaceRecord* src = records.data();
  SolidFaceRecord* dst = other.data();
  for (int pass = 0; pass < 10; ++pass) {
    const uint32_t d0 = digit(src[0], pass);
    bool constant = true;
    // A digit shared by all records cannot change the order, so the pass is skipped. With fewer
    // than 65536 operands the high half of operand is 0 throughout and costs only this scan.
    for (uint64_t i = 1; i < n && constant; ++i) constant = digit(src[i], pass) == d0;
    if (constant) continue;
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t i = 0; i < n; ++i) ++counts[digit(src[i], pass)];
    uint64_t sum = 0;
    // Turns counts into starting slots: counts of 3, 0, 2 become 0, 3, 3.
    for (uint64_t& c : counts) {
      const uint64_t k = c;
      c = sum;
      sum += k;
    }
    // Scanning forward keeps equal digits in their previous order; without that stability a later
    // pass would undo the earlier ones.
    for (uint64_t i = 0; i < n; ++i) dst[counts[digit(src[i], pass)]++] = src[i];
    std::swap(src, dst);
  }
  // An odd number of passes that were not skipped leaves the sorted data in the scratch buffer.
  if (src != records.data()) std::copy(src, src + n, records.data());
}

// Emits one record per kept triangle, then sorts them. Returns false when the collapse does not
// fit the mesh, a run matches no operand or a vertex lies outside point_of; out may then hold
// unsorted records.
bool SolidBool_build_face_records(const SolidMesh& mesh, const std::vector<uint32_t>& point_of,
                                  const std::vector<SolidOperandEntry>& operands, const FloatCollapse* collapse,
                                  std::vector<SolidFaceRecord>& out) {
  const uint64_t tris = mesh.triangles.size() / 3;
  out.clear();
  if (collapse && (collapse->removed.size() != tris || collapse->removed_count > tris)) return false;
  out.reserve(tris - (collapse ? collapse->removed_count : 0));
  uint64_t run = 0;
  // Run offsets count corners, so triangle j starts at 3 * j. With offsets 0, 6, 12, triangles 0
  // and 1 are in run 0 and triangle 2, at corner 6, moves on to run 1. The run only advances,
  // which needs ascending offsets.
  for (uint64_t j = 0; j < tris; ++j) {
    while (run + 1 < mesh.run_offsets.size() && 3 * j >= mesh.run_offsets[run + 1]) ++run;
    if (collapse && collapse->removed[j]) continue;
    SolidFaceRecord r;
    r.triangle = static_cast<uint32_t>(j);
    if (!mesh.run_source_ids.empty()) {
      if (run >= mesh.run_source_ids.size()) return false;
      bool found = false;
      for (uint64_t o = 0; o < operands.size() && !found; ++o)
        if (static_cast<uint32_t>(operands[o].operand.mesh_id) == mesh.run_source_ids[run]) {
          r.operand = static_cast<uint32_t>(o);
          found = true;
        }
      if (!found) return false;
    }
    // Ids at or past the operand's face count name none of its faces and leave source_face as it
    // was initialised.
    if (!mesh.face_ids.empty() && mesh.face_ids[j] < operands[r.operand].operand.face_count)
      r.source_face = static_cast<uint32_t>(mesh.face_ids[j]);
    if (run < mesh.run_flags.size()) r.reversed = mesh.run_flags[run] & 1;
    uint32_t t[3];
    for (int k = 0; k < 3; ++k) {
      const uint64_t v = mesh.triangles[3 * j + static_cast<uint64_t>(k)];
      if (v >= point_of.size()) return false;
      t[k] = point_of[v];
    }
    // Brings the smallest point to the front without changing the winding: points 7, 3, 9 give
    // rotation 1 and va, vb, vc of 3, 9, 7. If two corners tie for the smallest, rotation stays 0.
    // It is kept in the record so the mesh corners can be found again.
    r.rotation = t[1] < t[0] && t[1] < t[2] ? 1 : (t[2] < t[0] && t[2] < t[1] ? 2 : 0);
    r.va = t[r.rotation];
    r.vb = t[(r.rotation + 1) % 3];
    r.vc = t[(r.rotation + 2) % 3];
    out.push_back(r);
  }
  SolidBool_sort_face_records(out);
  return true;
}

bool SolidBool_write_attribute_value(AttributeEntry* entry, uint64_t element, const SolidMesh& mesh, uint64_t v,
                                     const SolidAttributeSlot& slot) {
  if (!entry || !entry->data || element >= entry->count || mesh.stride == 0) return false;
  if (v >= mesh.vertex_data.size() / mesh.stride) return false;
  if (v * mesh.stride + slot.offset + slot.width > mesh.vertex_data.size()) return false;
  char* dst = static_cast<char*>(entry->data) + element * Attribute_element_size(entry->type, entry->components);
  const double* src = mesh.vertex_data.data() + v * mesh.stride + slot.offset;
  // NaN and infinity become 0, so an infinite integer channel yields 0 rather than a clamped
  // limit.
  auto value = [&](uint32_t k) { return std::isfinite(src[k]) ? src[k] : 0.0; };
  switch (slot.type) {
    case kAttributeBool: *reinterpret_cast<uint8_t*>(dst) = value(0) >= 0.5 ? 1 : 0; return true;
    case kAttributeInt64: {
      const double x = value(0);
      int64_t i;
      // 9223372036854775808 is 2^63, one past INT64_MAX, and casting an out-of-range double is
      // undefined, so both ends clamp first. Other values round halves away from zero: 2.5 gives 3
      // and -2.5 gives -3.
      if (x <= -9223372036854775808.0) i = INT64_MIN;
      else if (x >= 9223372036854775808.0) i = INT64_MAX;
      else i = static_cast<int64_t>(std::round(x));
      std::memcpy(dst, &i, sizeof i);
      return true;
    }
    case kAttributeFloat:
    case kAttributeFloat2:
    case kAttributeFloat3:
    case kAttributeFloat4:
      for (uint32_t k = 0; k < slot.width; ++k) {
        const float f = static_cast<float>(value(k));
        std::memcpy(dst + 4 * k, &f, sizeof f);
      }
      return true;
    default: return false;
  }
}

// Expects a geometry with no points or corners and a face_offsets holding just 0. Returns false at
// the first failed check, reservation or push, without undoing what was already appended.
bool SolidBool_mesh_to_geometry(BooleanResult* result, const std::vector<SolidOperandEntry>& operands,
                                const SolidMesh& mesh, const SolidPropertyLayout& layout, bool emit_face_data,
                                const FloatCollapse* collapse) {
  const bool profile = SolidBool_profile_enabled();
  const double t0 = Clock_now_ms();
  Geometry* g = &result->geometry;
  if (mesh.stride == 0 || mesh.stride < layout.stride) return false;
  if (Geometry_point_count(g) != 0 || Geometry_corner_count(g) != 0) return false;
  const uint64_t verts = mesh.vertex_data.size() / mesh.stride, tris = mesh.triangles.size() / 3;
  if (verts > 0xFFFFFFFFull || tris > kMostTriangles) return false;
  const bool normals = layout.flags & kSolidLayoutNormals, uvs = layout.flags & kSolidLayoutUvs,
             colors = layout.flags & kSolidLayoutColors;
  if (!VectorArray_reserve(&g->positions, verts) || !PodArray_reserve(AsPod(&g->corner_points), 3 * tris) ||
      !PodArray_reserve(AsPod(&g->face_offsets), tris + 1))
    return false;
  if ((normals && !VectorArray_reserve(&g->normals, 3 * tris)) || (uvs && !VectorArray_reserve(&g->uvs, 3 * tris)) ||
      (colors && !VectorArray_reserve(&g->colors, 3 * tris)))
    return false;
  if (emit_face_data && (!PodArray_reserve(AsPod(&result->face_operand), tris) ||
                         !PodArray_reserve(AsPod(&result->face_source), tris) ||
                         !PodArray_reserve(AsPod(&result->face_flags), tris)))
    return false;

  // Rows tied by a merge pair become one point, yet corners later read channels from their own
  // row, so values may differ across a shared point.
  PropertyUnionFind sets(verts);
  if (mesh.merge_from.size() != mesh.merge_to.size()) return false;
  for (uint64_t i = 0; i < mesh.merge_from.size(); ++i) {
    if (mesh.merge_from[i] >= verts || mesh.merge_to[i] >= verts) return false;
    sets.unite(mesh.merge_from[i], mesh.merge_to[i]);
  }
  if (collapse)
    for (const auto& [a, b] : collapse->joins) {
      if (a >= verts || b >= verts) return false;
      sets.unite(a, b);
    }
  std::vector<uint32_t> point_of(verts, kNoFace), point_of_root(verts, kNoFace);
  std::vector<uint64_t> first_vertex;
  // Points are numbered by the first vertex met in each set, which also supplies the position.
  // Four vertices with 2 merged into 0 give point_of 0, 1, 0, 2 and first_vertex 0, 1, 3.
  for (uint64_t i = 0; i < verts; ++i) {
    const uint64_t r = sets.find(i);
    if (point_of_root[r] != kNoFace) {
      point_of[i] = point_of_root[r];
      continue;
    }
    const double* p = mesh.vertex_data.data() + i * mesh.stride;
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p[k]) || std::fabs(p[k]) > kLargestFloat) return false;
    if (!VectorArray_push(&g->positions, Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]),
                                              static_cast<float>(p[2])}))
      return false;
    point_of[i] = point_of_root[r] = static_cast<uint32_t>(first_vertex.size());
    first_vertex.push_back(i);
  }
  // Each face appends only its end, so the leading 0 must already be there.
  if (g->face_offsets.count != 1 || g->face_offsets.data[0] != 0) return false;
  const double t_map = Clock_now_ms();

  std::vector<SolidFaceRecord> records;
  if (!SolidBool_build_face_records(mesh, point_of, operands, collapse, records)) return false;
  const double t_sort = Clock_now_ms();

  const uint64_t faces = records.size(), points = first_vertex.size();
  for (const SolidAttributeSlot& s : layout.attributes) {
    const uint64_t count = s.domain == kGeometryDomainPoint ? points : s.domain == kGeometryDomainFace ? faces : 3 * faces;
    AttributeEntry* e = AttributeTable_add_by_hash(&g->attributes, s.name_hash, s.type, s.domain, count, s.components);
    if (!e) return false;
    if (s.name && Attribute_set_name(e, s.name, s.name_length) == 0) return false;
    // A point attribute takes its value from the set's first vertex; the other rows are not
    // consulted.
    if (s.domain == kGeometryDomainPoint)
      for (uint64_t p = 0; p < points; ++p)
        if (!SolidBool_write_attribute_value(e, p, mesh, first_vertex[p], s)) return false;
  }
  std::vector<AttributeEntry*> entries(layout.attributes.size());
  for (uint64_t i = 0; i < entries.size(); ++i) {
    entries[i] = AttributeTable_find_hash(&g->attributes, layout.attributes[i].name_hash, layout.attributes[i].domain);
    if (!entries[i]) return false;
  }
  const double t_attrs = Clock_now_ms();

  for (uint64_t i = 0; i < faces; ++i) {
    const SolidFaceRecord& r = records[i];
    const uint32_t pts[3] = {r.va, r.vb, r.vc};
    for (int k = 0; k < 3; ++k) {
      // Applies the record's rotation to reach the mesh corner behind pts[k]: with rotation 1, k
      // of 0, 1, 2 reads corners 1, 2, 0.
      const uint64_t v = mesh.triangles[3 * uint64_t{r.triangle} + (static_cast<uint64_t>(k) + r.rotation) % 3];
      if (v >= verts) return false;
      if (!IntArray_push(&g->corner_points, static_cast<int32_t>(pts[k]))) return false;
      if (normals) {
        Vec3 n = column3(mesh, v, layout.normal_offset);
        if (r.reversed) n = Vec3{-n.x, -n.y, -n.z};
        const double len2 = double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z;
        // A zero normal stays zero instead of being divided by its length.
        if (len2 > 0) {
          const double s = 1.0 / std::sqrt(len2);
          n = Vec3{static_cast<float>(n.x * s), static_cast<float>(n.y * s), static_cast<float>(n.z * s)};
        }
        if (!VectorArray_push(&g->normals, n)) return false;
      }
      if (uvs && !VectorArray_push(&g->uvs, column3(mesh, v, layout.uv_offset))) return false;
      if (colors && !VectorArray_push(&g->colors, column3(mesh, v, layout.color_offset))) return false;
      for (uint64_t s = 0; s < entries.size(); ++s) {
        const SolidAttributeSlot& slot = layout.attributes[s];
        if (slot.domain != kGeometryDomainCorner && slot.domain != kGeometryDomainCornerAlt) continue;
        if (!SolidBool_write_attribute_value(entries[s], 3 * i + static_cast<uint64_t>(k), mesh, v, slot)) return false;
      }
    }
    if (!IntArray_push(&g->face_offsets, static_cast<int32_t>(g->corner_points.count))) return false;
    if (emit_face_data) {
      // Operand 0 adds 1 and any other operand 2: an unreversed face of operand 0 gets 4 + 1 = 5,
      // a reversed face of operand 1 gets 4 + 2 + 16 = 22.
      const int32_t flags = kFaceFromSolid + (r.operand == 0 ? 1 : 2) + (r.reversed ? kFaceReversed : 0);
      if (!IntArray_push(&result->face_operand, static_cast<int32_t>(r.operand)) ||
          !IntArray_push(&result->face_source, r.source_face == kNoFace ? -1 : static_cast<int32_t>(r.source_face)) ||
          !IntArray_push(&result->face_flags, flags))
        return false;
    }
    // Face attributes are copied as bytes from the source face in the operand's own Geometry, not
    // read from the mesh columns. Faces without a source, or a source without the attribute, keep
    // what the new entry held.
    for (uint64_t s = 0; s < entries.size(); ++s) {
      const SolidAttributeSlot& slot = layout.attributes[s];
      if (slot.domain != kGeometryDomainFace) continue;
      AttributeEntry* e = entries[s];
      if (!e->data || e->count < i + 1) return false;
      if (r.source_face == kNoFace) continue;
      const AttributeEntry* from = SolidBool_find_attribute(operands[r.operand].source, slot);
      if (!from || !from->data || from->count <= r.source_face) continue;
      const uint64_t size = Attribute_element_size(slot.type, slot.components);
      std::memcpy(static_cast<char*>(e->data) + i * size, static_cast<const char*>(from->data) + r.source_face * size,
                  size);
    }
  }
  g->has_normals = normals ? 1 : 0;
  g->has_uvs = uvs ? 1 : 0;
  g->has_colors = colors ? 1 : 0;
  const double t_emit = Clock_now_ms();

  const char* edges_switch = Os_getenv("BRIM_GEOM_BOOL_PROFILE_EDGES");
  if (edges_switch && edges_switch[0] != '\0') {
    // Counts how many triangle sides use each unordered point pair. On a closed manifold surface
    // the count is 2; 1 marks a boundary edge and more than 2 a non-manifold one.
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> uses;
    uint64_t repeated = 0;
    for (uint64_t j = 0; j < tris; ++j) {
      if (collapse && collapse->removed[j]) continue;
      uint32_t p[3];
      for (int k = 0; k < 3; ++k) p[k] = point_of[mesh.triangles[3 * j + static_cast<uint64_t>(k)]];
      // A triangle 4, 4, 7 counts as repeated and also adds the pair 4, 4 once and the pair 4, 7
      // twice.
      if (p[0] == p[1] || p[1] == p[2] || p[2] == p[0]) ++repeated;
      for (int k = 0; k < 3; ++k) ++uses[{std::min(p[k], p[(k + 1) % 3]), std::max(p[k], p[(k + 1) % 3])}];
    }
    uint64_t boundary = 0, nonman = 0;
    for (const auto& [edge, n] : uses) {
      boundary += n == 1;
      nonman += n > 2;
    }
    std::fprintf(stderr,
                 "GB_SOLID_PROFILE mesh prop-v=%zu topo-v=%zu tri=%zu merges=%zu boundary=%zu nonman=%zu repeated=%zu "
                 "props=%u\n",
                 static_cast<size_t>(verts), static_cast<size_t>(points), static_cast<size_t>(faces),
                 mesh.merge_from.size(), static_cast<size_t>(boundary), static_cast<size_t>(nonman),
                 static_cast<size_t>(repeated), layout.flags);
  }
  if (profile)
    std::fprintf(stderr,
                 "GB_SOLID_PROFILE convert-detail map=%.3f sort=%.3f attrs=%.3f emit=%.3f optional-diagnostic=%.3f ms\n",
                 t_map - t0, t_sort - t_map, t_attrs - t_sort, t_emit - t_attrs, Clock_now_ms() - t_emit);
  return true;
}

}  // namespace brim
