// Sign votes of the field's nodes: one axis-parallel ray per grid line and
// axis counts the signed crossings with the source triangles up to each
// node; a non-zero sum votes inside. Orientation flips only the sum's sign,
// so reversed closed input votes like outward input; a hole leaves the rays
// through it disagreeing with the other two axes.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint32_t kStackDepth = 256;
constexpr uint32_t kInsertionSortLimit = 32;
constexpr uint64_t kVoteGrain = 32;
constexpr uint8_t kVoteInsideStep = 1;
constexpr uint8_t kVoteUnreliable = 64;

// Fixed sub-voxel offsets of the rays, so that they miss the grid's own
// vertices and edges (the usual home of contoured geometry).
constexpr double kRayOffset[3][2] = {{1.731e-4, 3.179e-4}, {2.417e-4, 1.093e-4}, {3.557e-4, 2.243e-4}};

int Compare_crossing(const void* a, const void* b) {
  const float pa = static_cast<const SdfCrossing*>(a)->position, pb = static_cast<const SdfCrossing*>(b)->position;
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

void Sort_crossings(SdfCrossing* c, uint32_t n) {
  if (n > kInsertionSortLimit) {
    std::qsort(c, n, sizeof(SdfCrossing), Compare_crossing);
    return;
  }
  for (uint32_t i = 1; i < n; ++i) {
    const SdfCrossing x = c[i];
    uint32_t j = i;
    for (; j > 0 && c[j - 1].position > x.position; --j) c[j] = c[j - 1];
    c[j] = x;
  }
}

bool Push_crossing(SdfCrossingBuffer* buf, float position, int32_t sign) {
  if (buf->count == buf->capacity) {
    const uint32_t cap = buf->capacity ? 2 * buf->capacity : kSdfCrossingStack;
    auto* grown = static_cast<SdfCrossing*>(Heap_alloc_array(cap, sizeof(SdfCrossing)));
    if (!grown) return false;
    if (buf->count) std::memcpy(grown, buf->data, buf->count * sizeof(SdfCrossing));
    if (buf->data != buf->stack) Heap_free(buf->data);
    buf->data = grown;
    buf->capacity = cap;
  }
  buf->data[buf->count++] = SdfCrossing{position, sign};
  return true;
}

// Whether directed edge m -> n accepts P: strictly left, or on it with the
// top-left tie rule so that a shared edge belongs to exactly one side.
inline bool Accepts(double e, double da, double db) { return e > 0.0 || (e == 0.0 && (db > 0.0 || (db == 0.0 && da < 0.0))); }

}  // namespace

void SdfCrossingBuffer_init(SdfCrossingBuffer* buf) {
  buf->data = buf->stack;
  buf->count = 0;
  buf->capacity = kSdfCrossingStack;
}

void SdfCrossingBuffer_free(SdfCrossingBuffer* buf) {
  if (buf->data != buf->stack) Heap_free(buf->data);
  SdfCrossingBuffer_init(buf);
}

uint32_t SdfField_ray_crossings(uint32_t axis, double u, double v, const Bvh* tree, const VectorArray* points,
                                const IntArray* corners, SdfCrossingBuffer* buf, bool* unreliable) {
  buf->count = 0;
  *unreliable = false;
  if (Bvh_is_empty(tree)) return 0;
  // Projection plane (a, b) and the ray's own axis r.
  const uint32_t pa = axis == 0 ? 1 : 0, pb = axis == 2 ? 1 : 2, r = axis;
  const float* lo[3] = {tree->node_min_x.data, tree->node_min_y.data, tree->node_min_z.data};
  const float* hi[3] = {tree->node_max_x.data, tree->node_max_y.data, tree->node_max_z.data};
  const float* coord[3] = {points->x.data, points->y.data, points->z.data};
  uint32_t stack[kStackDepth];
  uint32_t top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const uint32_t node = stack[--top];
    if (!(u >= lo[pa][node] && u <= hi[pa][node] && v >= lo[pb][node] && v <= hi[pb][node])) continue;
    const uint32_t first = static_cast<uint32_t>(tree->node_first.data[node]);
    if (!(first & kBvhLeafBit)) {
      if (top + 2 > kStackDepth) {
        *unreliable = true;
        continue;
      }
      stack[top++] = static_cast<uint32_t>(tree->node_second.data[node]);
      stack[top++] = first;
      continue;
    }
    const uint32_t slot = first & ~kBvhLeafBit, count = static_cast<uint32_t>(tree->node_second.data[node]);
    for (uint32_t s = slot; s < slot + count; ++s) {
      const uint64_t t = static_cast<uint32_t>(tree->order.data[s]);
      const int32_t* c = corners->data + 3 * t;
      double qa[3], qb[3], qr[3];
      for (int k = 0; k < 3; ++k) {
        qa[k] = coord[pa][c[k]];
        qb[k] = coord[pb][c[k]];
        qr[k] = coord[r][c[k]];
      }
      double h = (qb[2] - qb[0]) * (qa[1] - qa[0]) - (qb[1] - qb[0]) * (qa[2] - qa[0]);
      if (h == 0.0) continue;
      // +1 where the ray enters (the normal faces against it), so the sum
      // is positive inside outward surfaces; H measures the normal's
      // component the other way round in the (x, z) plane.
      const int32_t sign = axis == 1 ? (h > 0.0 ? 1 : -1) : (h > 0.0 ? -1 : 1);
      if (h < 0.0) {
        std::swap(qa[1], qa[2]);
        std::swap(qb[1], qb[2]);
        std::swap(qr[1], qr[2]);
        h = -h;
      }
      // Edge k runs from corner (k + 1) % 3 to (k + 2) % 3, opposite corner k.
      double e[3];
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const int m = (k + 1) % 3, n = (k + 2) % 3;
        const double da = qa[n] - qa[m], db = qb[n] - qb[m];
        e[k] = (v - qb[m]) * da - (u - qa[m]) * db;
        inside = Accepts(e[k], da, db);
      }
      if (!inside) continue;
      const double at = (qr[0] * e[0] + qr[1] * e[1] + qr[2] * e[2]) / h;
      if (!Push_crossing(buf, static_cast<float>(at), sign)) {
        *unreliable = true;
        return buf->count;
      }
    }
  }
  return buf->count;
}

void SdfVotes_cast(uint8_t* votes, const SdfField* field, const SdfAccel* accel) {
  const uint64_t n[3] = {uint64_t{8} * field->bricks_x, uint64_t{8} * field->bricks_y, uint64_t{8} * field->bricks_z};
  const double origin[3] = {field->origin_x, field->origin_y, field->origin_z};
  const float forigin[3] = {field->origin_x, field->origin_y, field->origin_z};
  const double voxel = field->voxel_size;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const uint32_t pa = axis == 0 ? 1 : 0, pb = axis == 2 ? 1 : 2;
    const uint64_t lines = n[pa] * n[pb];
    // Node stride along the ray and of the two line coordinates.
    const uint64_t stride[3] = {1, n[0], n[0] * n[1]};
    Parallel_for(0, lines, kVoteGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      SdfCrossingBuffer buf;
      SdfCrossingBuffer_init(&buf);
      for (uint64_t l = lo; l < hi; ++l) {
        const uint64_t ia = l % n[pa], ib = l / n[pa];
        const double u = origin[pa] + (static_cast<double>(ia) + kRayOffset[axis][0]) * voxel;
        const double v = origin[pb] + (static_cast<double>(ib) + kRayOffset[axis][1]) * voxel;
        bool unreliable = false;
        const uint32_t count =
            SdfField_ray_crossings(axis, u, v, &accel->bvh, &accel->points, &accel->corners, &buf, &unreliable);
        Sort_crossings(buf.data, count);
        uint8_t* line = votes + ia * stride[pa] + ib * stride[pb];
        const uint8_t extra = unreliable ? kVoteUnreliable : 0;
        int32_t sum = 0;
        uint32_t next = 0;
        for (uint64_t i = 0; i < n[axis]; ++i) {
          const float at = SdfField_node_coordinate(forigin[axis], i, field->voxel_size);
          while (next < count && buf.data[next].position <= at) sum += buf.data[next++].sign;
          line[i * stride[axis]] += static_cast<uint8_t>((sum != 0 ? kVoteInsideStep : 0) + extra);
        }
      }
      SdfCrossingBuffer_free(&buf);
    });
  }
}

bool SdfVote_inside(const SdfAccel* accel, uint8_t vote, const float point[3], uint32_t* winding) {
  if (vote == kSdfVoteInside) return true;
  if (vote == kSdfVoteOutside) return false;
  if (winding) ++*winding;
  return SdfAccel_is_inside(accel, SdfAccel_winding_number(accel, point));
}

}  // namespace brim
