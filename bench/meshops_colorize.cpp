// Ambient occlusion against Embree 3 on the same rays: a closed bumpy
// sphere of about 1e6 points, 64 cosine-weighted hemisphere rays per point
// over the default reach (a tenth of the bounds diagonal). Ours is
// MeshOps_ambient_occlusion end to end (normals, tree validation, rays);
// the peer casts the same origins and directions with rtcOccluded1 from
// the same parallel loop and grain, its scene built robust at medium
// quality outside the timing. Counters: rays per second and the hit total,
// so both sides can be seen to answer the same question.
//
// Thickness (straight rays) and bent normals: the batch ray queries against
// one query per ray, both ours (rows *_Batched and *_RayAtATime below).
//
// BRIM_BENCH_AO_POINTS sets the point count (default 1e6).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_inputs.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace {

using namespace brim;

// Runs three mesh fields (ambient occlusion, straight thickness, bent normals) in pairs of rows,
// each pair computing one field by two routes over a single shared sphere. Sphere builds that mesh
// and its triangle tree once, and EmbreeSide copies the mesh into a peer scene once. Setup that a
// row needs, such as reach, offset and direction tables, happens before its timed loop, while
// normals are computed inside it. Every row reports a total (hits, sum or sum_z) taken from its
// last iteration, so the two rows of a pair can be compared for agreement as well as for speed.
constexpr int32_t kRays = 64;

// Receives the generator's output: point columns plus a flat list of corner indices, three per
// triangle. Sphere passes both arrays on to the Geometry and does not free them here.
struct Soup {
  VectorArray points;
  IntArray indices;
};

// The static initialiser runs on the first call and later calls return the same pointer, so all
// rows share one mesh that lives until the program ends. It aborts if memory or the tree build
// fails, since no row could run without them.
Geometry* Sphere() {
  static Geometry* g = [] {
    const char* v = std::getenv("BRIM_BENCH_AO_POINTS");
    // strtoull yields 0 for text that is not a number, so an unset, zero or unreadable variable
    // falls back to one million points.
    const uint64_t points = v && std::strtoull(v, nullptr, 10) ? std::strtoull(v, nullptr, 10) : 1000000ull;
    Soup s{};
    VectorArray_init(&s.points);
    // A closed triangle mesh has about twice as many faces as points, hence 2 * points: one
    // million points ask for two million triangles.
    Bench_bumpy_sphere(&s, static_cast<uint32_t>(2 * points));
    auto* m = new Geometry;
    Geometry_init(m);
    m->positions = s.points;
    m->corner_points = s.indices;
    const uint64_t faces = s.indices.count / 3;
    if (!PodArray_resize(AsPod(&m->face_offsets), faces + 1)) std::abort();
    // There is one more offset than there are faces: face f owns corners 3f up to 3f + 3, so two
    // triangles give 0, 3, 6. The loop therefore runs to f == faces inclusive.
    for (uint64_t f = 0; f <= faces; ++f) m->face_offsets.data[f] = int32_t(3 * f);
    // Building the tree here keeps its cost out of the timed loops, and the RayAtATime rows read
    // g->tri_bvh directly.
    if (!Geometry_ensure_triangle_bvh(m, 0)) std::abort();
    return m;
  }();
  return g;
}

// The reach and offset MeshOps_ambient_occlusion derives for defaults.
void Reach(const Geometry* g, float* max_d, float* bias) {
  const Bounds b = Geometry_bounds(g);
  const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  *max_d = std::max(1e-4f, 0.1f * d);
  *bias = std::max(1e-5f, 1e-5f * d);
}

// Gives Embree as many threads as our pool has. The device is created once and shared by the scene
// and its geometry.
RTCDevice Device() {
  static RTCDevice device = [] {
    char config[64];
    std::snprintf(config, sizeof config, "threads=%u", Parallel_thread_count());
    RTCDevice d = rtcNewDevice(config);
    if (!d) std::abort();
    return d;
  }();
  return device;
}

// Owns the vertex and index memory that the Embree scene reads in place. The vectors must not be
// resized or destroyed while the scene is in use, so EmbreeSide allocates this object once and
// never deletes it.
struct Peer {
  RTCScene scene;
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
};

Peer* EmbreeSide() {
  static Peer* p = [] {
    const Geometry* g = Sphere();
    auto* e = new Peer;
    const uint64_t n = Geometry_point_count(g);
    // Embree may read a vertex with a 16-byte load, which runs past the last 12-byte point. The
    // four spare floats keep that read inside the allocation.
    e->xyz.resize(3 * n + 4);
    for (uint64_t i = 0; i < n; ++i) {
      e->xyz[3 * i] = g->positions.x.data[i];
      e->xyz[3 * i + 1] = g->positions.y.data[i];
      e->xyz[3 * i + 2] = g->positions.z.data[i];
    }
    e->tri.assign(g->corner_points.data, g->corner_points.data + g->corner_points.count);
    e->scene = rtcNewScene(Device());
    rtcSetSceneFlags(e->scene, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(e->scene, RTC_BUILD_QUALITY_MEDIUM);
    RTCGeometry geo = rtcNewGeometry(Device(), RTC_GEOMETRY_TYPE_TRIANGLE);
    // Shared buffers are not copied: Embree keeps the pointers, with a stride of 12 bytes for
    // three floats here and three indices below.
    rtcSetSharedGeometryBuffer(geo, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, e->xyz.data(), 0, 12, n);
    rtcSetSharedGeometryBuffer(geo, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, e->tri.data(), 0, 12,
                               e->tri.size() / 3);
    rtcCommitGeometry(geo);
    rtcAttachGeometry(e->scene, geo);
    // The scene holds its own reference once the geometry is attached, so the local one can be
    // dropped. rtcCommitScene then builds the tree, which must happen before any ray is cast.
    rtcReleaseGeometry(geo);
    rtcCommitScene(e->scene);
    return e;
  }();
  return p;
}

void Report(benchmark::State& state, double hits) {
  const double rays = static_cast<double>(Geometry_point_count(Sphere())) * kRays;
  // The value is the ray count of one iteration; this flag multiplies it by the iterations and
  // divides by the elapsed time. One million points make 64 million rays, so half a second per
  // iteration reads as 128 million rays/s. Points skipped for a missing normal are still counted.
  state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hits"] = hits;
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
}

void AmbientOcclusion_Ours(benchmark::State& state) {
  Geometry* g = Sphere();
  const AmbientOcclusionOptions o{kRays, 0.0f, 0.0f, 1, 0};
  double hits = 0;
  for (auto _ : state) {
    FloatArray f{};
    MeshOps_ambient_occlusion(&f, g, &o);
    hits = 0;
    // Each value is a fraction of kRays, so multiplying restores a hit count: 0.25 becomes 16 of
    // 64. Report gets the rounded sum, which removes small float errors.
    for (uint64_t i = 0; i < f.count; ++i) hits += f.data[i] * kRays;
    PodArray_free(AsPod(&f));
  }
  Report(state, std::round(hits));
}

void AmbientOcclusion_Embree(benchmark::State& state) {
  Geometry* g = Sphere();
  Peer* e = EmbreeSide();
  float max_d, bias;
  Reach(g, &max_d, &bias);
  FloatArray dx{}, dy{}, dz{};
  if (!MeshOps_hemisphere_directions(kRays, 1, &dx, &dy, &dz)) std::abort();
  const uint64_t n = Geometry_point_count(g);
  std::vector<uint32_t> per_point(n);
  double hits = 0;
  for (auto _ : state) {
    // Normals are part of the work on both sides.
    VectorArray normals = MeshOps_copy_vertex_normals(g);
    // Each point writes only its own slot in per_point, so the chunks need no locking, and the
    // hits are added up after the loop ends.
    Parallel_for_from(4096, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (uint64_t i = lo; i < hi; ++i) {
        Vec3 nn{normals.x.data[i], normals.y.data[i], normals.z.data[i]};
        const float l2 = nn.x * nn.x + nn.y * nn.y + nn.z * nn.z;
        // A normal shorter than 1e-6 gives no usable direction. The slot must still be set to 0,
        // because per_point is reused and would otherwise keep the previous iteration's count.
        if (l2 < 1e-12f) {
          per_point[i] = 0;
          continue;
        }
        const float inv = 1.0f / std::sqrt(l2);
        nn = {nn.x * inv, nn.y * inv, nn.z * inv};
        Vec3 t, b;
        MeshOps_tangent_frame(nn, &t, &b);
        uint32_t count = 0;
        for (int32_t k = 0; k < kRays; ++k) {
          const float x = dx.data[k], y = dy.data[k], z = dz.data[k];
          // The ray is built afresh for each direction because rtcOccluded1 overwrites tfar on a
          // hit.
          RTCRay ray{};
          ray.org_x = g->positions.x.data[i] + nn.x * bias;
          ray.org_y = g->positions.y.data[i] + nn.y * bias;
          ray.org_z = g->positions.z.data[i] + nn.z * bias;
          // Turns the table direction, whose z axis is the normal, into mesh space using the frame
          // t, b, nn. The table entry (0, 0, 1) becomes nn itself.
          ray.dir_x = x * t.x + y * b.x + z * nn.x;
          ray.dir_y = x * t.y + y * b.y + z * nn.y;
          ray.dir_z = x * t.z + y * b.z + z * nn.z;
          ray.tnear = bias;
          ray.tfar = max_d;
          ray.mask = 0xFFFFFFFFu;
          rtcOccluded1(e->scene, &ctx, &ray);
          // Embree sets tfar to minus infinity when something blocks the ray and leaves it at
          // max_d otherwise, so the sign alone tells a hit.
          count += ray.tfar < 0.0f ? 1 : 0;
        }
        per_point[i] = count;
      }
    });
    VectorArray_free(&normals);
    hits = 0;
    for (uint32_t c : per_point) hits += c;
  }
  Report(state, hits);
  for (FloatArray* a : {&dx, &dy, &dz}) PodArray_free(AsPod(a));
}

// Straight-in thickness and bent normals cast whole batches through the
// batch ray queries; the RayAtATime rows are the same fields with one query
// per ray from the per-point loop, as before the batches. Same mesh, rays
// and reach on both sides; normals are part of the work on both.
constexpr int32_t kBentRays = 16;

void Thickness_Straight_Batched(benchmark::State& state) {
  Geometry* g = Sphere();
  const ThicknessOptions o{0.0f, 0.0f, 1, 0.0f, 1, 1.0f, 0, 0};
  double sum = 0;
  for (auto _ : state) {
    FloatArray f{};
    MeshOps_thickness(&f, g, &o);
    sum = 0;
    for (uint64_t i = 0; i < f.count; ++i) sum += f.data[i];
    PodArray_free(AsPod(&f));
  }
  state.counters["sum"] = sum;
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
}

void Thickness_Straight_RayAtATime(benchmark::State& state) {
  Geometry* g = Sphere();
  const Bounds b = Geometry_bounds(g);
  const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
  const float diag = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Here the reach is the whole diagonal, not the tenth that Reach returns, so a ray can cross the
  // full mesh.
  const float max_d = std::max(1e-4f, diag), bias = std::max(1e-5f, 1e-5f * diag);
  const uint64_t n = Geometry_point_count(g);
  std::vector<float> v(n);
  double sum = 0;
  for (auto _ : state) {
    VectorArray normals = MeshOps_copy_vertex_normals(g);
    Parallel_for_from(4096, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        Vec3 nn{normals.x.data[i], normals.y.data[i], normals.z.data[i]};
        const float l2 = nn.x * nn.x + nn.y * nn.y + nn.z * nn.z;
        // A point without a usable normal falls back to the z axis instead of being skipped, so
        // every point casts one ray.
        nn = l2 < 1e-12f ? Vec3{0, 0, 1} : Vec3{nn.x / std::sqrt(l2), nn.y / std::sqrt(l2), nn.z / std::sqrt(l2)};
        // The origin is moved inwards by bias and the ray continues inwards, so it does not start
        // on the surface it is leaving.
        const float o[3] = {g->positions.x.data[i] - nn.x * bias, g->positions.y.data[i] - nn.y * bias,
                            g->positions.z.data[i] - nn.z * bias};
        const float d[3] = {-nn.x, -nn.y, -nn.z};
        const RayHit h = Bvh_cast_ray(g->tri_bvh, o, d, 1, 0, 0.0f, max_d, 0, 0.0f, 0.0f);
        // The distance starts bias below the surface, so bias is added back before scaling. With
        // max_d = 3 and bias = 0.00003, a hit at 1.49997 gives 1.5 / 3 = 0.5. A miss counts as
        // full thickness, 1.
        v[i] = h.hit ? std::min(max_d, h.distance + bias) / max_d : 1.0f;
      }
    });
    VectorArray_free(&normals);
    sum = 0;
    for (float x : v) sum += x;
  }
  state.counters["sum"] = sum;
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
}

void BentNormals_Batched(benchmark::State& state) {
  Geometry* g = Sphere();
  const BentNormalOptions o{kBentRays, 0.0f, 0.0f, 1};
  double sum = 0;
  for (auto _ : state) {
    VectorArray out;
    VectorArray_init(&out);
    MeshOps_bent_normals(&out, g, &o);
    sum = 0;
    for (uint64_t i = 0; i < out.count; ++i) sum += out.z.data[i];
    VectorArray_free(&out);
  }
  state.counters["sum_z"] = sum;
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
}

void BentNormals_RayAtATime(benchmark::State& state) {
  Geometry* g = Sphere();
  if (!Geometry_ensure_triangle_bvh(g, 1)) std::abort();
  float max_d, bias;
  Reach(g, &max_d, &bias);
  FloatArray dx{}, dy{}, dz{};
  if (!MeshOps_hemisphere_directions(kBentRays, 1, &dx, &dy, &dz)) std::abort();
  const uint64_t n = Geometry_point_count(g);
  std::vector<Vec3> out(n);
  double sum = 0;
  for (auto _ : state) {
    VectorArray normals = MeshOps_copy_vertex_normals(g);
    Parallel_for_from(4096, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const Vec3 held{normals.x.data[i], normals.y.data[i], normals.z.data[i]};
        const float l2 = held.x * held.x + held.y * held.y + held.z * held.z;
        const Vec3 nn = l2 < 1e-12f ? Vec3{0, 0, 1}
                                    : Vec3{held.x / std::sqrt(l2), held.y / std::sqrt(l2), held.z / std::sqrt(l2)};
        const float origin[3] = {g->positions.x.data[i] + nn.x * bias, g->positions.y.data[i] + nn.y * bias,
                                 g->positions.z.data[i] + nn.z * bias};
        Vec3 t, b;
        MeshOps_tangent_frame(nn, &t, &b);
        Vec3 acc{0, 0, 0};
        for (int32_t k = 0; k < kBentRays; ++k) {
          const float x = dx.data[k], y = dy.data[k], z = dz.data[k];
          const float d[3] = {x * t.x + y * b.x + z * held.x, x * t.y + y * b.y + z * held.y,
                              x * t.z + y * b.z + z * held.z};
          // A blocked direction is dropped, so acc sums just the open ones.
          if (Bvh_ray_hit_padded(g->tri_bvh, origin, d, bias, max_d, 0.0f)) continue;
          acc = {acc.x + d[0], acc.y + d[1], acc.z + d[2]};
        }
        const float a2 = acc.x * acc.x + acc.y * acc.y + acc.z * acc.z;
        // Open directions (0.6, 0, 0.8) and (-0.6, 0, 0.8) add up to (0, 0, 1.6), which normalises
        // to (0, 0, 1). When every ray is blocked acc stays zero, and the point's normal is used
        // to avoid dividing by zero.
        out[i] = a2 > 1e-20f ? Vec3{acc.x / std::sqrt(a2), acc.y / std::sqrt(a2), acc.z / std::sqrt(a2)} : nn;
      }
    });
    VectorArray_free(&normals);
    sum = 0;
    for (const Vec3& v : out) sum += v.z;
  }
  state.counters["sum_z"] = sum;
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
  for (FloatArray* a : {&dx, &dy, &dz}) PodArray_free(AsPod(a));
}

// Wall time is measured because the work is spread over pool threads, whose effort the calling
// thread's CPU time would miss.
BENCHMARK(AmbientOcclusion_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AmbientOcclusion_Embree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Thickness_Straight_Batched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Thickness_Straight_RayAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BentNormals_Batched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BentNormals_RayAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
