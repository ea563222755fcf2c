// Many readers of one mesh: caches built once and shared, equal answers for
// everyone, and no deadlock when a cache is built from inside a loop body
// while other loops run.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "geometry/shells/shells_oracle.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

struct Answers {
  ShellRange range{};
  std::vector<std::vector<uint32_t>> shells;
  std::vector<int32_t> tri_points;
  std::vector<int32_t> adjacency;
  std::vector<int32_t> primitives;
  std::vector<float> distances;
  bool operator==(const Answers& o) const {
    return range.count == o.range.count && range.smallest == o.range.smallest && range.largest == o.range.largest &&
           shells == o.shells && tri_points == o.tri_points && adjacency == o.adjacency && primitives == o.primitives &&
           distances == o.distances;
  }
};

// A sphere and a separate grid: two shells, and big enough (over 65,536
// corners, over 16,384 triangles) that every build uses the pool.
void Big_mesh(Geometry* g) {
  Mesh_uv_sphere(g, 90, 180, 1.0f);
  Mesh grid;
  Mesh_grid(grid.get(), 80, 80, true);
  const uint32_t base = static_cast<uint32_t>(g->positions.count);
  std::vector<Vec3> points;
  for (uint64_t i = 0; i < g->positions.count; ++i) points.push_back(VectorArray_get(&g->positions, i));
  for (uint64_t i = 0; i < grid->positions.count; ++i) {
    const Vec3 p = VectorArray_get(&grid->positions, i);
    points.push_back({p.x * 0.05f + 3.0f, p.y * 0.05f, 0.0f});
  }
  FaceList faces = Mesh_faces(g);
  for (auto f : Mesh_faces(grid.get())) {
    for (auto& p : f) p += base;
    faces.push_back(f);
  }
  Mesh_set(g, points, faces);
}

std::vector<std::array<float, 3>> Queries() {
  Rng rng(21);
  auto u = [&] { return rng.uniform(-1.5f, 5.0f); };
  std::vector<std::array<float, 3>> q(64);
  for (auto& p : q) p = {u(), u() * 0.5f, u() * 0.3f};
  return q;
}

Answers Read_all(Geometry* g, const std::vector<std::array<float, 3>>& queries) {
  Answers a;
  a.range = Geometry_shell_range(g);
  IndexLists l = Geometry_shell_faces(g);
  a.shells = Lists_of(l);
  IndexLists_free(&l);
  int32_t seed = -1;
  for (const auto& q : queries) {
    ClosestHit h;
    Geometry_closest_point(g, q.data(), -1.0f, seed, &h);
    a.primitives.push_back(h.primitive);
    a.distances.push_back(h.distance2);
    seed = h.primitive;
  }
  // Read after the queries made the cache current, as lock-free readers do.
  const TriangleCacheKeys k = Geometry_triangle_cache_keys(g);
  if (Geometry_triangle_cache_current(g, &k)) {
    a.tri_points.assign(g->tri_points.data, g->tri_points.data + g->tri_points.count);
    a.adjacency.assign(g->tri_adjacency.data, g->tri_adjacency.data + g->tri_adjacency.count);
  }
  return a;
}

TEST(ShellsConcurrency, EightReadersOfOneMeshAgreeWorkerCount) {
  const auto queries = Queries();
  Mesh reference_mesh;
  Big_mesh(reference_mesh.get());
  const Answers reference = Read_all(reference_mesh.get(), queries);
  ASSERT_EQ(reference.range.count, 2u);
  ASSERT_FALSE(reference.adjacency.empty());

  for (int round = 0; round < 3; ++round) {
    Mesh m;
    Big_mesh(m.get());
    std::atomic<int> ready{0};
    std::vector<Answers> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        got[t] = Read_all(m.get(), queries);
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(got[t] == reference) << "round " << round << ", thread " << t;
  }
}

// One thread builds caches directly, so its builds' loops often take the
// whole pool, while another thread keeps issuing loops whose bodies ask for
// the mesh being built. Workers of a pool-wide loop help listed loops
// between their batches: had the builder held the mesh's lock across its
// loops, such a worker would wait in a body for that lock while the builder
// waited for the worker.
struct BodyCtx {
  std::vector<Geometry*>* meshes;
  std::atomic<int>* current;
  std::vector<float>* distances;
};

float Query(Geometry* g, uint64_t i) {
  const float q[3] = {0.1f * static_cast<float>(i % 7), 2.0f, 0.3f};
  ClosestHit h;
  Geometry_closest_point(g, q, -1.0f, static_cast<int32_t>(i % 5) - 1, &h);
  Geometry_shell_count(g);
  return h.distance2;
}

void Query_body(void* p, uint32_t, uint64_t lo, uint64_t hi) {
  BodyCtx* c = static_cast<BodyCtx*>(p);
  Geometry* g = (*c->meshes)[c->current->load()];
  for (uint64_t i = lo; i < hi; ++i) (*c->distances)[i] = Query(g, i);
}

TEST(ShellsConcurrency, BuildsWhileOtherLoopsWaitForTheSameMeshWorkerCount) {
  constexpr int kMeshes = 8;
  std::vector<Mesh> storage(kMeshes);
  std::vector<Geometry*> meshes;
  for (int i = 0; i < kMeshes; ++i) {
    Mesh_grid(storage[i].get(), 250, 200 + 10 * i, true);
    meshes.push_back(storage[i].get());
  }
  std::vector<float> looped(32), direct(kMeshes);
  std::atomic<int> current{0}, done{0};
  BodyCtx ctx{&meshes, &current, &looped};
  std::thread builder([&] {
    for (int i = 0; i < kMeshes; ++i) {
      current.store(i);
      direct[i] = Query(meshes[i], i);
    }
    done.store(1);
  });
  while (!done.load()) {
    Parallel_for(0, looped.size(), 1, Query_body, &ctx);
    for (float d : looped) EXPECT_NEAR(d, 0.09f, 1e-6f);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  builder.join();
  // Every grid lies on z = 0 under the queries.
  for (float d : direct) EXPECT_NEAR(d, 0.09f, 1e-6f);
}

}  // namespace
}  // namespace brim::test
