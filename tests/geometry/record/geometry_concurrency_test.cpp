// Concurrent readers of one mesh: the derived data they build on first use
// (topology, neighbour lists, summaries, copies of the cache block) comes out
// identical for all of them. Run under ThreadSanitizer to see the races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Serves as the number of threads, of result slots and of arrivals the start gate waits for. Being
// even, it splits the readers four and four between the two orders in Read.
constexpr int kReaders = 8;

// What one reader saw. The plain fields come from the shared mesh, those starting with copy_ from
// the reader's own deep copy.
struct ReaderView {
  const EdgeTopology* topology = nullptr;
  const int32_t* neighbors = nullptr;
  uint32_t edges = 0;
  uint64_t edge_elements = 0;
  int neighbors_ok = 0;
  int kind = 0;
  uint64_t fan = 0;
  uint64_t hash = 0;
  uint64_t shape = 0;
  GeometryContentHashes content{};
  uint64_t copy_hash = 0;
  uint32_t copy_kind = 0;
  uint32_t copy_edges = 0;
  uint32_t copy_neighbor_count = 0;

  // Topology and neighbours are compared by address, so two readers that each got their own equal
  // build would still count as different.
  bool operator==(const ReaderView& o) const {
    return topology == o.topology && neighbors == o.neighbors && edges == o.edges &&
           edge_elements == o.edge_elements && neighbors_ok == o.neighbors_ok && kind == o.kind && fan == o.fan &&
           hash == o.hash && shape == o.shape && content.topology == o.content.topology &&
           content.points == o.content.points && content.colors == o.content.colors && copy_hash == o.copy_hash &&
           copy_kind == o.copy_kind && copy_edges == o.copy_edges;
  }
};

ReaderView Read(Geometry* g, int order) {
  ReaderView v;
  // Private to this reader, so the shared mesh is the only record the threads contend for.
  Mesh copy;
  // Readers ask in different orders so that each kind of first use races.
  auto topology = [&] {
    EdgeTopology* t = Geometry_edge_topology(g);
    v.topology = t;
    if (t) {
      v.edges = t->edge_count;
      v.neighbors_ok = EdgeTopology_vertex_neighbors(t);
      v.neighbors = t->point_neighbors.data;
    }
  };
  auto summaries = [&] {
    v.kind = Geometry_face_kind(g);
    // Read after Geometry_face_kind, which fills this total along with the kind. The load is
    // atomic because another reader may be storing the same value at this moment.
    v.fan = __atomic_load_n(&g->fan_corner_total, __ATOMIC_RELAXED);
    v.edge_elements = Geometry_element_count(g, kGeometryDomainEdge);
  };
  auto hashes = [&] {
    v.hash = Geometry_hash(g);
    v.shape = Geometry_shape_hash(g);
    Geometry_content_hashes(g, &v.content);
  };
  auto copies = [&] {
    if (Geometry_copy(g, copy.get())) {
      v.copy_hash = Geometry_hash(copy.get());
      // The copy may have been taken before or after the source's summary was filled. A zero means
      // before, and the kind is then worked out on the copy, so both timings must end in the same
      // value.
      v.copy_kind = copy->face_kind ? copy->face_kind : uint32_t(Geometry_face_kind(copy.get()));
      const EdgeTopology* t = Geometry_edge_topology(copy.get());
      v.copy_edges = t ? t->edge_count : 0;
    }
  };
  // Odd readers start by building the topology while even ones start by copying, so copies are
  // taken while the topology is being installed.
  if (order % 2) {
    topology();
    summaries();
    copies();
    hashes();
  } else {
    copies();
    summaries();
    hashes();
    topology();
  }
  return v;
}

void Run_readers(Geometry* g) {
  // Sized before any thread starts: each reader writes its own element, and the vector never
  // reallocates under them.
  std::vector<ReaderView> views(kReaders);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      // The last thread to arrive lets them all go, which makes the first uses overlap instead of
      // running one after the other.
      ready.fetch_add(1);
      while (ready.load() < kReaders) std::this_thread::yield();
      views[i] = Read(g, i);
    });
  }
  // Joining makes the writes to views visible here and keeps the captured locals alive until no
  // thread uses them.
  for (auto& t : threads) t.join();
  // Reader 0 is checked against the mesh first, then the others against reader 0. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_NE(views[0].topology, nullptr);
  // The topology is a member of the record, so every reader must get that member's address and not
  // a build of its own.
  EXPECT_EQ(views[0].topology, &g->topology);
  EXPECT_EQ(views[0].neighbors_ok, 1);
  EXPECT_EQ(views[0].edges, views[0].edge_elements);
  EXPECT_EQ(views[0].copy_edges, views[0].edges);
  EXPECT_EQ(views[0].copy_hash, views[0].hash);
  for (int i = 1; i < kReaders; ++i) EXPECT_TRUE(views[i] == views[0]) << "reader " << i;
}

TEST(GeometryConcurrency, EightReadersOfASmallMeshAgree) {
  // The outcome depends on thread timing, so the race is repeated on fresh meshes. Even rounds
  // have face kind 1, odd ones kind 2.
  for (int round = 0; round < 20; ++round) {
    Mesh m;
    Mesh_grid(m.get(), 12, 9, round % 2 == 0);
    Run_readers(m.get());
    EXPECT_EQ(m->face_kind, round % 2 == 0 ? 1u : 2u);
  }
}

TEST(GeometryConcurrency, EightReadersOfALargeMeshAgree) {
  // Large enough for the bucketed topology build and parallel hashing.
  for (int round = 0; round < 3; ++round) {
    Mesh m;
    // The middle round switches the face kind, so both sorts of mesh take the large path.
    Mesh_grid(m.get(), 130, 130, round == 1);
    Run_readers(m.get());
  }
}

TEST(GeometryConcurrency, ReadersAfterAnEditSeeTheNewTopology) {
  Mesh m;
  Mesh_grid(m.get(), 12, 9, false);
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  // One more face: the installed topology is stale for every reader.
  for (int p : {0, 12, 14}) ASSERT_TRUE(IntArray_push(&m->corner_points, p));
  // The closing offset is the corner count after the three pushes, so it has to be added last.
  ASSERT_TRUE(IntArray_push(&m->face_offsets, int32_t(m->corner_points.count)));
  // This drops the cached summaries but keeps the installed topology, so the readers themselves
  // have to notice that it no longer fits the faces.
  Geometry_release_caches(m.get());
  Run_readers(m.get());
  // The 12 by 9 grid had 108 faces. Reading 109 shows that the rebuilt topology replaced the old
  // one in the record.
  EXPECT_EQ(m->topology.face_count, 109u);
}

}  // namespace
}  // namespace brim::test
