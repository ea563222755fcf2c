// Rays and hierarchy builds against Embree 3 on the same triangles, side by
// side in one binary. Rays: 1e7 random rays and 1e7 camera rays (a
// pinhole image in scanline order) over a closed bumpy sphere of 1e6
// triangles, first hit (rtcIntersect1) and occlusion over a finite range
// (rtcOccluded1), on the calling thread alone and spread over the engine's
// pool with the same parallel loop and grain for both. Embree's scene is
// built robust at medium quality. Builds: 1e6 and 1e7 triangles, ours
// through the pool, Embree with as many threads. Also Bvh_cast_rays
// against first hit called in a parallel loop.
//
// BRIM_BENCH_RAYS sets the ray count (default 1e7) when a run must be
// shorter. Counters: rays per second and hits, so both sides can be seen
// to do the same work, and the thread count, which every label repeats.
// bench/spatial_rays_before_after.sh runs the 1e6 build and first-hit rows
// of two revisions alternately: pooled, then pinned to one core.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace {

using namespace brim;

constexpr uint64_t kGrain = 64;


uint64_t RayCount() {
  const char* v = std::getenv("BRIM_BENCH_RAYS");
  const uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
  return n ? n : 10000000ull;
}

struct Mesh {
  VectorArray points{};
  IntArray indices{};
  std::vector<float> xyz;  // Embree's vertex layout, padded at the end
};

// A closed sphere of radius 50 with bumps, about n triangles.
void BumpySphere(Mesh* m, uint32_t n) {
  Bench_bumpy_sphere(m, n);
  m->xyz.resize(3 * m->points.count + 4);
  for (uint64_t i = 0; i < m->points.count; ++i) {
    m->xyz[3 * i] = m->points.x.data[i];
    m->xyz[3 * i + 1] = m->points.y.data[i];
    m->xyz[3 * i + 2] = m->points.z.data[i];
  }
}

RTCDevice Device() {
  static RTCDevice device = nullptr;
  if (!device) {
    char config[64];
    std::snprintf(config, sizeof config, "threads=%u", Parallel_thread_count());
    device = rtcNewDevice(config);
    if (!device) std::abort();
  }
  return device;
}

// Embree's scene over the same floats and corners.
RTCScene EmbreeScene(const Mesh& m, RTCDevice device) {
  RTCScene scene = rtcNewScene(device);
  rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m.xyz.data(), 0, 12,
                             m.points.count);
  rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.indices.data, 0, 12,
                             m.indices.count / 3);
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  return scene;
}

struct Rays {
  std::vector<float> o[3], d[3];
  std::vector<float> tmax;  // the occlusion range's end
  uint64_t count = 0;
};

// Random rays: origins in a cube around the sphere, each aimed at a random
// point near its centre; occlusion asks about the segment up to that point.
void RandomRays(Rays* r, uint64_t n) {
  uint64_t seed = 7;
  for (auto* v : {r->o, r->d}) {
    for (int k = 0; k < 3; ++k) v[k].resize(n);
  }
  r->tmax.assign(n, 1.0f);
  for (uint64_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      r->o[k][i] = Bench_uniform(&seed, -70, 70);
      r->d[k][i] = Bench_uniform(&seed, -20, 20) - r->o[k][i];
    }
  }
  r->count = n;
}

// A pinhole camera 150 units off the centre looking at it, unit
// directions in scanline order; occlusion looks as far as the centre.
void CameraRays(Rays* r, uint64_t n) {
  const uint64_t side = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  n = side * side;
  for (auto* v : {r->o, r->d}) {
    for (int k = 0; k < 3; ++k) v[k].resize(n);
  }
  r->tmax.assign(n, 150.0f);
  for (uint64_t y = 0; y < side; ++y) {
    for (uint64_t x = 0; x < side; ++x) {
      const uint64_t i = y * side + x;
      const double u = (x + 0.5) / side * 2 - 1, v = (y + 0.5) / side * 2 - 1;
      double d[3] = {u * 0.4, 1.0, v * 0.4};
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      r->o[0][i] = 0.0f, r->o[1][i] = -150.0f, r->o[2][i] = 0.0f;
      for (int k = 0; k < 3; ++k) r->d[k][i] = static_cast<float>(d[k] / len);
    }
  }
  r->count = n;
}

struct Scene {
  Mesh mesh;
  Bvh tree{};
  RTCScene embree = nullptr;
  Rays rays[2];  // random, camera
};

Scene* Get() {
  static Scene* s = nullptr;
  if (s) return s;
  s = new Scene;
  BumpySphere(&s->mesh, 1000000);
  Bvh_init(&s->tree);
  Bvh_build_triangles(&s->tree, &s->mesh.points, &s->mesh.indices, nullptr);
  s->embree = EmbreeScene(s->mesh, Device());
  RandomRays(&s->rays[0], RayCount());
  CameraRays(&s->rays[1], RayCount());
  return s;
}

const char* kRayKind[2] = {"random", "camera"};

inline bool OursRay(const Bvh* t, const Rays& r, uint64_t i, bool occlusion) {
  const float o[3] = {r.o[0][i], r.o[1][i], r.o[2][i]};
  const float d[3] = {r.d[0][i], r.d[1][i], r.d[2][i]};
  if (occlusion) return Bvh_ray_hit(t, o, d, 0.0f, r.tmax[i]) != 0;
  RayHit h;
  Bvh_ray_first_hit(&h, t, o, d, 0.0f, 1e30f, 0, nullptr);
  return h.hit != 0;
}

inline bool EmbreeRay(RTCScene scene, const Rays& r, uint64_t i, bool occlusion) {
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  RTCRayHit rh;
  rh.ray.org_x = r.o[0][i], rh.ray.org_y = r.o[1][i], rh.ray.org_z = r.o[2][i];
  rh.ray.dir_x = r.d[0][i], rh.ray.dir_y = r.d[1][i], rh.ray.dir_z = r.d[2][i];
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = occlusion ? r.tmax[i] : 1e30f;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.ray.time = 0.0f;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  if (occlusion) {
    rtcOccluded1(scene, &ctx, &rh.ray);
    return rh.ray.tfar < 0.0f;
  }
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &ctx, &rh);
  return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

// Args: ray kind (0 random, 1 camera), query (0 first hit, 1 occlusion),
// engine (0 ours, 1 Embree), pooled (0 calling thread, 1 pool).
void Rays_(benchmark::State& state) {
  Scene* s = Get();
  const Rays& r = s->rays[state.range(0)];
  const bool occlusion = state.range(1) != 0, embree = state.range(2) != 0, pooled = state.range(3) != 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    std::vector<uint64_t> slots(Parallel_thread_count() + 1, 0);
    auto body = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      uint64_t n = 0;
      for (uint64_t i = lo; i < hi; ++i) {
        n += embree ? EmbreeRay(s->embree, r, i, occlusion) : OursRay(&s->tree, r, i, occlusion);
      }
      slots[worker] += n;
    };
    if (pooled) {
      Parallel_for(0, r.count, kGrain, body);
    } else {
      body(0, 0, r.count);
    }
    hits = 0;
    for (uint64_t v : slots) hits += v;
  }
  state.counters["rays/s"] = benchmark::Counter(static_cast<double>(r.count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hits"] = static_cast<double>(hits);
  const uint32_t threads = pooled ? Parallel_thread_count() : 1;
  state.counters["threads"] = threads;
  // Both sides run in the same loop, so the thread count is both sides'.
  state.SetLabel(std::string(kRayKind[state.range(0)]) + (occlusion ? " occluded" : " first hit") +
                 (embree ? " embree" : " ours") + (pooled ? " pool, " : " single, ") + std::to_string(threads) +
                 (threads == 1 ? " thread" : " threads"));
}
BENCHMARK(Rays_)
    ->ArgNames({"kind", "occl", "embree", "pool"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Bvh_cast_rays over one layer against first hit in a parallel loop, on
// unit directions so both report the same distances. Args: ray kind, and
// the loop: 0 none (the cast), 1 filling the cast's five columns (hit,
// primitive, distance, point, and the normal column the record holds
// zeros in without normals), 2 filling only the first four.
void CastRays(benchmark::State& state) {
  Scene* s = Get();
  const Rays& r = s->rays[state.range(0)];
  const int64_t loop = state.range(1);
  VectorArray origins{}, directions{};
  if (!VectorArray_resize(&origins, r.count) || !VectorArray_resize(&directions, r.count)) std::abort();
  for (uint64_t i = 0; i < r.count; ++i) {
    float d[3] = {r.d[0][i], r.d[1][i], r.d[2][i]};
    const float inv = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    origins.x.data[i] = r.o[0][i], origins.y.data[i] = r.o[1][i], origins.z.data[i] = r.o[2][i];
    directions.x.data[i] = d[0] * inv, directions.y.data[i] = d[1] * inv, directions.z.data[i] = d[2] * inv;
  }
  const RaySet set{&origins, &directions, nullptr, 0.0f, 0, 0};
  uint64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    if (loop) {
      IntArray hit{}, prim{};
      FloatArray dist{};
      VectorArray point{}, normal{};
      if (!PodArray_resize(AsPod(&hit), r.count) || !PodArray_resize(AsPod(&prim), r.count) ||
          !PodArray_resize(AsPod(&dist), r.count) || !VectorArray_resize(&point, r.count) ||
          (loop == 1 && !VectorArray_resize(&normal, r.count)))
        std::abort();
      Parallel_for(0, r.count, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          const float o[3] = {origins.x.data[i], origins.y.data[i], origins.z.data[i]};
          const float d[3] = {directions.x.data[i], directions.y.data[i], directions.z.data[i]};
          RayHit h;
          Bvh_ray_first_hit(&h, &s->tree, o, d, 0.0f, 1e30f, 0, nullptr);
          hit.data[i] = h.hit;
          prim.data[i] = h.primitive;
          dist.data[i] = h.hit ? h.distance : 1e30f;
          point.x.data[i] = h.point[0], point.y.data[i] = h.point[1], point.z.data[i] = h.point[2];
          if (loop == 1) normal.x.data[i] = normal.y.data[i] = normal.z.data[i] = 0.0f;
        }
      });
      for (uint64_t i = 0; i < r.count; ++i) hits += static_cast<uint64_t>(hit.data[i]);
      PodArray_free(AsPod(&hit));
      PodArray_free(AsPod(&prim));
      PodArray_free(AsPod(&dist));
      VectorArray_free(&point);
      VectorArray_free(&normal);
    } else {
      RayHitLayers layers = Bvh_cast_rays(&s->tree, &set, 1, 0, 0.0f);
      for (uint64_t i = 0; i < r.count; ++i) hits += static_cast<uint64_t>(layers.hit[0].data[i]);
      RayHitLayers_free(&layers);
    }
  }
  VectorArray_free(&origins);
  VectorArray_free(&directions);
  state.counters["rays/s"] = benchmark::Counter(static_cast<double>(r.count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["threads"] = Parallel_thread_count();
  state.SetLabel(std::string(kRayKind[state.range(0)]) +
                 (loop == 0 ? " Bvh_cast_rays" : loop == 1 ? " loop, five columns" : " loop, four columns"));
}
BENCHMARK(CastRays)
    ->ArgNames({"kind", "loop"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Builds over the same triangles, the tree's full build (boxes, nodes, the
// packed blocks and 8-wide nodes) against Embree's commit. Args: millions
// of triangles, engine, one thread (ours with the serial switch on, Embree
// on a device of its own made with threads=1 for the row and released
// after it) or the pool's count on both sides.
void Build(benchmark::State& state) {
  static Mesh* meshes[11] = {};
  const int64_t millions = state.range(0);
  if (!meshes[millions]) {
    meshes[millions] = new Mesh;
    BumpySphere(meshes[millions], static_cast<uint32_t>(millions * 1000000));
  }
  const Mesh& m = *meshes[millions];
  const bool embree = state.range(1) != 0, single = state.range(2) != 0;
  const int32_t was = Parallel_set_serial(single ? 1 : 0);
  RTCDevice own = single && embree ? rtcNewDevice("threads=1") : nullptr;
  if (single && embree && !own) std::abort();
  for (auto _ : state) {
    if (embree) {
      RTCScene scene = EmbreeScene(m, own ? own : Device());
      rtcReleaseScene(scene);
    } else {
      Bvh t;
      Bvh_init(&t);
      Bvh_build_triangles(&t, &m.points, &m.indices, nullptr);
      if (t.node_count == 0) std::abort();
      Bvh_free(&t);
    }
  }
  state.counters["tris/s"] = benchmark::Counter(static_cast<double>(m.indices.count / 3),
                                               benchmark::Counter::kIsIterationInvariantRate);
  if (own) rtcReleaseDevice(own);
  Parallel_set_serial(was);
  const uint32_t threads = single ? 1 : Parallel_thread_count();
  state.counters["threads"] = threads;
  state.SetLabel(std::string(embree ? "embree medium" : "ours") + ", " + std::to_string(threads) +
                 (threads == 1 ? " thread" : " threads"));
}
BENCHMARK(Build)
    ->ArgNames({"Mtris", "embree", "single"})
    ->ArgsProduct({{1, 10}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
