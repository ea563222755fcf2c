// The settling solver's pair overlap test beside FCL's convex collide on the
// same posed hull pairs (hulls of 8 to 64 vertices from random ball points,
// random rotations, scales and offsets, about half of them overlapping),
// one thread on both sides. Both sides answer the same yes/no question; the
// run prints how often they disagree beyond a 1e-3 band that FCL's
// distance settles.
#include <benchmark/benchmark.h>

#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/distance.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_hull/settle_hull.h"
#include "instancing/settle_overlap/settle_overlap.h"
#include "spatial/hull/hull.h"

namespace {

using namespace brim;

constexpr int kPairs = 4000;
// The agreement check and the timed loop pass the same margin, so the printed figures describe the
// very test that is timed.
constexpr float kMargin = 1e-5f;

// body points to hull and into world's storage. A Body must therefore stay at its address, which
// is why it is held by unique_ptr, and world must not be resized once body is set.
struct Body {
  StackHull hull;
  std::vector<Vec3> world;
  StackBody body;
  std::shared_ptr<fcl::CollisionObjectd> fcl;
};

std::unique_ptr<Body> MakeBody(std::mt19937& rng, Vec3 offset) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f), ang(-180.0f, 180.0f), sc(0.4f, 2.0f);
  auto b = std::make_unique<Body>();
  Geometry g;
  Geometry_init(&g);
  // Gives 8 to 407 points inside the ball; the hull keeps only some of them as vertices.
  const int n = 8 + static_cast<int>(rng() % 400);
  while (static_cast<int>(Geometry_point_count(&g)) < n) {
    const Vec3 p{u(rng), u(rng), u(rng)};
    // Points of the cube outside the unit ball are thrown away and drawn again, so the loop counts
    // stored points, not tries. The kept ones shrink to a ball of radius 0.8.
    if (Vec3_length_sq(p) <= 1.0f) VectorArray_push(&g.positions, Vec3_scale(p, 0.8f));
  }
  if (!StackSolve_build_prototype_hull(&g, &b->hull)) std::abort();
  Geometry_free(&g);
  // The size must be set before data() is taken below, since a later resize could move the
  // storage.
  b->world.resize(b->hull.vertex_count);
  b->body = StackBody{};
  b->body.hull = &b->hull;
  b->body.world = b->world.data();
  Vec3 forward;
  Instancing_rotation_axes(Vec3{ang(rng), ang(rng), ang(rng)}, &b->body.axis_x, &b->body.axis_y, &forward);
  b->body.axis_z = Vec3_scale(forward, -1.0f);
  b->body.scale = Vec3{sc(rng), sc(rng), sc(rng)};
  b->body.position = offset;
  // Writes the posed vertices into world through the pointer set above, so hull, axes, scale and
  // position must all be in place first; the FCL copy below reads them.
  StackBody_update_world(&b->body);
  // FCL gets the same world vertices with the hull's triangles.
  Geometry pts, tri{};
  Geometry_init(&pts);
  for (const Vec3& w : b->world) VectorArray_push(&pts.positions, w);
  // FCL needs faces as well as vertices, so a hull is built again from the posed points, and the
  // indices used below refer to this new hull.
  if (!ConvexHull_to_geometry(&pts.positions, 0, &tri)) std::abort();
  auto verts = std::make_shared<std::vector<fcl::Vector3d>>();
  for (uint64_t i = 0; i < Geometry_point_count(&tri); ++i) {
    const Vec3 w = VectorArray_get(&tri.positions, i);
    verts->emplace_back(w.x, w.y, w.z);
  }
  auto faces = std::make_shared<std::vector<int>>();
  const uint64_t nt = tri.corner_points.count / 3;
  // Each face is stored as its vertex count, 3, followed by three indices.
  for (uint64_t t = 0; t < nt; ++t)
    faces->insert(faces->end(), {3, tri.corner_points.data[3 * t], tri.corner_points.data[3 * t + 1],
                                 tri.corner_points.data[3 * t + 2]});
  Geometry_free(&pts);
  Geometry_free(&tri);
  auto shape = std::make_shared<fcl::Convexd>(verts, static_cast<int>(nt), faces);
  // Rotation, scale and offset are already in the vertices, so the transform must stay the
  // identity or the pose would be applied twice.
  b->fcl = std::make_shared<fcl::CollisionObjectd>(shape, fcl::Transform3d::Identity());
  return b;
}

struct Input {
  std::vector<std::unique_ptr<Body>> a, b;
  // Body a sits at the origin and b up to 1.8 away on each axis. The fixed seed gives the same
  // pairs on each run of a given build.
  Input() {
    std::mt19937 rng(1968);
    std::uniform_real_distribution<float> off(-1.8f, 1.8f);
    for (int p = 0; p < kPairs; ++p) {
      a.push_back(MakeBody(rng, Vec3{0, 0, 0}));
      b.push_back(MakeBody(rng, Vec3{off(rng), off(rng), off(rng)}));
    }
    // Agreement outside the band where the answer depends on the margin.
    int agree = 0, checked = 0, overlapping = 0;
    for (int p = 0; p < kPairs; ++p) {
      fcl::CollisionRequestd creq;
      fcl::CollisionResultd cres;
      fcl::collide(a[p]->fcl.get(), b[p]->fcl.get(), creq, cres);
      fcl::DistanceRequestd dreq;
      fcl::DistanceResultd dres;
      fcl::distance(a[p]->fcl.get(), b[p]->fcl.get(), dreq, dres);
      const bool ours = StackBody_overlaps(&a[p]->body, &b[p]->body, kMargin);
      overlapping += ours;
      // Pairs that FCL finds apart by less than 1e-3 are left out: a gap of 0.0004 is skipped, one
      // of 0.02 is checked. A pair that FCL calls colliding is counted however shallow it is.
      if (!cres.isCollision() && dres.min_distance < 1e-3) continue;
      ++checked;
      agree += ours == cres.isCollision();
    }
    std::printf("pairs %d, overlapping (ours) %d, agreeing with FCL %d of %d outside the 1e-3 band\n", kPairs,
                overlapping, agree, checked);
  }
};

Input& Shared() {
  // The first benchmark to run builds the pairs and prints the agreement, before its timed loop;
  // the other one reuses them.
  static Input in;
  return in;
}

void BM_SettleOverlap_Ours(benchmark::State& state) {
  Input& in = Shared();
  StackRunRecord run{};
  for (auto _ : state) {
    int hits = 0;
    // The optional record gathers the solver's counts over all passes, and the counter below
    // divides by the iterations to give a figure per pass.
    for (int p = 0; p < kPairs; ++p) hits += StackBody_overlaps(&in.a[p]->body, &in.b[p]->body, kMargin, &run);
    // Using the sum keeps the compiler from dropping the tests as dead code.
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
  state.counters["gjk_exhausted_per_pass"] =
      static_cast<double>(run.gjk_iterations_exhausted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SettleOverlap_Ours)->Unit(benchmark::kMillisecond);

void BM_SettleOverlap_FclCollide(benchmark::State& state) {
  Input& in = Shared();
  fcl::CollisionRequestd req;  // yes/no: one contact, no contact data
  for (auto _ : state) {
    int hits = 0;
    for (int p = 0; p < kPairs; ++p) {
      // A new result for each pair is needed, because isCollision answers yes as soon as the
      // result holds a contact, even one left from an earlier pair.
      fcl::CollisionResultd res;
      fcl::collide(in.a[p]->fcl.get(), in.b[p]->fcl.get(), req, res);
      hits += res.isCollision();
    }
    benchmark::DoNotOptimize(hits);
  }
  // Items are pairs, as in the other benchmark, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SettleOverlap_FclCollide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
