// Instancing_uv_scatter: corner arrays of a private triangulated copy, the
// UV area matched to the surface area, then the grid or the sampler in UV
// space mapped back through each sample's triangle and weights.
#include <cmath>
#include <mutex>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "geometry/record/geometry.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "instancing/uv_scatter/uv_scatter.h"
#include "meshops/uv/uv.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/sampler/sampler_pass.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

namespace {

constexpr uint32_t kTriangulation = 2;
constexpr uint32_t kTreeMethod = 2;
constexpr int32_t kSphericalAxis = 2;
constexpr float kNoArea = 1e-20f;
// A layout whose area is this small a share of the most its triangles could
// span (half the product of two edge lengths each) is flat up to float
// rounding: its area, and so the factor that rescales it, is noise.
constexpr double kFlatLayoutShare = 1e-6;
constexpr int32_t kDefaultAttempts = 10;
constexpr uint32_t kObjectSeedOffset = 17;

// Everything one call owns, released on every path.
struct UvScope {
  Geometry copy;
  Geometry uv_mesh;
  MeshTriangles triangles;
  VectorArray corner_uvs, normals;
  VectorArray uv, position, normal;  // per triangle slot
  Bvh tree;
  PoissonSamples samples;
  ClosestHits hits{};
  Instancing local;
  UvScope() {
    Geometry_init(&copy);
    Geometry_init(&uv_mesh);
    MeshTriangles_init(&triangles);
    for (VectorArray* v : {&corner_uvs, &normals, &uv, &position, &normal}) VectorArray_init(v);
    Bvh_init(&tree);
    PoissonSamples_init(&samples);
    Instancing_init(&local);
  }
  ~UvScope() {
    Geometry_free(&copy);
    Geometry_free(&uv_mesh);
    MeshTriangles_free(&triangles);
    for (VectorArray* v : {&corner_uvs, &normals, &uv, &position, &normal}) VectorArray_free(v);
    Bvh_free(&tree);
    PoissonSamples_free(&samples);
    ClosestHits_free(&hits);
    Instancing_free(&local);
  }
  UvScope(const UvScope&) = delete;
  UvScope& operator=(const UvScope&) = delete;
};

// The three slot arrays of the copy's triangulation; false when a slot
// names a missing corner or memory runs out.
bool SlotArrays(UvScope& s) {
  const uint64_t N = s.triangles.corners.count;
  const Vec3 zero{0.0f, 0.0f, 0.0f};
  if (!VectorArray_resize_fill(&s.uv, N, zero) || !VectorArray_resize_fill(&s.position, N, zero) ||
      !VectorArray_resize_fill(&s.normal, N, zero))
    return false;
  const uint64_t corners = Geometry_corner_count(&s.copy), points = Geometry_point_count(&s.copy);
  const uint64_t normals = VectorArray_length(&s.normals);
  for (uint64_t slot = 0; slot < N; ++slot) {
    const uint64_t c = static_cast<uint32_t>(s.triangles.corners.data[slot]);
    if (c >= corners) return false;
    const uint64_t p = static_cast<uint32_t>(s.copy.corner_points.data[c]);
    if (p >= points) return false;
    const Vec3 uv = VectorArray_get(&s.corner_uvs, c);
    VectorArray_set(&s.uv, slot, Vec3{uv.x, uv.y, 0.0f});
    VectorArray_set(&s.position, slot, VectorArray_get(&s.copy.positions, p));
    VectorArray_set(&s.normal, slot, p < normals ? VectorArray_get(&s.normals, p) : Vec3{0.0f, 1.0f, 0.0f});
  }
  return true;
}

// Scales the UVs so their area equals the surface's. False when the layout
// is flat (see kFlatLayoutShare): sampling it would spread a few samples
// along slivers stretched to the surface's whole area.
bool MatchArea(UvScope& s) {
  const uint64_t T = s.triangles.corners.count / 3;
  float auv = 0.0f;
  double area_sum = 0.0, span_sum = 0.0;
  for (uint64_t t = 0; t < T; ++t) {
    const Vec3 a = VectorArray_get(&s.uv, 3 * t), b = VectorArray_get(&s.uv, 3 * t + 1);
    const Vec3 c = VectorArray_get(&s.uv, 3 * t + 2);
    const Vec3 e1 = Vec3_sub(b, a), e2 = Vec3_sub(c, a);
    auv += 0.5f * Vec3_length(Vec3_cross(e1, e2));
    const double cross = double(e1.x) * e2.y - double(e1.y) * e2.x;
    area_sum += 0.5 * std::fabs(cross);
    span_sum += 0.5 * std::sqrt((double(e1.x) * e1.x + double(e1.y) * e1.y) * (double(e2.x) * e2.x + double(e2.y) * e2.y));
  }
  const bool flat = !(area_sum > kFlatLayoutShare * span_sum);
  const float area = Geometry_area(&s.copy);
  const float f = area > kNoArea && auv > kNoArea ? std::sqrt(area / auv) : 1.0f;
  if (f == 1.0f) return !flat;
  for (uint64_t i = 0; i < VectorArray_length(&s.uv); ++i) {
    s.uv.x.data[i] *= f;
    s.uv.y.data[i] *= f;
  }
  return !flat;
}

bool Stratified(UvScope& s, const ScatterOptions& o, int32_t G, uint64_t* placed) {
  const uint64_t T = s.triangles.corners.count / 3;
  uint64_t H = T * static_cast<uint64_t>(G) * static_cast<uint64_t>(G);
  if (o.max_count > 0 && o.max_count < H) H = o.max_count;
  if (H == 0 || !Instancing_resize(&s.local, H)) return false;
  const Vec3 up{o.up[0], o.up[1], o.up[2]};
  for (uint64_t t = 0; t < T && *placed < H; ++t) {
    Points_place_triangle_grid(&s.local.points, placed, H, VectorArray_get(&s.position, 3 * t),
                               VectorArray_get(&s.position, 3 * t + 1), VectorArray_get(&s.position, 3 * t + 2),
                               VectorArray_get(&s.normal, 3 * t), VectorArray_get(&s.normal, 3 * t + 1),
                               VectorArray_get(&s.normal, 3 * t + 2), up, o.align, o.scale, G, 1.0f, nullptr);
  }
  if (*placed > H) *placed = H;  // the grid counts past the limit it stops writing at
  return true;
}

bool Sampled(UvScope& s, const ScatterOptions& o, uint64_t* placed) {
  const uint64_t T = s.triangles.corners.count / 3;
  std::vector<int32_t> polygons;
  polygons.reserve(4 * T);
  for (uint64_t t = 0; t < T; ++t)
    for (int32_t k : {static_cast<int32_t>(3 * t), static_cast<int32_t>(3 * t + 1), static_cast<int32_t>(3 * t + 2), -1})
      polygons.push_back(k);
  Geometry built = Geometry_from_polygons(&s.uv, polygons.data(), polygons.size());
  Geometry_move(&s.uv_mesh, &built);
  Geometry_free(&built);
  if (Geometry_face_count(&s.uv_mesh) == 0) return false;

  PoissonSamplerOptions sampler;
  PoissonSamplerOptions_init(&sampler);
  sampler.density = o.density;
  sampler.max_points = o.max_count;
  sampler.seed = o.seed;
  sampler.trials_per_cell = static_cast<uint32_t>(o.attempts > 0 ? o.attempts : kDefaultAttempts);
  sampler.mode = kPoissonUniform;
  {
    HeapRefusalWatch watch;
    ScatterSamplerState& state = ScatterSamplerState_get();
    std::lock_guard<std::mutex> hold(state.lock);
    ScatterSamplerForget forget{state, watch};
    if (!state.cache) state.cache = PoissonSamplerCache_create();
    if (state.cache)
      PoissonSampler_sample_geometry_cached(&s.uv_mesh, &sampler, state.cache, &s.samples);
    else
      PoissonSampler_sample_geometry(&s.uv_mesh, &sampler, &s.samples);
  }
  const uint64_t kept = s.samples.count;
  if (kept == 0) return false;

  BvhBuildOptions build;
  BvhBuildOptions_init(&build);
  Geometry_build_triangle_bvh(&s.uv_mesh, &s.tree, &build, kTreeMethod);
  s.hits = Bvh_closest_points(&s.tree, &s.samples.positions, -1.0f);
  if (!Instancing_resize(&s.local, kept)) return false;
  const uint64_t N = s.triangles.corners.count;
  const Vec3 up{o.up[0], o.up[1], o.up[2]};
  auto blend = [](const VectorArray& v, uint64_t P, float w0, float w1, float w2) {
    const Vec3 a = VectorArray_get(&v, P), b = VectorArray_get(&v, P + 1), c = VectorArray_get(&v, P + 2);
    return Vec3{w0 * a.x + w1 * b.x + w2 * c.x, w0 * a.y + w1 * b.y + w2 * c.y, w0 * a.z + w1 * b.z + w2 * c.z};
  };
  for (uint64_t i = 0; i < kept; ++i) {
    if (i >= s.hits.count || !s.hits.found.data[i]) continue;
    const int32_t prim = s.hits.primitive.data[i];
    if (prim < 0) continue;
    const uint64_t P = 3 * static_cast<uint64_t>(Bvh_original_index(&s.tree, static_cast<uint32_t>(prim)));
    if (!(P + 2 < N)) continue;
    const float w0 = s.hits.weight_a.data[i], w1 = s.hits.weight_b.data[i], w2 = s.hits.weight_c.data[i];
    Vec3 normal = blend(s.normal, P, w0, w1, w2);
    Points_place(&s.local.points, *placed, blend(s.position, P, w0, w1, w2), &normal, up, o.align, o.scale);
    ++*placed;
  }
  return true;
}

}  // namespace

int Instancing_uv_scatter(const Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                          const ScatterOptions* options, Instancing* result) {
  if (!surface || !result || Geometry_face_count(surface) == 0 || Geometry_point_count(surface) == 0) return 0;
  ScatterOptions o;
  if (options) {
    o = *options;
  } else {
    ScatterOptions_init(&o);
  }
  // Steps that run short fall back quietly (spherical UVs not laid, a tree
  // not built): any refusal fails the call.
  HeapRefusalWatch watch;
  UvScope s;
  if (!Geometry_copy(surface, &s.copy)) return 0;
  if (!s.copy.has_uvs || VectorArray_length(&s.copy.uvs) == 0) MeshOps_uv_spherical(&s.copy, kSphericalAxis);
  if (!MeshTriangles_build(&s.copy, kTriangulation, &s.triangles) || s.triangles.corners.count < 3) return 0;
  s.corner_uvs = MeshOps_corner_uvs(&s.copy);
  s.normals = MeshOps_copy_vertex_normals(&s.copy);
  if (VectorArray_length(&s.corner_uvs) != Geometry_corner_count(&s.copy)) return 0;
  if (!SlotArrays(s)) return 0;
  const bool usable_layout = MatchArea(s);

  const int32_t subdivisions = static_cast<int32_t>(o.uv_subdivisions);
  const int32_t G = subdivisions > kUvScatterMaxSubdivisions ? kUvScatterMaxSubdivisions : subdivisions;
  // The grid places by the surface's own triangles; only sampling reads
  // the layout.
  if (G < 2 && !usable_layout) return 0;
  uint64_t placed = 0;
  if (!(G >= 2 ? Stratified(s, o, G, &placed) : Sampled(s, o, &placed))) return 0;
  if (placed == 0) return 0;
  if (placed < s.local.points.count && !Instancing_resize(&s.local, placed)) return 0;
  if (objects && object_count > 0 &&
      !Instancing_assign_objects(&s.local, objects, object_count, o.seed + kObjectSeedOffset))
    return 0;
  if (watch.refused()) return 0;
  Instancing_free(result);
  *result = s.local;
  Instancing_init(&s.local);
  return 1;
}

}  // namespace brim
