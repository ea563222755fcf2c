// Planes of a hull's triangles and how far the points to enclose stand
// beyond them, by blocks of points on the pool or by extreme-point queries;
// and the uniform growth that makes a hull enclose its points.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// Points per loop item. The scan's tables hold one entry per block and triangle, so smaller blocks
// cost more memory.
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kTile = 64;  // triangles per loop item

// One buffer of the planes grown for `need` triangles of `per_triangle`
// values; all of them share the record's capacity in triangles.
template <class T>
bool GrowPlanes(T** buffer, uint64_t capacity, uint64_t need, uint64_t* grown, size_t per_triangle = 1) {
  void* p = *buffer;
  *grown = capacity;
  // On failure the caller's pointer is left as it was.
  if (!Heap_reserve_doubling(&p, grown, need, per_triangle * sizeof(T))) return false;
  *buffer = static_cast<T*>(p);
  return true;
}
}  // namespace

// Zeroing also resets the capacity, so a later HullPlanes_compute allocates afresh instead of
// writing to freed buffers.
void HullPlanes_free(HullPlanes* p) {
  Heap_free(p->normal);
  Heap_free(p->offset);
  Heap_free(p->excess);
  Heap_free(p->worst);
  Heap_free(p->worst_point);
  std::memset(static_cast<void*>(p), 0, sizeof(HullPlanes));
}

// Fills normals and offsets from the current vertices and clears excess and worst, so it has to
// run again after any vertex moves and before HullPlanes_excess. The normal's direction follows
// the corner order. worst_point is not cleared and means nothing while worst is kHullNone. Returns
// 0 when a buffer cannot grow.
int HullPlanes_compute(HullPlanes* p, const VectorArray* vertices, const IntArray* triangles) {
  const uint64_t T = triangles->count / 3;
  if (T > p->capacity) {
    uint64_t cap = 0;
    if (!GrowPlanes(&p->normal, p->capacity, T, &cap, 3) || !GrowPlanes(&p->offset, p->capacity, T, &cap) ||
        !GrowPlanes(&p->excess, p->capacity, T, &cap) || !GrowPlanes(&p->worst, p->capacity, T, &cap) ||
        !GrowPlanes(&p->worst_point, p->capacity, T, &cap, 3))
      return 0;
    // Raised only after all five buffers have grown. After a failure part way the old, smaller
    // value still holds for each of them.
    p->capacity = cap;
  }
  p->count = T;
  const float* x = vertices->x.data;
  const float* y = vertices->y.data;
  const float* z = vertices->z.data;
  for (uint64_t t = 0; t < T; ++t) {
    const uint32_t i0 = static_cast<uint32_t>(triangles->data[3 * t]);
    const uint32_t i1 = static_cast<uint32_t>(triangles->data[3 * t + 1]);
    const uint32_t i2 = static_cast<uint32_t>(triangles->data[3 * t + 2]);
    const double p0[3] = {x[i0], y[i0], z[i0]};
    // The differences are taken in double, because p0 is double.
    const double e1[3] = {x[i1] - p0[0], y[i1] - p0[1], z[i1] - p0[2]};
    const double e2[3] = {x[i2] - p0[0], y[i2] - p0[1], z[i2] - p0[2]};
    double n[3];
    Hull_unit_normal(e1, e2, n);
    p->normal[3 * t] = n[0];
    p->normal[3 * t + 1] = n[1];
    p->normal[3 * t + 2] = n[2];
    p->offset[t] = n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2];
    p->excess[t] = 0;
    p->worst[t] = kHullNone;
  }
  return 1;
}

// Sets each plane's excess to how far the farthest point stands beyond it, or 0 when none does.
// With an index, worst names a point even at zero excess; the scan names one only for a positive
// excess. Returns 0 on a failed query or allocation, and the excesses must not be used then.
int HullPlanes_excess(HullPlanes* p, const HullPoint* points, uint64_t count, const SupportIndex* support) {
  const uint64_t T = p->count;
  if (T == 0) return 1;
  if (support) {
    // One extreme-point query per plane; 0 when any of them finds nothing.
    return Parallel_reduce(
        0, T, 8, 1,
        [p, support](uint32_t, uint64_t lo, uint64_t hi, int& ok) {
          // Each triangle writes its own slots, so the ranges need no lock; only the success flag
          // is merged.
          for (uint64_t t = lo; t < hi; ++t) {
            const double* n = p->normal + 3 * t;
            // A triangle without a normal still asks along (1, 0, 0), which gives worst_point a
            // real point, while its excess is forced to 0.
            const bool zero = n[0] == 0 && n[1] == 0 && n[2] == 0;
            const double dir[3] = {zero ? 1.0 : n[0], zero ? 0.0 : n[1], zero ? 0.0 : n[2]};
            double proj = 0;
            uint32_t index = kHullNone;
            float point[3];
            if (!SupportIndex_query(support, dir, &proj, &index, point)) {
              ok = 0;
              continue;
            }
            const double e = proj - p->offset[t];
            p->excess[t] = !zero && e > 0 ? e : 0;
            p->worst[t] = index;
            p->worst_point[3 * t] = point[0];
            p->worst_point[3 * t + 1] = point[1];
            p->worst_point[3 * t + 2] = point[2];
          }
        },
        [](int& into, const int& from) { into &= from; });
  }
  for (uint64_t t = 0; t < T; ++t) {
    p->excess[t] = 0;
    p->worst[t] = kHullNone;
  }
  if (count == 0) return 1;
  // Blocks of points against tiles of planes; each block keeps its own
  // excess per plane, and the blocks are merged in order so that the first
  // of equal excesses wins whatever ran where.
  const uint64_t blocks = (count + kBlock - 1) / kBlock;
  const uint64_t tiles = (T + kTile - 1) / kTile;
  HeapScope scratch;
  auto* block_excess = scratch.alloc_array<double>(blocks * T);
  auto* block_worst = scratch.alloc_array<uint32_t>(blocks * T);
  if (!block_excess || !block_worst) return 0;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t item = lo; item < hi; ++item) {
      // With 10000 points and 200 triangles there are 3 blocks and 4 tiles, so 12 items; item 6 is
      // block 1, tile 2: points 4096 to 8191 against triangles 128 to 191.
      const uint64_t block = item / tiles, tile = item % tiles;
      const uint64_t first = block * kBlock;
      const uint64_t last = first + kBlock < count ? first + kBlock : count;
      const uint64_t t_end = (tile + 1) * kTile < T ? (tile + 1) * kTile : T;
      for (uint64_t t = tile * kTile; t < t_end; ++t) {
        const double nx = p->normal[3 * t], ny = p->normal[3 * t + 1], nz = p->normal[3 * t + 2];
        const double off = p->offset[t];
        // Starting from 0 means points on or behind the plane are not recorded.
        double best = 0;
        uint32_t worst = kHullNone;
        for (uint64_t i = first; i < last; ++i) {
          const HullPoint& q = points[i];
          const double v =
              nx * static_cast<double>(q.x) + ny * static_cast<double>(q.y) + nz * static_cast<double>(q.z) - off;
          // The strict comparison keeps the lowest index among equals within the block.
          if (v > best) {
            best = v;
            worst = static_cast<uint32_t>(i);
          }
        }
        block_excess[block * T + t] = best;
        block_worst[block * T + t] = worst;
      }
    }
  };
  // The pool pays off from a few hundred thousand point-plane pairs.
  const uint64_t items = blocks * tiles;
  // A single block of 4096 points goes to the pool from 64 triangles on, since 4096 * 64 = 262144.
  if (blocks > 1 || count * T > 262143)
    Parallel_for(0, items, 1, body);
  else
    body(0, 0, items);
  for (uint64_t b = 0; b < blocks; ++b) {
    for (uint64_t t = 0; t < T; ++t) {
      const double e = block_excess[b * T + t];
      if (e > p->excess[t]) {
        p->excess[t] = e;
        p->worst[t] = block_worst[b * T + t];
      }
    }
  }
  // Coordinates are looked up after the merge, when the winning index is known. It counts within
  // the points passed in, not within a block.
  for (uint64_t t = 0; t < T; ++t) {
    const uint32_t w = p->worst[t];
    if (w == kHullNone) continue;
    p->worst_point[3 * t] = points[w].x;
    p->worst_point[3 * t + 1] = points[w].y;
    p->worst_point[3 * t + 2] = points[w].z;
  }
  return 1;
}

// Not below 0, even for a hull with room to spare. AffineFit also uses it on its scaled planes,
// where the result is a growth factor and not a distance.
double HullPlanes_max_excess(const HullPlanes* p) {
  double m = 0;
  for (uint64_t t = 0; t < p->count; ++t) m = p->excess[t] > m ? p->excess[t] : m;
  return m;
}

// Grows the hull about its centroid at most `rounds` times, with a check before each growth and
// one after the last; with rounds = 0 it just checks. The triangles stay valid because even growth
// keeps the shape. kHullGrowNoMemory also covers a failed index query. The vertices may have moved
// even when the result is not kHullGrowEnclosed.
HullGrowResult Hull_grow_to_enclose(VectorArray* vertices, const IntArray* triangles, const HullPoint* points,
                                    uint64_t count, const SupportIndex* support, double eps, int rounds) {
  const uint64_t V = vertices->x.count;
  const uint64_t T = triangles->count / 3;
  if (V == 0 || T == 0) return kHullGrowGaveUp;
  // Many points against many triangles: ask an index of the points instead.
  SupportIndex local;
  std::memset(static_cast<void*>(&local), 0, sizeof(local));
  HeapScope scratch;
  // A failed allocation or build leaves support null, and the direct scan is used.
  if (!support && count > 0 && static_cast<double>(count) * static_cast<double>(T) > 6.4e7) {
    float* soa = scratch.alloc_array<float>(3 * count);
    if (soa) {
      for (uint64_t i = 0; i < count; ++i) {
        soa[i] = points[i].x;
        soa[count + i] = points[i].y;
        soa[2 * count + i] = points[i].z;
      }
      if (SupportIndex_build(&local, soa, soa + count, soa + 2 * count, count)) support = &local;
    }
  }
  HullPlanes planes;
  std::memset(static_cast<void*>(&planes), 0, sizeof(planes));
  HullGrowResult result = kHullGrowGaveUp;
  for (int round = 0; round <= rounds; ++round) {
    if (!HullPlanes_compute(&planes, vertices, triangles) || !HullPlanes_excess(&planes, points, count, support)) {
      result = kHullGrowNoMemory;
      break;
    }
    const double excess = HullPlanes_max_excess(&planes);
    if (excess <= eps) {
      result = kHullGrowEnclosed;
      break;
    }
    // No growth follows the last check, so the vertices are not left in a state that was not
    // measured.
    if (round == rounds) break;
    double c[3] = {0, 0, 0};
    float largest = 0;
    for (uint64_t v = 0; v < V; ++v) {
      const float p[3] = {vertices->x.data[v], vertices->y.data[v], vertices->z.data[v]};
      for (int a = 0; a < 3; ++a) {
        c[a] += p[a];
        // The largest coordinate sets the size of float rounding errors, which the factor below
        // allows for.
        largest = std::fabs(p[a]) > largest ? std::fabs(p[a]) : largest;
      }
    }
    for (int a = 0; a < 3; ++a) c[a] /= static_cast<double>(V);
    // Triangles without a plane bound nothing.
    double nearest = HUGE_VAL;
    for (uint64_t t = 0; t < T; ++t) {
      const double* n = planes.normal + 3 * t;
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
      const double d = planes.offset[t] - (n[0] * c[0] + n[1] * c[1] + n[2] * c[2]);
      nearest = d < nearest ? d : nearest;
    }
    // Growth about the centroid moves a face outward only if the centroid is strictly inside it.
    // An infinite value means no triangle had a plane.
    if (!(nearest > 0) || !std::isfinite(nearest)) break;
    // A face at distance d moves out by d * (factor - 1), which is at least the excess because d
    // is not below nearest. With nearest 4 and excess 1 the factor is 1.25 plus the rounding term,
    // and a face at distance 8 moves by 2.
    const double factor = (static_cast<double>(largest) * 0x1p-23 + excess) / nearest + 1.0;
    for (uint64_t v = 0; v < V; ++v) {
      vertices->x.data[v] = static_cast<float>(c[0] + (vertices->x.data[v] - c[0]) * factor);
      vertices->y.data[v] = static_cast<float>(c[1] + (vertices->y.data[v] - c[1]) * factor);
      vertices->z.data[v] = static_cast<float>(c[2] + (vertices->z.data[v] - c[2]) * factor);
    }
  }
  HullPlanes_free(&planes);
  SupportIndex_free(&local);
  return result;
}

}  // namespace brim
