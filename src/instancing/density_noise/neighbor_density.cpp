// Neighbour spacing of the enabled instances over a k-d tree of their
// positions, and the density selection that thresholds it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/record/geometry.h"
#include "geometry/shells/geometry_shells.h"
#include "instancing/density_noise/density_noise.h"
#include "instancing/selections/instancing_selections.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

constexpr uint32_t kDensityLeafSize = 16;
constexpr uint64_t kDensityGrain = 256;
// On a surface more candidates are fetched, since some get rejected.
constexpr uint32_t kSurfaceQueryFactor = 4;
constexpr uint32_t kSurfaceQueryMin = 33;
constexpr float kFacingTiny = 1e-8f;
// |cos| of the angle between the gap and a normal above this: the
// neighbour sits across a fold, not beside the point on the surface.
constexpr float kAcrossSurfaceCos = 0.8f;
// Normals facing apart more than this are two sides of a thin part.
constexpr float kOpposedNormalCos = -0.5f;

struct SpacingScratch {
  VectorArray gathered;
  IntArray index{nullptr, 0, 0};  // gathered -> instance
  KdTree tree;
  KdNeighbors neighbors;
  SdfClosestResult closest;
  IntArray point_face{nullptr, 0, 0};
  IntArray face_shell{nullptr, 0, 0};
  IndexLists shells{nullptr, 0};
  SpacingScratch() {
    VectorArray_init(&gathered);
    KdTree_init(&tree);
    KdNeighbors_init(&neighbors);
    SdfClosestResult_init(&closest);
  }
  ~SpacingScratch() {
    VectorArray_free(&gathered);
    PodArray_free(AsPod(&index));
    KdTree_free(&tree);
    KdNeighbors_free(&neighbors);
    SdfClosestResult_free(&closest);
    PodArray_free(AsPod(&point_face));
    PodArray_free(AsPod(&face_shell));
    IndexLists_free(&shells);
  }
  SpacingScratch(const SpacingScratch&) = delete;
  SpacingScratch& operator=(const SpacingScratch&) = delete;
};

// Fills s.point_face (closest face per gathered point, -1 for none) and
// s.face_shell. 0 when the surface cannot answer.
int Surface_faces_and_shells(Geometry* surface, SpacingScratch& s, uint64_t n) {
  if (!surface) return 0;
  const uint64_t faces = Geometry_face_count(surface);
  if (faces == 0) return 0;
  s.shells = Geometry_shell_faces(surface);
  if (s.shells.count == 0) return 0;
  const Bvh* tree = Geometry_cached_bvh(surface);
  if (!tree && Geometry_ensure_triangle_bvh_corners_locked(surface)) tree = Geometry_cached_bvh(surface);
  if (!tree) return 0;
  if (!IntArray_fill(&s.face_shell, faces, -1)) return 0;
  for (uint64_t sh = 0; sh < s.shells.count; ++sh) {
    const IntArray& list = s.shells.items[sh];
    for (uint64_t j = 0; j < list.count; ++j) {
      const int32_t f = list.data[j];
      if (f >= 0 && static_cast<uint64_t>(f) < faces) s.face_shell.data[f] = static_cast<int32_t>(sh);
    }
  }
  sdf_closest(tree, &s.closest, &s.gathered, -1.0f);
  if (s.closest.count != n || s.closest.found.count < n || s.closest.primitive.count < n ||
      VectorArray_length(&s.closest.point) < n || VectorArray_length(&s.closest.normal) < n)
    return 0;
  if (!IntArray_fill(&s.point_face, n, -1)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t prim = s.closest.primitive.data[i];
    if (!s.closest.found.data[i] || prim < 0) continue;
    const uint32_t face = Bvh_original_index(tree, static_cast<uint32_t>(prim));
    // A face the table does not know cannot be matched to a shell.
    if (face < faces) s.point_face.data[i] = static_cast<int32_t>(face);
  }
  return 1;
}

// 1 when neighbour b of a lies on the same shell, beside a along the
// surface rather than across it.
bool Same_surface_side(const SpacingScratch& s, uint64_t a, uint64_t b) {
  const int32_t fa = s.point_face.data[a], fb = s.point_face.data[b];
  if (fa < 0 || fb < 0) return false;
  const int32_t sa = s.face_shell.data[fa], sb = s.face_shell.data[fb];
  // Faces outside every shell belong to no connected part.
  if (sa < 0 || sa != sb) return false;
  const Vec3 pa = VectorArray_get(&s.closest.point, a), pb = VectorArray_get(&s.closest.point, b);
  const Vec3 na = VectorArray_get(&s.closest.normal, a), nb = VectorArray_get(&s.closest.normal, b);
  const Vec3 d{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
  const float m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float la = std::sqrt(na.x * na.x + na.y * na.y + na.z * na.z);
  const float lb = std::sqrt(nb.x * nb.x + nb.y * nb.y + nb.z * nb.z);
  if (!(m > kFacingTiny && la > kFacingTiny && lb > kFacingTiny)) return true;
  const float ca = std::fabs(d.x * na.x + d.y * na.y + d.z * na.z) / (la * m);
  const float cb = std::fabs(d.x * nb.x + d.y * nb.y + d.z * nb.z) / (lb * m);
  const float cn = (na.x * nb.x + na.y * nb.y + na.z * nb.z) / (la * lb);
  // Written so that a NaN rejects.
  return ca <= kAcrossSurfaceCos && cb <= kAcrossSurfaceCos && cn >= kOpposedNormalCos;
}

}  // namespace

int Instancing_neighbor_spacing(const Instancing* inst, int32_t k, int32_t on_surface, Geometry* surface,
                                FloatArray* values) {
  if (!values || !Instancing_is_valid(inst)) return 0;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const PointsRecord& p = inst->points;
  if (!FloatArray_fill(values, p.count, nan)) return 0;
  const uint32_t kk = static_cast<uint32_t>(k < 1 ? 1 : (k > kDensityMaxNeighbors ? kDensityMaxNeighbors : k));

  SpacingScratch s;
  const uint64_t active = Points_active_count(&p);
  if (!VectorArray_reserve(&s.gathered, active) || !PodArray_reserve(AsPod(&s.index), active)) return 0;
  for (uint64_t i = 0; i < p.count; ++i) {
    if (!BitArray_get(&p.enabled, i)) continue;
    if (!VectorArray_push(&s.gathered, VectorArray_get(&p.positions, i))) return 0;
    if (!IntArray_push(&s.index, static_cast<int32_t>(i))) return 0;
  }
  const uint64_t n = VectorArray_length(&s.gathered);
  if (n == 0) return 1;
  if (n == 1) {
    values->data[s.index.data[0]] = inf;
    return 1;
  }
  if (n > UINT32_MAX) return 0;
  const uint32_t kn = static_cast<uint32_t>(kk < n - 1 ? kk : n - 1);
  uint32_t q = kn + 1;
  if (on_surface) {
    const uint64_t wide = std::max<uint64_t>(uint64_t{kSurfaceQueryFactor} * kn + 1, kSurfaceQueryMin);
    q = static_cast<uint32_t>(wide < n ? wide : n);
  }
  KdTree_build(&s.tree, &s.gathered, kDensityLeafSize);
  if (KdTree_is_empty(&s.tree)) return 0;
  KdTree_k_nearest_each(&s.tree, &s.gathered, q, nullptr, 1, &s.neighbors);
  if (s.neighbors.indices.count != n * q || s.neighbors.distances.count != n * q) return 0;

  // Without a usable surface every value stays NaN: nothing is selected.
  if (on_surface && !Surface_faces_and_shells(surface, s, n)) return 1;

  const int32_t* nb = s.neighbors.indices.data;
  const float* nd = s.neighbors.distances.data;
  float* out = values->data;
  const bool surface_mode = on_surface != 0;
  Parallel_for(0, n, kDensityGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      double sum = 0.0;
      uint32_t taken = 0;
      for (uint32_t j = 0; j < q && taken < kn; ++j) {
        const int32_t b = nb[a * q + j];
        const float d = nd[a * q + j];
        if (b < 0 || static_cast<uint64_t>(b) == a || !std::isfinite(d)) continue;
        if (surface_mode && !Same_surface_side(s, a, static_cast<uint64_t>(b))) continue;
        sum += d;
        ++taken;
      }
      out[s.index.data[a]] = taken == kn ? static_cast<float>(sum / kn) : inf;
    }
  });
  return 1;
}

int Instancing_select_by_neighbor_density(const Instancing* inst, float distance, int32_t k, int32_t sparse,
                                          int32_t on_surface, Geometry* surface, IntArray* out) {
  if (!out || !Instancing_is_valid(inst) || !std::isfinite(distance)) return 0;
  const uint64_t n = inst->points.count;
  FloatArray values{nullptr, 0, 0};
  BitArray mask{nullptr, 0, 0};
  int ok = BitArray_init_fill(&mask, n, 0);
  if (ok && n > 0) ok = Instancing_neighbor_spacing(inst, k, on_surface, surface, &values);
  if (ok) {
    const float t = distance > 0.0f ? distance : 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
      const float v = values.data[i];
      // Comparisons with NaN are false, so NaN is never selected.
      if (sparse ? v > t : v <= t) BitArray_set(&mask, i, 1);
    }
    ok = Instancing_emit_selection(&mask, 0, out);
  }
  PodArray_free(AsPod(&values));
  BitArray_free(&mask);
  return ok;
}

}  // namespace brim
