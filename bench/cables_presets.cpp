// The 27 presets on the pool beside the serial switch, and the ends grid's
// overlap depth beside FCL's broadphase:
//   Ours_presets_pool_vs_serial: every preset run through the exported
//     builder serial and pooled (best of three each, the run's own
//     Vevuvez_CableBuilder_stats total); counters give the median ratio,
//     the smallest and the largest, the median of the mesh stage alone
//     (colours, tubes, bands), and same_bytes 1 when every pooled tube
//     equals its serial one;
//   Ours_ends_grid_depth and Fcl_sphere_depth: one thread each, 10^6
//     spheres of radius 0.01 near CableJungle's strand points; ours the
//     ends grid (built in the timing) and CableEndsGrid_overlap_depth, FCL
//     a DynamicAABBTreeCollisionManager of the same segments as capsules
//     and a sphere-capsule contact for every broadphase pair, own-curve
//     segments within two points left out on both sides; pairs counted
//     and the depths compared (depth_mismatches).
#include <benchmark/benchmark.h>
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/collision.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "api/shapeforge.h"
#include "cables/builder/cable_builder.h"
#include "cables/ends_grid/cable_ends_grid.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Two separate comparisons live here. One runs every preset with the pool and serially, keeps the
// fastest of three timings for each mode and checks that the tubes agree. The other gives the same
// strands and query spheres first to the ends grid, then to FCL. The grid benchmark leaves its
// depths and wall time in two globals that the FCL benchmark reads, so it has to run first;
// otherwise both comparison counters report -1.
struct Run {
  double ms = 0;
  double part[3] = {0, 0, 0};  // prepare, generate, mesh
  // All x, then all y, then all z, and last the corner count, so one vector comparison covers a
  // whole tube.
  std::vector<float> tube;
};

// If the create or the run fails, the result keeps zero times and an empty tube.
Run run_preset(int i) {
  Run r;
  ::CableBuilder* h = Vevuvez_CableBuilder_create();
  if (!h) return r;
  if (Vevuvez_CableBuilder_run(h, Vevuvez_Cables_preset_script(i), -1, 0, 0, 1) == 1) {
    double stats[4] = {0, 0, 0, 0};
    Vevuvez_CableBuilder_stats(h, stats, 4);
    r.ms = stats[0];
    for (int k = 0; k < 3; ++k) r.part[k] = stats[k + 1];
    // The exported handle is viewed as the internal builder to reach its output. The reference is
    // borrowed, so the positions are copied out before the handle is released.
    const brim::Geometry& t = reinterpret_cast<const brim::CableBuilder*>(h)->output.tube;
    const uint64_t n = t.positions.count;
    r.tube.insert(r.tube.end(), t.positions.x.data, t.positions.x.data + n);
    r.tube.insert(r.tube.end(), t.positions.y.data, t.positions.y.data + n);
    r.tube.insert(r.tube.end(), t.positions.z.data, t.positions.z.data + n);
    // Makes tubes with equal points but different corner counts compare unequal; the corner
    // indices themselves are not compared.
    r.tube.push_back(float(t.corner_points.count));
  }
  Vevuvez_release_cable_builder(h);
  return r;
}

void Ours_presets_pool_vs_serial(benchmark::State& state) {
  std::vector<double> ratios, mesh_ratios;
  bool same = true;
  double serial_total = 0, pooled_total = 0;
  for (auto _ : state) {
    ratios.clear();
    mesh_ratios.clear();
    serial_total = pooled_total = 0;
    for (int i = 0; i < Vevuvez_Cables_preset_count(); ++i) {
      // Slot 0 is the pooled run and slot 1 the serial one, here and in parts and tubes. The huge
      // start value lets the first repetition always win.
      double best[2] = {1e300, 1e300};
      double parts[2][3] = {};
      std::vector<float> tubes[2];
      for (int rep = 0; rep < 3; ++rep)
        for (int serial = 0; serial < 2; ++serial) {
          // The earlier switch value is put back after each run, so no mode leaks into the next
          // one.
          const int32_t was = Parallel_set_serial(serial);
          Run r = run_preset(i);
          Parallel_set_serial(was);
          // Stage times come from the repetition with the best total, so they belong to one real
          // run and are not separate minima.
          if (r.ms < best[serial]) {
            best[serial] = r.ms;
            for (int k = 0; k < 3; ++k) parts[serial][k] = r.part[k];
          }
          // Overwritten on every repetition, so the comparison below sees the tubes of the third
          // one.
          tubes[serial] = std::move(r.tube);
        }
      same = same && tubes[0] == tubes[1];
      serial_total += best[1], pooled_total += best[0];
      // Above 1 the pool is faster: 8 ms serial over 2 ms pooled gives 4. The floor of 0.001 ms
      // prevents division by zero.
      ratios.push_back(best[1] / std::max(best[0], 1e-3));
      mesh_ratios.push_back(parts[1][2] / std::max(parts[0][2], 1e-3));
      printf("preset %-15s serial %9.2f ms pooled %9.2f ms ratio %.2f (generate %.2f / %.2f, mesh %.2f / %.2f)\n",
             Vevuvez_Cables_preset_key(i), best[1], best[0], ratios.back(), parts[1][1], parts[0][1], parts[1][2],
             parts[0][2]);
    }
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  // With 27 ratios this is index 13, the true middle; an even count would give the upper of the
  // two middle values.
  state.counters["median_ratio"] = sorted[sorted.size() / 2];
  state.counters["min_ratio"] = sorted.front();
  state.counters["max_ratio"] = sorted.back();
  std::sort(mesh_ratios.begin(), mesh_ratios.end());
  state.counters["median_mesh_ratio"] = mesh_ratios[mesh_ratios.size() / 2];
  state.counters["serial_ms"] = serial_total;
  state.counters["pooled_ms"] = pooled_total;
  state.counters["same_bytes"] = same ? 1 : 0;
  state.counters["threads"] = Parallel_thread_count();
}
BENCHMARK(Ours_presets_pool_vs_serial)->Iterations(1)->Unit(benchmark::kMillisecond);

// CableJungle's strands and 10^6 query spheres near its points.
struct DepthInput {
  brim::Curves strands{};
  // Curve number of each strand point: offsets {0, 3, 5} give {0, 0, 0, 1, 1}.
  std::vector<uint32_t> map;
  // The strand point each query was scattered around; both sides use it to leave out that point's
  // own neighbourhood.
  std::vector<uint32_t> index;
  std::vector<float> p;  // x, y, z per query
  float r = 0.01f;
  DepthInput() {
    Curves_init(&strands);
    ::CableBuilder* h = Vevuvez_CableBuilder_create();
    if (Vevuvez_CableBuilder_run(h, Vevuvez_Cables_preset_script(4), -1, 0, 0, 1) == 1)
      (void)Curves_copy(&reinterpret_cast<const brim::CableBuilder*>(h)->output.strands, &strands);
    Vevuvez_release_cable_builder(h);
    map.resize(strands.positions.count);
    for (uint64_t k = 0; k + 1 < strands.offsets.count; ++k)
      for (int32_t q = strands.offsets.data[k]; q < strands.offsets.data[k + 1]; ++q) map[q] = uint32_t(k);
    // The seed fixes the generator's sequence, but the standard leaves the float distribution's
    // method open, so spheres repeat only with the same standard library.
    std::mt19937 rng(162);
    std::uniform_real_distribution<float> u(-0.04f, 0.04f);
    const uint64_t n = 1000000;
    index.resize(n);
    p.resize(3 * n);
    // An empty map would make the modulo below divide by zero, so the loop is skipped and the
    // queries stay zero.
    for (uint64_t q = 0; q < n && !map.empty(); ++q) {
      const uint32_t i = uint32_t(rng() % map.size());
      index[q] = i;
      p[3 * q] = strands.positions.x.data[i] + u(rng);
      p[3 * q + 1] = strands.positions.y.data[i] + u(rng);
      p[3 * q + 2] = strands.positions.z.data[i] + u(rng);
    }
  }
  ~DepthInput() { Curves_free(&strands); }
  float radius(uint64_t k) const { return k < strands.radius.count ? strands.radius.data[k] : 0.01f; }
};

DepthInput& depth_input() {
  static DepthInput in;
  return in;
}

std::vector<float> g_ours_depth;
double g_ours_ms = 0;  // the last Ours_ends_grid_depth run, wall clock

void Ours_ends_grid_depth(benchmark::State& state) {
  DepthInput& in = depth_input();
  const int32_t was = Parallel_set_serial(1);
  CableWrapCurves view{};
  (void)CableWrap_curves_init(&view, &in.strands, 2);
  for (uint64_t k = 0; k < view.curve_count; ++k) view.selection[k] = 1;
  const uint64_t n = in.index.size();
  g_ours_depth.assign(n, 0.0f);
  uint64_t entries = 0;
  for (auto _ : state) {
    // Build, queries and free all fall inside this wall time; the result vector was sized
    // beforehand.
    const auto t0 = std::chrono::steady_clock::now();
    CableEndsGrid g{};
    const bool ok = CableEndsGrid_build(&g, &view, 0.05f, nullptr, in.strands.positions.x.data,
                                        in.strands.positions.y.data, in.strands.positions.z.data);
    if (!ok) state.SkipWithError("grid build failed");
    for (uint64_t q = 0; q < n; ++q)
      g_ours_depth[q] = CableEndsGrid_overlap_depth(&g, &in.strands, in.map.data(), in.index[q], in.r, &in.p[3 * q]);
    entries = g.entry_count;
    CableEndsGrid_free(&g);
    g_ours_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  CableWrap_curves_free(&view);
  Parallel_set_serial(was);
  uint64_t hits = 0;
  for (float d : g_ours_depth) hits += d > 0.0f;
  state.counters["entries"] = double(entries);
  state.counters["overlapping"] = double(hits);
  state.counters["threads"] = 1;
}
BENCHMARK(Ours_ends_grid_depth)->Iterations(1)->Unit(benchmark::kMillisecond);

struct FclQuery {
  const DepthInput* in;
  uint32_t i;
  double depth;
  uint64_t pairs;
};

// Called for each pair of overlapping boxes. Returning false lets the traversal go on; true would
// end it and could miss a deeper capsule.
bool depth_callback(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
  auto* q = static_cast<FclQuery*>(data);
  // Capsules carry their start point plus 1 as user data and the sphere carries none, so a null
  // pointer identifies the sphere in either argument order. The plus 1 keeps segment 0 from
  // looking like null.
  fcl::CollisionObjectd* cap = a->getUserData() ? a : b;
  fcl::CollisionObjectd* sphere = a->getUserData() ? b : a;
  const uint32_t s = uint32_t(reinterpret_cast<uintptr_t>(cap->getUserData()) - 1);
  const DepthInput& in = *q->in;
  // For query point 10, segments starting at points 8 to 12 of the same curve are dropped. The
  // signed 64-bit casts matter near the start: point 1 gives a lower bound of -1, where unsigned
  // arithmetic would wrap.
  if (in.map[s] == in.map[q->i] && int64_t(s) >= int64_t(q->i) - 2 && int64_t(s) <= int64_t(q->i) + 2) return false;
  ++q->pairs;
  // Sphere-capsule contact with its penetration depth.
  fcl::CollisionRequestd request(1, true);
  fcl::CollisionResultd result;
  fcl::collide(sphere, cap, request, result);
  if (result.isCollision() && result.getContact(0).penetration_depth > q->depth)
    q->depth = result.getContact(0).penetration_depth;
  return false;
}

void Fcl_sphere_depth(benchmark::State& state) {
  DepthInput& in = depth_input();
  std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
  // Plain pointers for the manager, owned by objects; the heap allocations keep their addresses
  // while that vector grows.
  std::vector<fcl::CollisionObjectd*> raw;
  const brim::Curves& c = in.strands;
  for (uint64_t k = 0; k + 1 < c.offsets.count; ++k)
    for (int32_t s = c.offsets.data[k]; s + 1 < c.offsets.data[k + 1]; ++s) {
      const fcl::Vector3d pa(c.positions.x.data[s], c.positions.y.data[s], c.positions.z.data[s]);
      const fcl::Vector3d pb(c.positions.x.data[s + 1], c.positions.y.data[s + 1], c.positions.z.data[s + 1]);
      // The floor keeps the division below finite. Coincident points keep the identity rotation
      // and become a capsule that is almost a sphere.
      const double length = std::max((pb - pa).norm(), 1e-9);
      // A capsule has a single radius, so a segment whose ends differ takes the larger one.
      auto capsule = std::make_shared<fcl::Capsuled>(std::max(in.radius(s), in.radius(s + 1)), length);
      fcl::Transform3d pose = fcl::Transform3d::Identity();
      // FCL's capsule lies along its local z axis, centred on the origin, so z is turned onto the
      // segment and the centre moved to its midpoint.
      if ((pb - pa).norm() > 1e-9)
        pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
      pose.translation() = 0.5 * (pa + pb);
      objects.push_back(std::make_unique<fcl::CollisionObjectd>(capsule, pose));
      objects.back()->setUserData(reinterpret_cast<void*>(uintptr_t(s) + 1));
      raw.push_back(objects.back().get());
    }
  const uint64_t n = in.index.size();
  std::vector<float> depth(n, 0.0f);
  uint64_t pairs = 0;
  auto ball = std::make_shared<fcl::Sphered>(in.r);
  double fcl_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Registration and setup are timed, as the grid's build is; the capsule objects were made
    // before the loop.
    fcl::DynamicAABBTreeCollisionManagerd manager;
    manager.registerObjects(raw);
    manager.setup();
    pairs = 0;
    for (uint64_t q = 0; q < n; ++q) {
      fcl::Transform3d pose = fcl::Transform3d::Identity();
      pose.translation() = fcl::Vector3d(in.p[3 * q], in.p[3 * q + 1], in.p[3 * q + 2]);
      fcl::CollisionObjectd body(ball, pose);
      FclQuery query{&in, in.index[q], 0.0, 0};
      // A sphere's broadphase pairs: every capsule whose box its box meets.
      manager.collide(&body, &query, depth_callback);
      depth[q] = float(query.depth);
      pairs += query.pairs;
    }
    fcl_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  uint64_t mismatches = 0;
  // Depths are compared one by one with a tolerance of 1e-4, and only if the grid benchmark has
  // filled its vector.
  if (g_ours_depth.size() == n)
    for (uint64_t q = 0; q < n; ++q) mismatches += std::fabs(depth[q] - g_ours_depth[q]) > 1e-4f;
  state.counters["pairs"] = double(pairs);
  // Run after Ours_ends_grid_depth in the same process (the default order).
  state.counters["fcl_over_ours"] = g_ours_ms > 0 ? fcl_ms / g_ours_ms : -1.0;
  state.counters["depth_mismatches"] = g_ours_depth.size() == n ? double(mismatches) : -1.0;
  state.counters["threads"] = 1;
}
BENCHMARK(Fcl_sphere_depth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
