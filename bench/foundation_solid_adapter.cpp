// The solid kernel through the boolean front end (Boolean_evaluate with
// BRIM_GEOM_BOOL_KERNEL=solid, set before the first boolean):
//  - the union of the exact kernel benchmark's sphere pair, about 200k
//    triangles each, on one thread and on the pool;
//  - a cube of 120k triangles carrying uvs intersected with a torus of
//    160k, uvs carried, on one thread and on the pool;
//  - a union of two 50k-triangle spheres repeated on unchanged operands
//    (both come from the thread's conversion cache) against the same union
//    on operands that changed (both converted again).
// bench/solid_adapter_peers.sh runs Blender's Fast boolean on the same
// operands (written by --dump=DIR: float64 xyz, int32 corner triples and,
// for the cube, float32 uv pairs per corner) at one thread and at the
// pool's thread count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/frontend/frontend.h"
#include "meshops/primitives/primitives.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr double kPi = 3.141592653589793;

brim::Geometry* Sphere(uint32_t rings, uint32_t segments, const double shift[3]) {
  auto* g = new brim::Geometry;
  brim::Geometry_init(g);
  std::vector<float> p;
  auto add = [&](double x, double y, double z) {
    p.insert(p.end(), {float(x + shift[0]), float(y + shift[1]), float(z + shift[2])});
  };
  add(0, 0, 1);
  for (uint32_t r = 1; r < rings; ++r)
    for (uint32_t k = 0; k < segments; ++k) {
      const double th = kPi * r / rings, ph = 2 * kPi * k / segments;
      add(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  add(0, 0, -1);
  std::vector<int32_t> t;
  const int32_t south = static_cast<int32_t>(p.size() / 3 - 1);
  auto ring = [&](uint32_t r, uint32_t k) { return static_cast<int32_t>(1 + (r - 1) * segments + k % segments); };
  for (uint32_t k = 0; k < segments; ++k) t.insert(t.end(), {0, ring(1, k), ring(1, k + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t k = 0; k < segments; ++k)
      t.insert(t.end(), {ring(r, k), ring(r + 1, k), ring(r + 1, k + 1), ring(r, k), ring(r + 1, k + 1), ring(r, k + 1)});
  for (uint32_t k = 0; k < segments; ++k) t.insert(t.end(), {south, ring(rings - 1, k + 1), ring(rings - 1, k)});
  const uint64_t n = p.size() / 3, f = t.size() / 3;
  if (!brim::VectorArray_resize(&g->positions, n) || !brim::PodArray_set_count(brim::AsPod(&g->corner_points), t.size()) ||
      !brim::PodArray_set_count(brim::AsPod(&g->face_offsets), f + 1))
    std::abort();
  for (uint64_t i = 0; i < n; ++i) {
    g->positions.x.data[i] = p[3 * i];
    g->positions.y.data[i] = p[3 * i + 1];
    g->positions.z.data[i] = p[3 * i + 2];
  }
  std::memcpy(g->corner_points.data, t.data(), t.size() * sizeof(int32_t));
  for (uint64_t i = 0; i <= f; ++i) g->face_offsets.data[i] = static_cast<int32_t>(3 * i);
  return g;
}

struct Pair {
  brim::Geometry *a, *b;
};

// The exact kernel benchmark's pair: 250 rings of 400 segments.
const Pair& Spheres() {
  static const double none[3] = {0, 0, 0}, shift[3] = {1.0 / 3, 0.125, 0.05};
  static const Pair p{Sphere(250, 400, none), Sphere(250, 400, shift)};
  return p;
}

// 124 rings of 200 segments: 49,600 triangles each.
const Pair& SmallSpheres() {
  static const double none[3] = {0, 0, 0}, shift[3] = {0.4, 0.2, 0.1};
  static const Pair p{Sphere(125, 200, none), Sphere(125, 200, shift)};
  return p;
}

// A 100 x 100 x 100 cube (120k triangles once split) with its uvs, and a
// torus of 400 x 200 segments through it.
const Pair& CubeTorus() {
  static const Pair p = [] {
    Pair q{new brim::Geometry, new brim::Geometry};
    brim::Geometry_init(q.a);
    brim::Geometry_init(q.b);
    brim::Primitives_create_cube(q.a, 1, 1.0f, 2, 2, 2, 100, 100, 100);
    brim::Primitives_create_torus(q.b, 1, 1.0f, 1.1f, 0.35f, 400, 200);
    for (uint64_t i = 0; i < brim::Geometry_point_count(q.b); ++i) {
      q.b->positions.x.data[i] += 0.31f;
      q.b->positions.y.data[i] += 0.17f;
      q.b->positions.z.data[i] += 0.05f;
    }
    if (!q.a->has_uvs) std::abort();
    return q;
  }();
  return p;
}

void Run(benchmark::State& state, const Pair& p, int32_t op, bool serial, bool uvs) {
  const int32_t was = brim::Parallel_set_serial(serial ? 1 : 0);
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  o.transfer_attributes = uvs ? 1 : 0;
  uint64_t faces = 0;
  bool ok = true;
  for (auto _ : state) {
    brim::BooleanResult r;
    brim::Boolean_evaluate(&r, p.a, p.b, op, &o);
    ok = ok && r.status == 0 && (!uvs || r.geometry.has_uvs);
    faces = brim::Geometry_face_count(&r.geometry);
    brim::Boolean_result_free(&r);
  }
  brim::Parallel_set_serial(was);
  if (!ok) state.SkipWithError("the boolean failed");
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_SpheresUnionOneThread(benchmark::State& s) { Run(s, Spheres(), 0, true, false); }
void BM_SpheresUnionPool(benchmark::State& s) { Run(s, Spheres(), 0, false, false); }
void BM_CubeTorusMeetOneThread(benchmark::State& s) { Run(s, CubeTorus(), 2, true, true); }
void BM_CubeTorusMeetPool(benchmark::State& s) { Run(s, CubeTorus(), 2, false, true); }
void BM_CachedRepeat(benchmark::State& s) { Run(s, SmallSpheres(), 0, false, false); }

// The same union with both operands changed by one point before each run,
// outside the timing, to a value neither had before, so both convert again
// (an earlier state could still be in the cache).
void BM_FirstRun(benchmark::State& state) {
  const Pair& p = SmallSpheres();
  uint64_t faces = 0;
  bool ok = true;
  static int32_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const float nudge = 1e-6f * static_cast<float>(++runs);
    p.a->positions.x.data[0] = nudge;
    p.b->positions.x.data[0] = 0.4f + nudge;
    state.ResumeTiming();
    brim::BooleanResult r;
    brim::Boolean_evaluate(&r, p.a, p.b, 0, nullptr);
    ok = ok && r.status == 0;
    faces = brim::Geometry_face_count(&r.geometry);
    brim::Boolean_result_free(&r);
  }
  if (!ok) state.SkipWithError("the boolean failed");
  state.counters["threads"] = brim::Parallel_thread_count();
  state.counters["faces"] = static_cast<double>(faces);
}

BENCHMARK(BM_SpheresUnionOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SpheresUnionPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CubeTorusMeetOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CubeTorusMeetPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CachedRepeat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A Geometry's faces as fans of triangles, for the Blender run.
bool Dump(const brim::Geometry* g, const std::string& base, bool uvs) {
  FILE* p = std::fopen((base + ".f64").c_str(), "wb");
  FILE* t = std::fopen((base + ".i32").c_str(), "wb");
  FILE* u = uvs ? std::fopen((base + ".uv.f32").c_str(), "wb") : nullptr;
  if (!p || !t || (uvs && !u)) return false;
  for (uint64_t i = 0; i < brim::Geometry_point_count(g); ++i) {
    const double xyz[3] = {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
    std::fwrite(xyz, sizeof(double), 3, p);
  }
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f) {
    const int32_t first = g->face_offsets.data[f];
    for (int32_t c = first + 1; c + 1 < g->face_offsets.data[f + 1]; ++c) {
      const int32_t corners[3] = {first, c, c + 1};
      for (const int32_t k : corners) {
        std::fwrite(&g->corner_points.data[k], sizeof(int32_t), 1, t);
        if (u) {
          const bool per_corner = g->uvs.count == brim::Geometry_corner_count(g);
          const uint64_t i = per_corner ? static_cast<uint64_t>(k) : static_cast<uint64_t>(g->corner_points.data[k]);
          const float uv[2] = {g->uvs.x.data[i], g->uvs.y.data[i]};
          std::fwrite(uv, sizeof(float), 2, u);
        }
      }
    }
  }
  std::fclose(p);
  std::fclose(t);
  if (u) std::fclose(u);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      const std::string dir = argv[i] + 7;
      return Dump(Spheres().a, dir + "/sphere0", false) && Dump(Spheres().b, dir + "/sphere1", false) &&
                     Dump(CubeTorus().a, dir + "/cube", true) && Dump(CubeTorus().b, dir + "/torus", false)
                 ? 0
                 : 1;
    }
  setenv("BRIM_GEOM_BOOL_KERNEL", "solid", 1);
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere union: our pool over our 1 thread", "BM_SpheresUnionPool/iterations:10/real_time",
        "BM_SpheresUnionOneThread/iterations:3/real_time", false},
       {"cube x torus with uvs: pool over 1 thread", "BM_CubeTorusMeetPool/iterations:10/real_time",
        "BM_CubeTorusMeetOneThread/iterations:3/real_time", false},
       {"cached operands over a first run, pool", "BM_CachedRepeat/iterations:10/real_time",
        "BM_FirstRun/iterations:10/real_time", false}});
}
