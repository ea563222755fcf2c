// Surface refinement under noise: long edges of triangles near a cell
// boundary are split at their midpoints, pass by pass.
#include <cmath>
#include <cstring>

#include "cut/fracture_shell/fracture_shell.h"
#include "cut/fracture_warp/fracture_warp.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {
// One edge of length 16384 L comes down to exactly L after 14 halvings, and the strict length test
// then leaves it alone.
constexpr int kMaxPasses = 14;
constexpr uint64_t kSerialClearance = 1024;
constexpr uint64_t kClearanceGrain = 256;
// Stands in mid[] for an edge that is not split, so no real point may have this index.
constexpr uint32_t kNone = 0xFFFFFFFFu;

double warped_length(const FractureShell* s, uint32_t a, uint32_t b) {
  const double* p = s->warped + 3 * uint64_t{a};
  const double* q = s->warped + 3 * uint64_t{b};
  const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
double unwarped_length2(const FractureShell* s, uint32_t a, uint32_t b) {
  const float* p = s->points + 3 * uint64_t{a};
  const float* q = s->points + 3 * uint64_t{b};
  const double dx = double{p[0]} - q[0], dy = double{p[1]} - q[1], dz = double{p[2]} - q[2];
  return dx * dx + dy * dy + dz * dz;
}
}  // namespace

// Finds the cell that holds each warped point, then the distance to the nearest plane dividing
// that cell from another nearby one. The ten nearest sites are the candidates for both steps. Each
// index writes its own clearance slot, so ranges can run in parallel.
void FractureShell_clearance_range(void* j, uint32_t, uint64_t lo, uint64_t hi) {
  FractureClearanceJob* job = static_cast<FractureClearanceJob*>(j);
  const FractureShell* s = job->shell;
  const PowerDiagram* d = &s->diagram;
  const uint32_t k = d->site_count < 10 ? d->site_count : 10;
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  for (uint64_t i = job->first + lo; i < job->first + hi; ++i) {
    const double* x = s->warped + 3 * i;
    const float xf[3] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    double best = 1.7976931348623157e308;
    if (k > 0) {
      // A query empties its record without freeing it.
      KdNeighbors_free(&nb);
      KdNeighbors_init(&nb);
      KdTree_k_nearest(job->sites, xf, k, -1.0f, 0, &nb);
      // Any worker may raise this flag, hence the atomic store. The caller reads it once the
      // ranges are done and drops the whole pass.
      if (nb.indices.count != k) __atomic_store_n(&job->failed, 1, __ATOMIC_RELAXED);
    }
    auto power = [&](uint32_t h) {
      const double* p = d->sites + 3 * uint64_t{h};
      const double dx = x[0] - p[0], dy = x[1] - p[1], dz = x[2] - p[2];
      return dx * dx + dy * dy + dz * dz - d->weights[h];
    };
    // The holder is the candidate with the lowest power, which need not be the nearest site, since
    // a large weight can win over a shorter distance.
    int32_t f = -1;
    double pf = 0;
    for (uint64_t r = 0; r < nb.indices.count; ++r) {
      const int32_t h = nb.indices.data[r];
      if (h < 0 || static_cast<uint32_t>(h) >= d->site_count) continue;
      const double ph = power(static_cast<uint32_t>(h));
      if (f < 0 || ph < pf) {
        f = h;
        pf = ph;
      }
    }
    if (f >= 0)
      for (uint64_t r = 0; r < nb.indices.count; ++r) {
        const int32_t h = nb.indices.data[r];
        if (h < 0 || static_cast<uint32_t>(h) >= d->site_count || h == f) continue;
        const double* ph = d->sites + 3 * uint64_t(h);
        const double* pq = d->sites + 3 * uint64_t(f);
        const double dx = ph[0] - pq[0], dy = ph[1] - pq[1], dz = ph[2] - pq[2];
        const double sep = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(sep > 0)) continue;
        // Distance from x to the plane where both powers are equal. With zero weights, sites at 0
        // and 4 and x at 1, the powers are 1 and 9, so c = 8 / 8 = 1, and the plane is indeed at
        // 2.
        const double c = (power(static_cast<uint32_t>(h)) - pf) / (2 * sep);
        if (c < best) best = c;
      }
    // With no second cell to compare, best is still the largest double. The cap keeps the float
    // finite, and such a point counts as far from any boundary.
    job->clearance[i] = static_cast<float>(best < 1e30 ? best : 1e30);
  }
  KdNeighbors_free(&nb);
}

// Returns 1 when no edge is left to split, or when the triangle budget or the pass limit ends the
// work, so long edges may remain. Returns 0 on cancellation or failure. Points are measured and
// tested in warped space, but edges are measured against L and halved in unwarped space.
int FractureShell_refine_surface(FractureShell* s, const KdTree* sites, double L, uint64_t budget) {
  float* clearance = nullptr;
  uint64_t clearance_capacity = 0;
  uint64_t measured = 0;
  const double L2 = L * L;
  int result = 0;
  for (int pass = 0;; ++pass) {
    if (Parallel_is_cancelled()) break;
    if (!Heap_reserve_doubling(&clearance, &clearance_capacity, s->point_count)) break;
    // Built after the reserve, which may move the clearance array. Starting at measured limits the
    // work to points added by the last pass, and earlier clearances are reused.
    FractureClearanceJob job{s, sites, clearance, measured, 0};
    const uint64_t fresh = s->point_count - measured;
    if (fresh < kSerialClearance)
      FractureShell_clearance_range(&job, 0, 0, fresh);
    else
      Parallel_for(0, fresh, kClearanceGrain, FractureShell_clearance_range, &job);
    if (job.failed) break;
    measured = s->point_count;
    int32_t watertight, oriented;
    if (!FractureShell_build_edges(s, &watertight, &oriented)) break;
    const uint64_t nt = s->triangle_count, ne = s->edge_count;
    HeapScope scope;
    uint8_t* marks = scope.calloc_array<uint8_t>(ne + 1);
    uint32_t* mid = scope.alloc_array<uint32_t>(ne + 1);
    if (!marks || !mid) break;
    const uint32_t* C = s->corners;
    for (uint64_t t = 0; t < nt; ++t) {
      // A triangle is skipped when one corner's clearance exceeds both edges leaving it. The whole
      // triangle then lies in a ball around that corner which reaches none of the measured planes.
      bool safe = false;
      for (int k = 0; k < 3 && !safe; ++k) {
        const uint32_t c = C[3 * t + k];
        const double l1 = warped_length(s, c, C[3 * t + (k + 1) % 3]);
        const double l2 = warped_length(s, c, C[3 * t + (k + 2) % 3]);
        safe = clearance[c] > (l1 > l2 ? l1 : l2);
      }
      if (safe) continue;
      // Marks belong to edges, not triangles, so both neighbours of an edge split it at the same
      // point and no crack opens. A skipped triangle can still be divided through a neighbour's
      // mark.
      for (int k = 0; k < 3; ++k)
        if (unwarped_length2(s, C[3 * t + k], C[3 * t + (k + 1) % 3]) > L2) marks[s->corner_edges[3 * t + k]] = 1;
    }
    uint64_t m = 0;
    for (uint64_t e = 0; e < ne; ++e) m += marks[e];
    // Tested before anything is changed, so going over budget leaves the mesh as the last pass
    // made it. With 100 triangles and 20 marked edges the figure tested is 160.
    if (m == 0 || nt + 3 * m > budget) {
      result = 1;
      break;
    }
    const uint64_t old_points = s->point_count;
    // Kept in a separate pointer so that a failed realloc does not lose the points the shell still
    // owns.
    float* grown = static_cast<float*>(Heap_realloc(s->points, sizeof(float) * 3 * (old_points + m + 1)));
    if (!grown) break;
    s->points = grown;
    uint64_t np = old_points;
    for (uint64_t e = 0; e < ne; ++e) {
      mid[e] = kNone;
      if (!marks[e]) continue;
      const float* a = s->points + 3 * uint64_t{s->edge_ends[2 * e]};
      const float* b = s->points + 3 * uint64_t{s->edge_ends[2 * e + 1]};
      // New points go after the old ones, so existing corner indices stay valid.
      for (int q = 0; q < 3; ++q) s->points[3 * np + q] = (a[q] + b[q]) * 0.5f;
      mid[e] = static_cast<uint32_t>(np++);
    }
    // The count must include the midpoints before the warp call, which is given just the shell and
    // the first new index.
    s->point_count = static_cast<uint32_t>(np);
    if (!FractureShell_warp_points(s, static_cast<uint32_t>(old_points))) break;
    const uint64_t cap = nt + 3 * m + 4;
    uint32_t* nc = static_cast<uint32_t*>(Heap_alloc_array(3 * cap, sizeof(uint32_t)));
    uint32_t* ns = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
    float* nbary = static_cast<float*>(Heap_alloc_array(6 * cap, sizeof(float)));
    if (!nc || !ns || !nbary) {
      Heap_free(nc);
      Heap_free(ns);
      Heap_free(nbary);
      break;
    }
    uint64_t w = 0;
    for (uint64_t t = 0; t < nt; ++t) {
      const uint32_t c[3] = {C[3 * t], C[3 * t + 1], C[3 * t + 2]};
      const float* cb = s->barycentrics + 6 * t;
      uint32_t mk[3];
      float mb[3][2];
      int count = 0;
      // Barycentrics are stored per triangle corner, because the triangles on either side of an
      // edge may come from different source triangles and need different coordinates for the same
      // midpoint.
      for (int k = 0; k < 3; ++k) {
        mk[k] = mid[s->corner_edges[3 * t + k]];
        if (mk[k] != kNone) ++count;
        const int k1 = (k + 1) % 3;
        mb[k][0] = (cb[2 * k] + cb[2 * k1]) * 0.5f;
        mb[k][1] = (cb[2 * k + 1] + cb[2 * k1 + 1]) * 0.5f;
      }
      // Corner references: 0..2 corners, 3..5 midpoints of edge k.
      auto put = [&](int a, int b, int d) {
        const int r[3] = {a, b, d};
        for (int q = 0; q < 3; ++q) {
          nc[3 * w + q] = r[q] < 3 ? c[r[q]] : mk[r[q] - 3];
          const float* src = r[q] < 3 ? cb + 2 * r[q] : mb[r[q] - 3];
          nbary[6 * w + 2 * q] = src[0];
          nbary[6 * w + 2 * q + 1] = src[1];
        }
        // Children inherit the source triangle, so their barycentrics stay relative to it however
        // many passes follow.
        ns[w] = s->source_triangle[t];
        ++w;
      };
      if (count == 0) {
        put(0, 1, 2);
      } else if (count == 3) {
        // Three corner triangles and the middle one, all in the parent's winding.
        put(0, 3, 5);
        put(3, 1, 4);
        put(5, 4, 2);
        put(3, 4, 5);
      } else if (count == 1) {
        // Edge k runs from corner k to k + 1, and its midpoint is joined to the opposite corner.
        // For k = 1 the children are (1, 4, 0) and (4, 2, 0).
        int k = 0;
        while (mk[k] == kNone) ++k;
        put(k, 3 + k, (k + 2) % 3);
        put(3 + k, (k + 1) % 3, (k + 2) % 3);
      } else {
        // Here k is the one unsplit edge. The corner opposite it is cut off, and the remaining
        // quad is divided along its shorter diagonal to avoid slivers. For k = 0 corner 2 goes,
        // and the choice is between diagonals 0-4 and 1-5.
        int k = 0;
        while (mk[k] != kNone) ++k;
        const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        put(3 + k2, 3 + k1, k2);
        const double d1 = unwarped_length2(s, c[k], mk[k1]);
        const double d2 = unwarped_length2(s, c[k1], mk[k2]);
        if (!(d1 > d2)) {
          put(k, k1, 3 + k1);
          put(k, 3 + k1, 3 + k2);
        } else {
          put(k, k1, 3 + k2);
          put(k1, 3 + k1, 3 + k2);
        }
      }
    }
    // The old arrays are read throughout the loop above, so they can be released only now. A
    // failure before this point leaves them in place.
    Heap_free(s->corners);
    Heap_free(s->source_triangle);
    Heap_free(s->barycentrics);
    s->corners = nc;
    s->source_triangle = ns;
    s->barycentrics = nbary;
    s->triangle_count = static_cast<uint32_t>(w);
    // The edge tables still describe the replaced triangles. The next pass rebuilds them, but
    // after the pass limit they are left stale for whoever uses the shell next.
    s->edges_stale = 1;
    if (pass + 1 >= kMaxPasses) {
      result = 1;
      break;
    }
  }
  Heap_free(clearance);
  return result;
}

}  // namespace brim
