// The tube faces of one material slot as a triangle mesh: count per fixed
// chunk of faces, scan the counts in chunk order, then write each chunk's
// fans from its own first triangle, so the bytes never depend on workers.
#include <cstring>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Extracts the faces of one slot from a polygon mesh as a compact triangle mesh. A first parallel
// pass counts triangles per chunk and marks the points in use. Running sums then fix where each
// chunk writes, and the marked points are renumbered without gaps. Later passes copy points and
// write triangles into those fixed places. Counting and writing share one face test, and they have
// to agree for the ranges to fit.
constexpr uint64_t kFaceChunk = 4096;
constexpr uint64_t kPointChunk = 16384;
constexpr char kSlotAttribute[] = "material_slot";

// A channel is taken over only when it is flagged and has one value per point, as the copy indexes
// it by point.
bool channel_per_point(uint32_t flag, const VectorArray& a, uint64_t points) { return flag && a.count == points; }

}  // namespace

// Returns 0 before touching result when nothing is selected or the counts are too large. Result
// must be a different mesh from tube, because it is freed before the points are copied. The
// scratch vectors may throw, which the caller catches.
static int mesh_by_slot(const Geometry* tube, int slot, Geometry* result) {
  const uint64_t points = tube->positions.count;
  const uint64_t faces = tube->face_offsets.count > 0 ? tube->face_offsets.count - 1 : 0;
  if (faces == 0 || points == 0 || points > kGeometryIndexMax) return 0;
  const int32_t* offsets = tube->face_offsets.data;
  const int32_t* corners = tube->corner_points.data;
  const int64_t* slots = nullptr;
  if (const AttributeEntry* e = Geometry_find_attribute(tube, kSlotAttribute, kGeometryDomainFace))
    if (e->type == kAttributeInt64 && e->count == faces) slots = static_cast<const int64_t*>(e->data);
  // Rejects faces with fewer than three corners and faces with a corner out of range. The unsigned
  // cast turns a negative index into a huge one, so a single comparison covers both ends.
  auto selected = [&](uint64_t f) {
    if (offsets[f + 1] - offsets[f] < 3) return false;
    for (int32_t k = offsets[f]; k < offsets[f + 1]; ++k)
      if (static_cast<uint32_t>(corners[k]) >= points) return false;
    if (slot < 0) return true;
    return (slots ? slots[f] : 0) == slot;
  };
  const bool normals = channel_per_point(tube->has_normals, tube->normals, points);
  const bool uvs = channel_per_point(tube->has_uvs, tube->uvs, points);
  const bool colors = channel_per_point(tube->has_colors, tube->colors, points);

  const uint64_t chunks = (faces + kFaceChunk - 1) / kFaceChunk;
  std::vector<uint64_t> first(chunks + 1, 0);
  std::vector<uint8_t> used(points, 0);
  uint8_t* used_data = used.data();
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t count = 0;
      uint64_t end = (c + 1) * kFaceChunk < faces ? (c + 1) * kFaceChunk : faces;
      for (uint64_t f = c * kFaceChunk; f < end; ++f) {
        if (!selected(f)) continue;
        // A face with n corners fans into n - 2 triangles, so a quad counts 2.
        count += static_cast<uint64_t>(offsets[f + 1] - offsets[f] - 2);
        // Faces in different chunks can share a point, so several workers may mark the same byte.
        // Relaxed order is enough, as they all store 1 and the marks are read after the loop has
        // finished.
        for (int32_t k = offsets[f]; k < offsets[f + 1]; ++k)
          __atomic_store_n(&used_data[static_cast<uint32_t>(corners[k])], uint8_t{1}, __ATOMIC_RELAXED);
      }
      first[c + 1] = count;
    }
  });
  // Counts sit one place up, so summing turns them into start positions. Chunk counts 5, 0, 7
  // become 0, 5, 5, 12, where the last entry is the total.
  for (uint64_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
  const uint64_t triangles = first[chunks];
  if (triangles == 0 || 3 * triangles > kGeometryIndexMax) return 0;
  // Old point index to new one, or -1 for an unused point. If points 0, 2 and 5 are used they
  // become 0, 1 and 2, which keeps their order.
  std::vector<int32_t> remap(points, -1);
  uint64_t kept = 0;
  for (uint64_t p = 0; p < points; ++p)
    if (used[p]) remap[p] = static_cast<int32_t>(kept++);

  Geometry_free(result);
  Geometry_init(result);
  bool ok = VectorArray_resize(&result->positions, kept) && IntArray_resize_zero(&result->face_offsets, triangles + 1) &&
            IntArray_resize_zero(&result->corner_points, 3 * triangles);
  if (ok && normals) ok = VectorArray_resize(&result->normals, kept);
  if (ok && uvs) ok = VectorArray_resize(&result->uvs, kept);
  if (ok && colors) ok = VectorArray_resize_fill(&result->colors, kept, Vec3{1, 1, 1});
  if (!ok) {
    Geometry_free(result);
    Geometry_init(result);
    return 0;
  }
  auto copy = [&](const VectorArray& from, VectorArray& to, uint64_t p) {
    uint64_t q = static_cast<uint64_t>(remap[p]);
    to.x.data[q] = from.x.data[p];
    to.y.data[q] = from.y.data[p];
    to.z.data[q] = from.z.data[p];
  };
  Parallel_for(0, (points + kPointChunk - 1) / kPointChunk, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t end = (c + 1) * kPointChunk < points ? (c + 1) * kPointChunk : points;
      for (uint64_t p = c * kPointChunk; p < end; ++p) {
        if (remap[p] < 0) continue;
        copy(tube->positions, result->positions, p);
        if (normals) copy(tube->normals, result->normals, p);
        if (uvs) copy(tube->uvs, result->uvs, p);
        if (colors) copy(tube->colors, result->colors, p);
      }
    }
  });
  int32_t* out_offsets = result->face_offsets.data;
  int32_t* out_corners = result->corner_points.data;
  for (uint64_t t = 0; t <= triangles; ++t) out_offsets[t] = static_cast<int32_t>(3 * t);
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t t = first[c];
      uint64_t end = (c + 1) * kFaceChunk < faces ? (c + 1) * kFaceChunk : faces;
      for (uint64_t f = c * kFaceChunk; f < end; ++f) {
        if (!selected(f)) continue;
        const int32_t c0 = remap[static_cast<uint32_t>(corners[offsets[f]])];
        // Each step joins the first corner to the next edge: a quad a, b, c, d gives a, b, c and
        // a, c, d. The triangle index t runs on across the faces of the chunk and stops where the
        // next chunk starts.
        for (int32_t k = offsets[f] + 1; k + 1 < offsets[f + 1]; ++k, ++t) {
          out_corners[3 * t] = c0;
          out_corners[3 * t + 1] = remap[static_cast<uint32_t>(corners[k])];
          out_corners[3 * t + 2] = remap[static_cast<uint32_t>(corners[k + 1])];
        }
      }
    }
  });
  result->has_normals = normals ? 1 : 0;
  result->has_uvs = uvs ? 1 : 0;
  result->has_colors = colors ? 1 : 0;
  return 1;
}

int CableBuilder_mesh_by_slot(const Geometry* tube, int slot, Geometry* result) {
  if (!tube || !result) return 0;
  try {
    return mesh_by_slot(tube, slot, result);
  } catch (...) {  // scratch vectors out of memory
    Geometry_free(result);
    Geometry_init(result);
    return 0;
  }
}

}  // namespace brim
