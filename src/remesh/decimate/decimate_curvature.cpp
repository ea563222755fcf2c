// Curvature per vertex: the circle through the vertex that matches its
// height above the centroid of its neighbours and their spread in the
// tangent plane. Vertices with a small neighbourhood run in parallel with
// a set on the stack; chunks holding a larger one are redone serially with
// the shared visit stamps.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Faces this close to the reference normal count as the vertex's surface.
constexpr double kSurfaceCone = 0.94;
// Fraction of the squared mesh diagonal. Neighbours spread no wider than this in the tangent plane
// give no usable circle.
constexpr double kSpreadFloor = 1e-12;

// Reference normal of the vertex: its largest live triangle's. 0 when none.
int Reference_normal(const DecimateState* s, uint32_t v, double* n) {
  double best = 0.0;
  const float* area = nullptr;
  for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
    const DecimateTriangle& t = s->triangles[c / 3];
    if (!t.alive || t.v[c % 3] != v) continue;
    const double l = double{t.area_vector[0]} * t.area_vector[0] + double{t.area_vector[1]} * t.area_vector[1] +
                     double{t.area_vector[2]} * t.area_vector[2];
    // Squared lengths are enough to compare. The strict test keeps the first of equal triangles
    // and lets no NaN win.
    if (l > best) {
      best = l;
      area = t.area_vector;
    }
  }
  if (!(best > 0.0) || !area) return 0;
  const double inv = 1.0 / std::sqrt(best);
  n[0] = area[0] * inv;
  n[1] = area[1] * inv;
  n[2] = area[2] * inv;
  // An infinite area makes inv zero and the products NaN, which this test rejects.
  return std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) && (n[0] != 0 || n[1] != 0 || n[2] != 0);
}

// Walks the vertex's surface neighbours; is_new(l) says whether l joins
// the set. Returns false when is_new gives up.
template <class IsNew>
bool Gather(const DecimateState* s, const double* unit_normals, uint32_t v, const double* n, double* sum, uint32_t* k,
            double* spread, IsNew&& is_new) {
  // Adds up the positions of the distinct neighbours in sum, counts them in k and keeps the
  // largest squared tangential distance in spread. The caller must zero all three first.
  const double* pv = s->vertices[v].position;
  for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
    const uint32_t ti = c / 3;
    const DecimateTriangle& t = s->triangles[ti];
    if (!t.alive || t.v[c % 3] != v) continue;
    const double* fn = unit_normals + 3 * uint64_t{ti};
    // The cone is about 20 degrees wide on each side of n. A degenerate triangle has a zero unit
    // normal, so its product is 0 and it is skipped as well.
    if (fn[0] * n[0] + fn[1] * n[1] + fn[2] * n[2] < kSurfaceCone) continue;
    for (uint32_t j = 1; j < 3; ++j) {
      const uint32_t l = t.v[(c % 3 + j) % 3];
      const double* pl = s->vertices[l].position;
      const double d[3] = {pl[0] - pv[0], pl[1] - pv[1], pl[2] - pv[2]};
      // Splits the offset to the neighbour into a height along n and a part in the tangent plane.
      // Only the second part counts for the spread.
      const double h = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
      const double t3[3] = {d[0] - h * n[0], d[1] - h * n[1], d[2] - h * n[2]};
      const double g = t3[0] * t3[0] + t3[1] * t3[1] + t3[2] * t3[2];
      if (g > *spread) *spread = g;
      // Two triangles that share an edge at v both reach its far end, which would otherwise weigh
      // twice in the centroid. The spread above is a maximum, so repeats do it no harm.
      const int fresh = is_new(l);
      if (fresh < 0) return false;
      if (fresh) {
        sum[0] += pl[0];
        sum[1] += pl[1];
        sum[2] += pl[2];
        ++*k;
      }
    }
  }
  return true;
}

// For a circle with height h over a chord of half length r, the curvature is 2h / (h * h + r * r).
// With h of 1 and spread 9 that is 2 / 10 = 0.2, a radius of 5. Every early return leaves
// curvature[v] as it was, so callers zero it beforehand.
void Store(const DecimateState* s, uint32_t v, const double* n, const double* sum, uint32_t k, double spread,
           float* curvature) {
  if (k <= 1 || spread <= s->diagonal_sq * kSpreadFloor) return;
  const double* p = s->vertices[v].position;
  const double c[3] = {p[0] - sum[0] / k, p[1] - sum[1] / k, p[2] - sum[2] / k};
  const double h = std::fabs(c[0] * n[0] + c[1] * n[1] + c[2] * n[2]);
  if (!(h > 0.0)) return;
  const double kappa = 2.0 * h / (h * h + spread);
  if (kappa > 0.0 && std::isfinite(kappa)) curvature[v] = static_cast<float>(kappa);
}

bool Examined(const DecimateState* s, uint32_t v) {
  return (s->vertices[v].flags & kDecimateValid) && s->vertices[v].corner_head != kDecimateNone;
}

}  // namespace

// Returns 0 only when the neighbours overflow the local set, and then nothing has been stored.
// Vertices without a usable surface return 1, as there is nothing to redo. It writes no shared
// data but curvature[v], which lets vertices run in parallel.
int Decimate_vertex_curvature(const DecimateState* s, const double* unit_normals, float* curvature, uint32_t v) {
  if (!Examined(s, v)) return 1;
  double n[3];
  if (!Reference_normal(s, v, n)) return 1;
  uint32_t set[kCurvatureLocalNeighbours];
  uint32_t set_count = 0;
  double sum[3] = {0, 0, 0}, spread = 0;
  uint32_t k = 0;
  const bool fits = Gather(s, unit_normals, v, n, sum, &k, &spread, [&](uint32_t l) -> int {
    for (uint32_t i = 0; i < set_count; ++i)
      if (set[i] == l) return 0;
    if (set_count == kCurvatureLocalNeighbours) return -1;
    set[set_count++] = l;
    return 1;
  });
  if (!fits) return 0;
  Store(s, v, n, sum, k, spread, curvature);
  return 1;
}

// Has no limit on neighbours but writes the vertex stamps shared through the state, so calls must
// not overlap.
void Decimate_vertex_curvature_unbounded(DecimateState* s, const double* unit_normals, float* curvature,
                                         uint32_t v) {
  if (!Examined(s, v)) return;
  double n[3];
  if (!Reference_normal(s, v, n)) return;
  // Each call takes a new generation, so old stamps need no clearing. The step after -2 would be
  // 0, the value of a cleared stamp, so the stamps are zeroed there and the count restarts at 2.
  if (s->stamp_generation == -2) {
    std::memset(s->vertex_stamps, 0, s->vertex_count * sizeof(int32_t));
    s->stamp_generation = 2;
  } else {
    s->stamp_generation += 2;
  }
  const int32_t gen = s->stamp_generation;
  double sum[3] = {0, 0, 0}, spread = 0;
  uint32_t k = 0;
  Gather(s, unit_normals, v, n, sum, &k, &spread, [&](uint32_t l) -> int {
    if (s->vertex_stamps[l] == gen) return 0;
    s->vertex_stamps[l] = gen;
    return 1;
  });
  Store(s, v, n, sum, k, spread, curvature);
}

// Does nothing for a ratio of 1 or more. Returns 0 only when an allocation fails, and the state
// then keeps its old curvature array.
int Decimate_compute_curvature(DecimateState* s) {
  if (s->ratio >= 1.0f) return 1;
  const uint64_t nv = s->vertex_count, nt = s->triangle_count;
  HeapScope scope;
  // Zeroed because vertices without a result are not written later.
  float* curvature = scope.calloc_array<float>(nv ? nv : 1);
  double* normals = scope.alloc_array<double>(3 * (nt ? nt : 1));
  const uint64_t chunks = Decimate_chunk_count(nv);
  uint8_t* redo = scope.calloc_array<uint8_t>(chunks ? chunks : 1);
  if (!curvature || !normals || !redo) return 0;
  Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float* a = s->triangles[i].area_vector;
      const double x = a[0], y = a[1], z = a[2];
      const double l = x * x + y * y + z * z;
      double* n = normals + 3 * i;
      if (l > DBL_MIN && std::isfinite(l)) {
        const double inv = 1.0 / std::sqrt(l);
        n[0] = x * inv;
        n[1] = y * inv;
        n[2] = z * inv;
      } else {
        n[0] = n[1] = n[2] = 0.0;
      }
    }
  });
  // Must follow the normals pass, since a vertex reads the unit normals of all its triangles. Each
  // chunk sets only its own redo byte, so that needs no atomics.
  Decimate_parallel_chunks(nv, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v)
      if (!Decimate_vertex_curvature(s, normals, curvature, static_cast<uint32_t>(v))) redo[c] = 1;
  });
  const uint64_t size = Decimate_chunk_size(nv);
  for (uint64_t c = 0; c < chunks; ++c) {
    if (!redo[c]) continue;
    // The last chunk may be short: with 10 vertices and a size of 4, chunk 2 runs from 8 to 10.
    // The size must be the one the parallel pass used, or redo flags would point at other
    // vertices.
    const uint64_t lo = c * size, hi = nv - lo < size ? nv : lo + size;
    for (uint64_t v = lo; v < hi; ++v) {
      curvature[v] = 0.0f;
      Decimate_vertex_curvature_unbounded(s, normals, curvature, static_cast<uint32_t>(v));
    }
  }
  Heap_free(s->curvature);
  // The array leaves the scope here and belongs to the state, while the normals and flags are
  // freed on return.
  s->curvature = scope.keep(curvature);
  return 1;
}

}  // namespace brim
