// Visitors: what the box, segment and slab walks report equals the
// brute-force set of primitives whose boxes qualify, each exactly once;
// blocks carry the right lanes; a 0 from a callback stops the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

struct Collected {
  std::vector<uint32_t> prims;  // in report order, repeats kept
  uint32_t calls = 0;
  uint32_t stop_after = 0;  // 0: never stop
  const Mesh* mesh = nullptr;
  bool block_data_ok = true;
};

int32_t OnPrimitive(uint32_t p, void* user) {
  Collected* c = static_cast<Collected*>(user);
  c->prims.push_back(p);
  ++c->calls;
  return c->stop_after == 0 || c->calls < c->stop_after;
}

int32_t OnBlock(const BvhTriangleBlock* b, uint32_t mask, void* user) {
  Collected* c = static_cast<Collected*>(user);
  ++c->calls;
  for (uint32_t l = 0; l < 8; ++l) {
    if (!(mask >> l & 1u)) continue;
    c->prims.push_back(b->id[l]);
    if (c->mesh) {
      // The lane holds the triangle's corner a and edges.
      const test::D3 a = test::Corner(*c->mesh, b->id[l], 0), e = test::Corner(*c->mesh, b->id[l], 2) - a;
      if (b->ax[l] != static_cast<float>(a.x) || b->acz[l] != static_cast<float>(e.z)) c->block_data_ok = false;
    }
  }
  return c->stop_after == 0 || c->calls < c->stop_after;
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool BoxesOverlap(const Bvh& t, uint32_t p, const float lo[3], const float hi[3]) {
  float b[6];
  test::PrimBox(t, p, b);
  for (int k = 0; k < 3; ++k) {
    if (b[k] > hi[k] || lo[k] > b[k + 3]) return false;
  }
  return true;
}

// Trees of every supported kind and layout over one triangle soup or box
// set, with a label.
struct Case {
  const char* name;
  int kind;  // 0 packed triangles, 1 unpacked triangles, 2 boxes, 3 packed chain
};

TEST(BvhVisit, QueryBoxMatchesBruteForce) {
  Mesh m(test::TriMesh_random_soup(1500, 61));
  Mesh walls;
  test::Walls(&walls, 600);
  test::Boxes boxes = test::Boxes_random(1500, 62);
  for (const Case& c : {Case{"packed", 0}, Case{"unpacked", 1}, Case{"boxes", 2}, Case{"chain", 3}}) {
    SCOPED_TRACE(c.name);
    Tree t;
    const BvhBuildOptions o = Options(2, 6);
    if (c.kind == 2) {
      test::BuildBoxes(t.get(), boxes, &o);
    } else if (c.kind == 3) {
      test::BuildChain(t.get(), walls, true);
    } else {
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      if (c.kind == 1) {
        ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
      }
    }
    const uint32_t n = static_cast<uint32_t>(t->order.count);
    test::Rng r(c.kind);
    for (int q = 0; q < 60; ++q) {
      float lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        lo[k] = r.uniform(-60, 120);
        hi[k] = lo[k] + r.uniform(0, 40);
      }
      if (q == 0) lo[0] = lo[1] = lo[2] = -1e6f, hi[0] = hi[1] = hi[2] = 1e6f;  // everything
      std::vector<uint32_t> want;
      for (uint32_t p = 0; p < n; ++p) {
        if (BoxesOverlap(t.t, p, lo, hi)) want.push_back(p);
      }
      Collected got;
      Bvh_query_box(t.get(), lo, hi, OnPrimitive, &got);
      ASSERT_EQ(Sorted(got.prims), want) << "query " << q;
      if (c.kind == 2) continue;
      Collected blocks;
      blocks.mesh = c.kind == 3 ? &walls : &m;
      Bvh_query_box_triangles(t.get(), lo, hi, OnBlock, &blocks);
      ASSERT_EQ(Sorted(blocks.prims), want) << "query " << q;
      EXPECT_TRUE(blocks.block_data_ok);
    }
  }
}

// The segment walk reports the primitives whose boxes, grown by the reach,
// the segment touches: per primitive on every tree kind, per block on
// triangle trees (temporary blocks when unpacked).
TEST(BvhVisit, SegmentWalkMatchesBruteForce) {
  Mesh m(test::TriMesh_random_soup(1500, 63));
  test::Boxes boxes = test::Boxes_random(1500, 64);
  test::SegmentSet segs;
  test::Rng sr(65);
  for (int i = 0; i < 800; ++i) {
    const float x = sr.uniform(0, 100), y = sr.uniform(0, 100), z = sr.uniform(0, 100);
    const uint32_t a = segs.add_point(x, y, z), b = segs.add_point(x + sr.uniform(-3, 3), y, z + sr.uniform(-3, 3));
    segs.add(a, b, sr.uniform(0, 0.5f));
  }
  Mesh walls;
  test::Walls(&walls, 600);
  // 0 packed triangles, 1 unpacked, 2 boxes, 3 segments, 4 and 5 a 600-deep
  // chain packed and unpacked (the walks' stacks continue on the heap).
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(kind);
    Tree t;
    const BvhBuildOptions o = Options(0, 5);
    const Mesh& mesh = kind >= 4 ? walls : m;
    if (kind == 0 || kind == 1) {
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      if (kind == 1) {
        ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
      }
    } else if (kind == 2) {
      test::BuildBoxes(t.get(), boxes, &o);
    } else if (kind == 3) {
      segs.build(t.get(), 5);
    } else {
      test::BuildChain(t.get(), walls, kind == 4);
    }
    const uint32_t n = static_cast<uint32_t>(t->order.count);
    test::Rng r(kind + 100);
    for (int q = 0; q < 60; ++q) {
      float a[3], b[3];
      for (int k = 0; k < 3; ++k) {
        a[k] = r.uniform(-10, 110);
        b[k] = q % 4 == 0 ? a[k] : r.uniform(-10, 110);  // every fourth a point
      }
      if (kind >= 4 && q % 2) {
        // Through many walls: along x at a height inside them.
        a[0] = -5, b[0] = 700, a[1] = b[1] = 0.2f, a[2] = b[2] = 0.3f;
      }
      if (q % 4 == 1) b[1] = a[1];  // flat along y
      const float reach = q % 3 == 0 ? 0.0f : r.uniform(0, 4);
      SegmentProbe probe;
      SegmentProbe_init(&probe, a, b, reach);
      std::vector<uint32_t> want;
      for (uint32_t p = 0; p < n; ++p) {
        if (Bvh_segment_box_overlap(t.get(), p, 1, &probe)) want.push_back(p);
      }
      Collected got;
      Bvh_ray_all_hits_tree(t.get(), a, b, reach, OnPrimitive, &got);
      ASSERT_EQ(Sorted(got.prims), want) << "query " << q;
      if (kind == 2 || kind == 3) continue;
      Collected blocks;
      blocks.mesh = &mesh;
      Bvh_ray_all_hits(t.get(), a, b, reach, OnBlock, &blocks);
      ASSERT_EQ(Sorted(blocks.prims), want) << "query " << q;
      EXPECT_TRUE(blocks.block_data_ok);
    }
    // A negative or NaN reach reports nothing.
    const float a[3] = {50, 50, 50}, b[3] = {60, 60, 60};
    Collected none;
    Bvh_ray_all_hits_tree(t.get(), a, b, -1.0f, OnPrimitive, &none);
    Bvh_ray_all_hits_tree(t.get(), a, b, NAN, OnPrimitive, &none);
    if (kind != 2 && kind != 3) Bvh_ray_all_hits(t.get(), a, b, -1.0f, OnBlock, &none);
    EXPECT_EQ(none.calls, 0u);
  }
  // Block delivery only serves triangle trees.
  Tree boxes_tree;
  test::BuildBoxes(boxes_tree.get(), boxes, nullptr);
  const float a[3] = {-100, -100, -100}, b[3] = {100, 100, 100};
  Collected none;
  Bvh_ray_all_hits(boxes_tree.get(), a, b, 1, OnBlock, &none);
  EXPECT_EQ(none.calls, 0u);
}

// Every triangle meeting the slab is delivered (the walk may deliver more:
// the callback does the exact test); without the packed layer, everything.
TEST(BvhVisit, SlabWalkCoversTheSlab) {
  Mesh m(test::TriMesh_random_soup(2000, 66));
  for (bool packed : {true, false}) {
    Tree t;
    const BvhBuildOptions o = Options(2, 8);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    if (!packed) {
      ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
    }
    const float p[3] = {50, 50, 50};
    const float n[3] = {0.6f, 0.0f, 0.8f};
    const float h = 2.0f;
    Collected got;
    got.mesh = &m;
    Bvh_ray_visit_packets(t.get(), p, n, h, OnBlock, &got);
    const std::vector<uint32_t> delivered = Sorted(got.prims);
    EXPECT_TRUE(std::adjacent_find(delivered.begin(), delivered.end()) == delivered.end());
    EXPECT_TRUE(got.block_data_ok);
    uint32_t meeting = 0;
    for (uint32_t tri = 0; tri < m.triangles(); ++tri) {
      double lo = 1e30, hi = -1e30;
      for (int k = 0; k < 3; ++k) {
        const test::D3 c = test::Corner(m, tri, k);
        const double s = (c.x - p[0]) * n[0] + (c.y - p[1]) * n[1] + (c.z - p[2]) * n[2];
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
      if (hi < -h || lo > h) continue;
      ++meeting;
      EXPECT_TRUE(std::binary_search(delivered.begin(), delivered.end(), tri)) << tri;
    }
    EXPECT_GT(meeting, 50u);
    if (packed) {
      EXPECT_LT(delivered.size(), m.triangles() / 2);
    } else {
      EXPECT_EQ(delivered.size(), m.triangles());
    }
  }
}

// A callback returning 0 on its first call ends every walk after one call.
TEST(BvhVisit, CallbacksStopTheWalk) {
  Mesh m(test::TriMesh_random_soup(1000, 67));
  for (bool packed : {true, false}) {
    Tree t;
    Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
    if (!packed) {
      ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
    }
    const float lo[3] = {-1e6f, -1e6f, -1e6f}, hi[3] = {1e6f, 1e6f, 1e6f};
    const float a[3] = {0, 0, 0}, b[3] = {100, 100, 100};
    const float n[3] = {0, 0, 1};
    for (int walk = 0; walk < 5; ++walk) {
      Collected c;
      c.stop_after = 1;
      switch (walk) {
        case 0:
          Bvh_query_box(t.get(), lo, hi, OnPrimitive, &c);
          break;
        case 1:
          Bvh_query_box_triangles(t.get(), lo, hi, OnBlock, &c);
          break;
        case 2:
          Bvh_ray_all_hits_tree(t.get(), a, b, 50, OnPrimitive, &c);
          break;
        case 3:
          Bvh_ray_all_hits(t.get(), a, b, 50, OnBlock, &c);
          break;
        case 4:
          Bvh_ray_visit_packets(t.get(), a, n, 1e6f, OnBlock, &c);
          break;
      }
      EXPECT_EQ(c.calls, 1u) << "walk " << walk << " packed " << packed;
    }
  }
}

// Null trees, callbacks and empty trees visit nothing.
TEST(BvhVisit, NothingToVisit) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  Collected c;
  Bvh_query_box(nullptr, lo, hi, OnPrimitive, &c);
  Bvh_query_box_triangles(nullptr, lo, hi, OnBlock, &c);
  Bvh_ray_all_hits_tree(nullptr, lo, hi, 1, OnPrimitive, &c);
  Bvh_ray_all_hits(nullptr, lo, hi, 1, OnBlock, &c);
  Bvh_ray_visit_packets(nullptr, lo, hi, 1, OnBlock, &c);
  Tree empty;
  Bvh_query_box(empty.get(), lo, hi, OnPrimitive, &c);
  Bvh_visit_segment_overlaps(empty.get(), lo, hi, 1, OnPrimitive, OnBlock, &c);
  Mesh m(test::TriMesh_random_soup(10, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  Bvh_query_box(t.get(), lo, hi, nullptr, &c);
  Bvh_visit_segment_overlaps(t.get(), lo, hi, 1, nullptr, nullptr, &c);
  EXPECT_EQ(c.calls, 0u);
}

}  // namespace
}  // namespace brim
