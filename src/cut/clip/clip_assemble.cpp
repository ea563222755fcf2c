// The triangle mesh of a clip: unused input points dropped, cut points
// welded by their tag.
#include <cstring>

#include "cut/clip/cut_clip.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Hashes the tag's point pair together with the bits of its value, not the value as a number. The
// result is masked, so mask must be a power of two minus one, and it is the first slot to probe,
// not necessarily the final one.
uint64_t TagSlot(const CutPointTag& t, uint64_t mask) {
  uint32_t vb;
  std::memcpy(&vb, &t.value, 4);
  uint64_t h = (uint64_t{t.low} << 32 | t.high) ^ (uint64_t{vb} * 0x9e3779b185ebca87ull);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h & mask;
}

// The value is compared bit for bit to agree with TagSlot, which hashes the same bits. A float
// comparison would call 0.0 and -0.0 equal although they hash to different slots, so whether they
// weld would depend on the probing.
bool SameTag(const CutPointTag& a, const CutPointTag& b) {
  return a.low == b.low && a.high == b.high && std::memcmp(&a.value, &b.value, 4) == 0;
}

}  // namespace

// In triangles, an index below n names a source point and n + k names new point k. Used source
// points come first in the result, in their old order, then one point per distinct tag. The result
// is emptied before the source is read, so the two must not be the same object. Returns 1 with an
// empty result for no triangles, and 0 with an empty result on failure.
int PlanarCut_assemble(Geometry* result, const Geometry* source, const float* new_positions,
                       const CutPointTag* new_tags, const VectorArray* point_normals, const float* new_normals,
                       const float* corner_normals, int32_t normal_mode, uint64_t new_count, const int32_t* triangles,
                       uint64_t triangle_count) {
  Geometry_free(result);
  Geometry_init(result);
  if (triangle_count == 0) return 1;
  const uint64_t n = Geometry_point_count(source);
  if (3 * triangle_count > kGeometryIndexMax || n + new_count > kGeometryIndexMax) return 0;
  HeapScope scope;
  int32_t* input_map = scope.alloc_array<int32_t>(n ? n : 1);
  int32_t* new_map = scope.alloc_array<int32_t>(new_count ? new_count : 1);
  int32_t* order = scope.alloc_array<int32_t>(new_count ? new_count : 1);
  if (!input_map || !new_map || !order) return 0;
  // Both maps go through three states: -1 for unused, 0 for used by some triangle, then the final
  // index. The numbering loops visit each entry once, so a final index of 0 is not mistaken for
  // the mark.
  for (uint64_t i = 0; i < n; ++i) input_map[i] = -1;
  for (uint64_t i = 0; i < new_count; ++i) new_map[i] = -1;
  for (uint64_t r = 0; r < 3 * triangle_count; ++r) {
    // Through uint32_t a negative index becomes 2^31 or more, so it does not pass as a small
    // source index.
    const uint64_t v = static_cast<uint32_t>(triangles[r]);
    if (v < n) {
      input_map[v] = 0;
    } else if (v - n < new_count) {
      new_map[v - n] = 0;
    } else {
      return 0;
    }
  }
  int32_t m = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (input_map[i] == 0) input_map[i] = m++;
  }
  uint64_t size = 1;
  // The table ends up more than twice as large as the number of new points, so a free slot remains
  // and the probe loop ends. Three new points need at least 7 slots and get 8, with mask 7.
  while (size < 2 * new_count + 1) {
    if (size > (uint64_t{1} << 62)) return 0;
    size <<= 1;
  }
  int32_t* table = scope.alloc_array<int32_t>(size);
  if (!table) return 0;
  for (uint64_t i = 0; i < size; ++i) table[i] = -1;
  int32_t distinct = 0;
  for (uint64_t k = 0; k < new_count; ++k) {
    if (new_map[k] != 0) continue;
    uint64_t s = TagSlot(new_tags[k], size - 1);
    while (table[s] >= 0 && !SameTag(new_tags[table[s]], new_tags[k])) s = (s + 1) & (size - 1);
    if (table[s] >= 0) {
      // The first used point with a tag stands for all later ones; their own positions and normals
      // are not copied. With m = 4 and three used new points whose tags are A, B, A, new_map
      // becomes 4, 5, 4, order holds 0, 1, and the result has 6 points.
      new_map[k] = new_map[table[s]];
    } else {
      table[s] = static_cast<int32_t>(k);
      new_map[k] = m + distinct;
      order[distinct++] = static_cast<int32_t>(k);
    }
  }
  const uint64_t points = static_cast<uint64_t>(m) + distinct;
  if (!VectorArray_resize(&result->positions, points) ||
      !PodArray_resize(reinterpret_cast<PodArray*>(&result->corner_points), 3 * triangle_count) ||
      !PodArray_resize(reinterpret_cast<PodArray*>(&result->face_offsets), triangle_count + 1)) {
    // An earlier resize of the three may have succeeded, so everything is released to hand back an
    // empty geometry.
    Geometry_free(result);
    Geometry_init(result);
    return 0;
  }
  const VectorArray& sp = source->positions;
  for (uint64_t i = 0; i < n; ++i) {
    if (input_map[i] >= 0) VectorArray_set(&result->positions, input_map[i], VectorArray_get(&sp, i));
  }
  for (int32_t d = 0; d < distinct; ++d) {
    const float* p = new_positions + 3 * order[d];
    VectorArray_set(&result->positions, m + d, Vec3{p[0], p[1], p[2]});
  }
  for (uint64_t r = 0; r < 3 * triangle_count; ++r) {
    const uint64_t v = static_cast<uint32_t>(triangles[r]);
    result->corner_points.data[r] = v < n ? input_map[v] : new_map[v - n];
  }
  // One offset more than there are faces: two triangles give 0, 3, 6.
  for (uint64_t f = 0; f <= triangle_count; ++f) result->face_offsets.data[f] = static_cast<int32_t>(3 * f);
  // Normals per point are taken over only when there is one for each source point; otherwise the
  // mesh is returned without normals, and that is not a failure.
  if (normal_mode == kCutNormalsPerPoint && point_normals && point_normals->count == n &&
      (distinct == 0 || new_normals)) {
    if (!VectorArray_resize(&result->normals, points)) {
      Geometry_free(result);
      Geometry_init(result);
      return 0;
    }
    for (uint64_t i = 0; i < n; ++i) {
      if (input_map[i] >= 0) VectorArray_set(&result->normals, input_map[i], VectorArray_get(point_normals, i));
    }
    for (int32_t d = 0; d < distinct; ++d) {
      const float* q = new_normals + 3 * order[d];
      VectorArray_set(&result->normals, m + d, Vec3{q[0], q[1], q[2]});
    }
    result->has_normals = 1;
  } else if (normal_mode == kCutNormalsPerCorner && corner_normals) {
    if (!VectorArray_resize(&result->normals, 3 * triangle_count)) {
      Geometry_free(result);
      Geometry_init(result);
      return 0;
    }
    // Corners were written in the order of triangles, so corner normal r belongs to corner r and
    // needs no remapping.
    for (uint64_t r = 0; r < 3 * triangle_count; ++r) {
      const float* q = corner_normals + 3 * r;
      VectorArray_set(&result->normals, r, Vec3{q[0], q[1], q[2]});
    }
    result->has_normals = 1;
  }
  return 1;
}

}  // namespace brim
