// Closest point on a cached mesh: unseeded, seeded with the previous answer
// (the adjacency walk), and the bare hierarchy query on the same tree,
// which shows what the per-call cache check (hashing the mesh) costs. Also
// the cache builds themselves. Queries or triangles per second.
//
// Peer: CGAL's AABB tree (triangle primitives, distance queries
// accelerated) answers the same 1e6 queries on the same 1e6 triangles, one
// thread each. And the batch entry against single queries in a parallel
// loop over the same pool and grain.
#include <benchmark/benchmark.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/shells/geometry_shells.h"
#include "bench_inputs.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace {

using namespace brim;

// Closed sphere: `rings` bands of `segments` quads, triangle fans at the
// poles.
void Sphere(Geometry* g, uint32_t rings, uint32_t segments) {
  Geometry_init(g);
  // The poles take the first and last index and the rings lie between them: 64 rings of 128
  // segments give 63 * 128 + 2 = 8066 points.
  const uint64_t points = uint64_t{rings - 1} * segments + 2;
  VectorArray_resize(&g->positions, points);
  VectorArray_set(&g->positions, 0, Vec3{0, 0, 1});
  for (uint32_t r = 1; r < rings; ++r) {
    const double t = M_PI * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double p = 2 * M_PI * s / segments;
      VectorArray_set(&g->positions, 1 + uint64_t{r - 1} * segments + s,
                      Vec3{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))});
    }
  }
  VectorArray_set(&g->positions, points - 1, Vec3{0, 0, -1});
  // Offsets hold one entry more than there are faces. The leading 0 lets face f span corners
  // offsets[f] to offsets[f + 1].
  PodArray_resize(AsPod(&g->face_offsets), 1);
  g->face_offsets.data[0] = 0;
  // Rings count from 1 because index 0 is the pole. The modulo closes each ring: with 128 segments
  // at(1, 128) is point 1 again, while at(2, 0) is 129.
  auto at = [&](uint32_t r, uint32_t s) { return int32_t(1 + (r - 1) * segments + s % segments); };
  // The corners go in first, since the offset pushed after them is the new corner count and marks
  // the face's end.
  auto face = [&](std::initializer_list<int32_t> c) {
    for (int32_t v : c) IntArray_push(&g->corner_points, v);
    IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
  };
  for (uint32_t s = 0; s < segments; ++s) face({0, at(1, s), at(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) face({at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1)});
  }
  // The ring neighbours are swapped compared with the top fan, so that faces at this pole also
  // wind counter-clockwise seen from outside.
  for (uint32_t s = 0; s < segments; ++s) face({int32_t(points - 1), at(rings - 1, s + 1), at(rings - 1, s)});
}

// Points along a wandering path just outside the sphere, so consecutive
// queries are near one another.
std::vector<std::array<float, 3>> Path(size_t n) {
  std::vector<std::array<float, 3>> q(n);
  std::mt19937 rng(1);
  std::normal_distribution<float> step(0.0f, 0.01f);
  float v[3] = {0.3f, 0.5f, 0.8f};
  for (auto& p : q) {
    // The walk moves v, which is never renormalised; only the emitted point is scaled to radius
    // 1.05. As v starts near length 1, a step turns the direction by roughly 0.01 radians, against
    // a ring spacing of 0.049 at 64 rings and 0.006 at 512.
    for (float& c : v) c += step(rng);
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    p = {v[0] / len * 1.05f, v[1] / len * 1.05f, v[2] / len * 1.05f};
  }
  return q;
}

// Builds the mesh and its triangle tree up front, so that the timed loops start with a filled
// cache. It aborts if the build fails, because no timing would mean anything then.
struct Fixture {
  Geometry g;
  std::vector<std::array<float, 3>> queries = Path(4096);
  explicit Fixture(uint32_t rings) {
    Sphere(&g, rings, 2 * rings);
    if (!Geometry_ensure_triangle_bvh(&g, 1)) std::abort();
  }
  ~Fixture() { Geometry_free(&g); }
};

// Each answer's primitive becomes the next call's seed, which pays off only because neighbouring
// queries on the path are close. Once in 4096 queries the index wraps and the seed comes from the
// far end of the path.
void BM_ClosestPoint(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  const bool seeded = state.range(1) != 0;
  size_t i = 0;
  int32_t seed = -1;
  for (auto _ : state) {
    ClosestHit h;
    const int found =
        Geometry_closest_point(&f.g, f.queries[i++ % f.queries.size()].data(), -1.0f, seeded ? seed : -1, &h);
    // Updated in the unseeded runs too, so both variants do the same bookkeeping. A miss resets it
    // to -1, the value the unseeded runs pass.
    seed = found ? h.primitive : -1;
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
  // Quads count as two triangles here: 64 rings give 2 * 128 * 63 = 16128, and 512 rings give
  // 1046528.
  state.counters["triangles"] = double(f.g.tri_points.count / 3);
}
BENCHMARK(BM_ClosestPoint)->ArgsProduct({{64, 512}, {0, 1}})->ArgNames({"rings", "seeded"});

void BM_HierarchyOnly(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  // Fetched once before timing, so the loop below holds nothing but tree queries. Compare it with
  // the seeded:0 row of the same ring count; the hint 0xFFFFFFFF has the same bits as the -1
  // passed there.
  const Bvh* tree = Geometry_cached_bvh(&f.g);
  size_t i = 0;
  for (auto _ : state) {
    ClosestHit h = Bvh_closest_point_hint(tree, f.queries[i++ % f.queries.size()].data(), -1.0f, 0xFFFFFFFFu);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HierarchyOnly)->Arg(64)->Arg(512)->ArgName("rings");

void BM_TriangleCacheBuild(benchmark::State& state) {
  Geometry g;
  Sphere(&g, static_cast<uint32_t>(state.range(0)), 2 * static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    // Dropping the caches is part of the timed work. Without it, every pass after the first would
    // find the tree already built.
    Geometry_release_caches(&g);
    benchmark::DoNotOptimize(Geometry_ensure_triangle_bvh(&g, 1));
  }
  // The triangle list comes from the cache build, so its count is read after the loop and before
  // the mesh is freed.
  state.SetItemsProcessed(state.iterations() * int64_t(g.tri_points.count / 3));
  Geometry_free(&g);
}
BENCHMARK(BM_TriangleCacheBuild)->Arg(512)->ArgName("rings")->Unit(benchmark::kMillisecond);

void BM_ShellCacheBuild(benchmark::State& state) {
  Geometry g;
  Sphere(&g, static_cast<uint32_t>(state.range(0)), 2 * static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    Geometry_invalidate(&g);
    benchmark::DoNotOptimize(Geometry_ensure_shells(&g));
  }
  // Items here are faces, with a quad counted once: 512 rings give 512 * 1024 = 524288, about half
  // the item count of the triangle cache benchmark on the same sphere.
  state.SetItemsProcessed(state.iterations() * int64_t(Geometry_face_count(&g)));
  Geometry_free(&g);
}
BENCHMARK(BM_ShellCacheBuild)->Arg(512)->ArgName("rings")->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ peer

// Queries of each set: 1e6 near the surface; uniform points in the box
// are far costlier for both sides (many lie deep inside), so 1e5 of them.
constexpr uint32_t kPeerQueries[2] = {1000000, 100000};


using CgalKernel = CGAL::Simple_cartesian<double>;
using CgalTriangles = std::vector<CgalKernel::Triangle_3>;
using CgalPrimitive = CGAL::AABB_triangle_primitive<CgalKernel, CgalTriangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<CgalKernel, CgalPrimitive>>;

// A bumpy closed sphere of radius 50 with 1e6 triangles, and two query
// sets in random order: within 3 units of its surface, and uniform in a
// box around it.
struct PeerScene {
  VectorArray points{};
  IntArray indices{};
  Bvh tree{};
  // Set 0 lies near the surface and set 1 fills the box. The benchmark argument, kPeerQueries and
  // Query_set use the same index.
  VectorArray queries[2]{};
  // The CGAL primitives keep iterators into this vector, so it must not grow or move once they are
  // inserted. Declared before the tree, it is also destroyed after it.
  CgalTriangles triangles;
  CgalTree cgal;

  PeerScene() {
    const uint32_t rings = 500, segments = 1000;
    // Both ends are included, giving 501 rows. Each pole is a whole row of practically coinciding
    // points, which keeps every point at index r * segments + g.
    for (uint32_t r = 0; r <= rings; ++r) {
      const double phi = M_PI * r / rings;
      for (uint32_t g = 0; g < segments; ++g) {
        const double th = 2 * M_PI * g / segments;
        // The bumps change the radius by at most 5 percent, so it stays between 47.5 and 52.5.
        const double rad = 50.0 * (1.0 + 0.05 * std::sin(7 * th) * std::sin(5 * phi));
        VectorArray_push(&points, Vec3{float(rad * std::sin(phi) * std::cos(th)),
                                       float(rad * std::sin(phi) * std::sin(th)), float(rad * std::cos(phi))});
      }
    }
    for (uint32_t r = 0; r < rings; ++r) {
      for (uint32_t g = 0; g < segments; ++g) {
        // The modulo joins the last column to the first: for g = 999, b is the start of row r. The
        // cell a, c, d, b is split along a-d, for 2 * 500 * 1000 triangles in all.
        const int32_t a = int32_t(r * segments + g), b = int32_t(r * segments + (g + 1) % segments);
        const int32_t c = a + int32_t(segments), d = b + int32_t(segments);
        for (int32_t v : {a, c, d, a, d, b}) IntArray_push(&indices, v);
      }
    }
    Bvh_init(&tree);
    Bvh_build_triangles(&tree, &points, &indices, nullptr);
    // One random stream feeds both sets in turn, so changing the first set's size also changes the
    // points of the second.
    uint64_t seed = 11;
    for (uint32_t i = 0; i < kPeerQueries[0]; ++i) {
      float v[3], len2;
      // Draws outside the unit ball are rejected, as directions would otherwise crowd towards the
      // cube's corners. Draws very near the centre are rejected so that the division by the length
      // stays well behaved.
      do {
        for (float& c : v) c = Bench_uniform(&seed, -1, 1);
        len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      } while (len2 > 1.0f || len2 < 1e-4f);
      // Combines normalising with scaling to the drawn radius: for v = (0.6, 0, 0) and a draw of
      // 48, r is 80 and the point lands 48 from the centre.
      const float r = Bench_uniform(&seed, 47, 53) / std::sqrt(len2);
      VectorArray_push(&queries[0], Vec3{v[0] * r, v[1] * r, v[2] * r});
    }
    for (uint32_t i = 0; i < kPeerQueries[1]; ++i) {
      // Braces evaluate their items left to right, so x, y and z take their draws in a fixed
      // order.
      VectorArray_push(&queries[1], Vec3{Bench_uniform(&seed, -70, 70), Bench_uniform(&seed, -70, 70), Bench_uniform(&seed, -70, 70)});
    }
    // Reads back the stored floats and widens them, so CGAL gets exactly the rounded positions our
    // tree was built from.
    auto corner = [&](int32_t i) {
      return CgalKernel::Point_3(points.x.data[i], points.y.data[i], points.z.data[i]);
    };
    for (uint64_t t = 0; t + 2 < indices.count; t += 3) {
      triangles.emplace_back(corner(indices.data[t]), corner(indices.data[t + 1]), corner(indices.data[t + 2]));
    }
    cgal.insert(triangles.begin(), triangles.end());
    // Built here because CGAL would otherwise put the work off until the first query, inside a
    // timed loop.
    cgal.build();
    cgal.accelerate_distance_queries();
  }
};

// The scene is built on the first call, which each user makes before its timed loop, and then
// shared by the peer and pooled benchmarks. It is kept until the process ends.
PeerScene* Peer_scene() {
  static PeerScene* scene = new PeerScene;
  return scene;
}

const char* Query_set(int64_t i) { return i == 0 ? "near_surface" : "box"; }

void BM_Peer_ours(benchmark::State& state) {
  PeerScene* s = Peer_scene();
  const VectorArray& q = s->queries[state.range(0)];
  const uint32_t n = kPeerQueries[state.range(0)];
  double sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      const float p[3] = {q.x.data[i], q.y.data[i], q.z.data[i]};
      // Summing the distances keeps the queries from being optimised away. One iteration runs the
      // whole set, hence the item count of n per iteration.
      sum += Bvh_closest_point_hint(&s->tree, p, -1.0f, 0xFFFFFFFFu).distance2;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetLabel(Query_set(state.range(0)));
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kPeerQueries[state.range(0)]) * state.iterations());
}
BENCHMARK(BM_Peer_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same queries through CGAL; `disagree` counts answers whose squared
// distance differs from ours by more than 1e-4 relative.
void BM_Peer_cgal(benchmark::State& state) {
  PeerScene* s = Peer_scene();
  const VectorArray& q = s->queries[state.range(0)];
  const uint32_t n = kPeerQueries[state.range(0)];
  double sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      const CgalKernel::Point_3 p(q.x.data[i], q.y.data[i], q.z.data[i]);
      // CGAL returns the point and the primitive but no distance, so that is computed from the
      // point to match the sum on our side.
      const auto hit = s->cgal.closest_point_and_primitive(p);
      sum += CGAL::squared_distance(p, hit.first);
    }
  }
  benchmark::DoNotOptimize(sum);
  uint64_t disagree = 0;
  // The comparison runs outside the timed loop on every 97th query: 10310 of the 1e6, or 1031 of
  // the 1e5.
  for (uint32_t i = 0; i < n; i += 97) {
    const float p[3] = {q.x.data[i], q.y.data[i], q.z.data[i]};
    const double ours = Bvh_closest_point_hint(&s->tree, p, -1.0f, 0xFFFFFFFFu).distance2;
    const CgalKernel::Point_3 cp(p[0], p[1], p[2]);
    const double theirs = CGAL::squared_distance(cp, s->cgal.closest_point(cp));
    // The added 1 makes the tolerance nearly absolute close to the surface and relative far away:
    // a squared distance of 0.01 allows 0.000101, and 400 allows 0.0401.
    disagree += std::fabs(ours - theirs) > 1e-4 * (1.0 + theirs);
  }
  state.SetLabel(Query_set(state.range(0)));
  state.counters["threads"] = 1;
  state.counters["disagree_per_10k"] = double(disagree) * 1e4 / double((n + 96) / 97);
  state.SetItemsProcessed(int64_t(kPeerQueries[state.range(0)]) * state.iterations());
}
BENCHMARK(BM_Peer_cgal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch entry and the single query in a parallel loop of the same
// grain (64) over the same pool, each storing every answer.
void BM_Pooled_batch(benchmark::State& state) {
  PeerScene* s = Peer_scene();
  // Lives across all iterations and is freed only after the last, so each pass writes its answers
  // into the same object.
  ClosestHits hits{};
  for (auto _ : state) Bvh_closest_points_into(&s->tree, &hits, &s->queries[state.range(0)], -1.0f);
  ClosestHits_free(&hits);
  state.SetLabel(Query_set(state.range(0)));
  state.counters["threads"] = Parallel_thread_count();
  state.SetItemsProcessed(int64_t(kPeerQueries[state.range(0)]) * state.iterations());
}
BENCHMARK(BM_Pooled_batch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pooled_hint_loop(benchmark::State& state) {
  PeerScene* s = Peer_scene();
  const VectorArray& q = s->queries[state.range(0)];
  const uint32_t n = kPeerQueries[state.range(0)];
  // Sized before timing, so the loop allocates no result storage. Each query writes only its own
  // slot, so the threads need no lock.
  std::vector<ClosestHit> hits(n);
  for (auto _ : state) {
    Parallel_for(0, n, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const float p[3] = {q.x.data[i], q.y.data[i], q.z.data[i]};
        hits[i] = Bvh_closest_point_hint(&s->tree, p, -1.0f, 0xFFFFFFFFu);
      }
    });
  }
  benchmark::DoNotOptimize(hits.data());
  state.SetLabel(Query_set(state.range(0)));
  state.counters["threads"] = Parallel_thread_count();
  state.SetItemsProcessed(int64_t(kPeerQueries[state.range(0)]) * state.iterations());
}
BENCHMARK(BM_Pooled_hint_loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the anonymous namespace.
BENCHMARK_MAIN();
