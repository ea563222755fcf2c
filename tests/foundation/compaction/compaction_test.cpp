// Compaction and Morton reordering of a solid, and the corner rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "foundation/geometry/boolean/morton/morton.h"
#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using linalg::double3;
using test::Copy;
using test::Triangles;
using test::Triangles_from;

using Tri = std::array<double, 9>;

// The live triangles as position triples, each rotated to start at its
// smallest corner: the geometry, whatever the numbering.
std::multiset<Tri> Geometry(const Solid::Impl& s) {
  // A multiset keeps equal triangles apart, so losing one of two identical triangles is noticed.
  std::multiset<Tri> out;
  const int* sv = s.halfedges.start_vertex.data();
  const int* op = s.halfedges.opposite.data();
  for (uint64_t t = 0; t < s.halfedges.size() / 3; ++t) {
    // A negative opposite marks a triangle that the pairing removed.
    if (op[3 * t] < 0) continue;
    std::array<std::array<double, 3>, 3> c;
    for (int j = 0; j < 3; ++j) {
      const double3 p = s.positions[static_cast<uint64_t>(sv[3 * t + j])];
      c[static_cast<uint64_t>(j)] = {p.x, p.y, p.z};
    }
    // Corners compare by x, then y, then z. Starting at the smallest one is a pure rotation: for k
    // = 2 the corners are read as 2, 0, 1, so the winding survives and a flipped triangle would
    // not match.
    const uint64_t k = static_cast<uint64_t>(std::min_element(c.begin(), c.end()) - c.begin());
    Tri tri;
    for (uint64_t j = 0; j < 3; ++j)
      for (uint64_t a = 0; a < 3; ++a) tri[3 * j + a] = c[(k + j) % 3][a];
    out.insert(tri);
  }
  return out;
}

// A sphere and a tiny second sphere whose points all share one Morton cell,
// plus an opposed pair (removed by the pairing) on vertices of its own that
// then become unused.
Triangles Fixture(int level) {
  // Shuffled, so that the input is not already in an order that compaction would merely keep.
  Triangles t = test::Shuffled(Triangles_from(brim::test::TriMesh_icosphere(static_cast<uint32_t>(level))), 5);
  const Triangles tiny = Triangles_from(brim::test::TriMesh_icosphere(1, 1e-5f));
  const int base = static_cast<int>(t.points.size());
  for (const double3& p : tiny.points) t.points.push_back(p + double3{0.5007, 0.5007, 0.5007});
  // The tiny sphere's corners are shifted by the number of points before it, since both meshes
  // share one point array.
  for (int c : tiny.corners) t.corners.push_back(base + c);
  const int pair = static_cast<int>(t.points.size());
  t.points.insert(t.points.end(), {{3, 3, 3}, {4, 3, 3}, {3, 4, 3}});
  // The same three corners with opposite winding. The triangles cancel each other, and no other
  // triangle uses these points.
  t.corners.insert(t.corners.end(), {pair, pair + 1, pair + 2, pair, pair + 2, pair + 1});
  return t;
}

Solid::Impl Prepared(const Triangles& t) {
  Solid::Impl s;
  test::Solid_pair(s, t);
  // The order matters: the cancelled pair's vertices must be marked before the bounds are taken,
  // or they would stretch the box and with it change the Morton keys.
  s.mark_unused_vertices();
  s.update_bounds();
  s.tolerance = 1e-12;
  s.build_triangle_records();
  // The input order, to see that equal keys keep it.
  for (uint64_t f = 0; f < s.provenance.tri_sources.size(); ++f) s.provenance.tri_sources[f].face_id = static_cast<int>(f);
  return s;
}

TEST(SolidModelCompaction, VerticesAndTrianglesFollowMortonOrderStablyWorkerCount) {
  for (int level : {2, 6}) {  // serial and pool
    SCOPED_TRACE(level);
    const Triangles t = Fixture(level);
    Solid::Impl s = Prepared(t);
    // Copied because compact() replaces the bounds, while the keys checked below must be computed
    // in the box that was valid before it.
    const AxisBox box = s.bounds;
    const std::multiset<Tri> before = Geometry(s);
    // Finds a vertex's old index by its exact coordinates, which works because compaction moves
    // positions without changing them. NaN vertices are left out, since NaN has no place in the
    // ordering of a map.
    std::map<std::array<double, 3>, uint64_t> old_index;
    for (uint64_t v = 0; v < s.positions.size(); ++v)
      if (!std::isnan(s.positions[v].x)) old_index[{s.positions[v].x, s.positions[v].y, s.positions[v].z}] = v;
    // Keeps the normals in their old order for the comparison at the end.
    Solid::Impl untouched(s);

    s.compact();
    EXPECT_TRUE(s.check_halfedges());
    EXPECT_EQ(Geometry(s), before);
    EXPECT_EQ(s.positions.size(), t.points.size() - 3);  // the pair's vertices are gone
    // The opposed pair was two triangles, so six halfedges disappear with it.
    EXPECT_EQ(s.halfedges.size(), t.corners.size() - 6);
    EXPECT_EQ(s.provenance.tri_sources.size(), s.halfedges.size() / 3);
    EXPECT_EQ(s.face_normals.size(), s.halfedges.size() / 3);

    // Vertices: ascending keys, equal keys in their old order.
    uint64_t equal_runs = 0;
    for (uint64_t v = 1; v < s.positions.size(); ++v) {
      const uint32_t a = morton_code(s.positions[v - 1], box), b = morton_code(s.positions[v], box);
      ASSERT_LE(a, b);
      if (a == b) {
        ++equal_runs;
        auto at = [&](uint64_t i) { return old_index.at({s.positions[i].x, s.positions[i].y, s.positions[i].z}); };
        ASSERT_LT(at(v - 1), at(v));
      }
    }
    // Makes sure that ties really occurred; otherwise the stability check above would have tested
    // nothing. The tiny sphere supplies them.
    EXPECT_GT(equal_runs, 10u);
    // Triangles: ascending centroid keys, equal keys in input order.
    const int* sv = s.halfedges.start_vertex.data();
    // Recomputes the key of a triangle from the mean of its corners at their new positions, in the
    // old box.
    auto key = [&](uint64_t f) {
      double3 sum{0, 0, 0};
      for (int j = 0; j < 3; ++j) sum = sum + s.positions[static_cast<uint64_t>(sv[3 * f + j])];
      return morton_code(sum / 3.0, box);
    };
    uint64_t equal_triangles = 0;
    for (uint64_t f = 1; f < s.halfedges.size() / 3; ++f) {
      ASSERT_LE(key(f - 1), key(f));
      if (key(f - 1) == key(f)) {
        ++equal_triangles;
        // The face ids are the input order, so between equal keys they must still ascend.
        ASSERT_LT(s.provenance.tri_sources[f - 1].face_id, s.provenance.tri_sources[f].face_id);
      }
    }
    EXPECT_GT(equal_triangles, 10u);
    // The tree's root box is the new bounds, and equals the old box (no
    // live vertex was removed).
    EXPECT_EQ(s.tree.node_boxes.size(), 2 * (s.halfedges.size() / 3) - 1);
    EXPECT_EQ(s.bounds.min, s.tree.node_boxes[1].min);
    EXPECT_EQ(s.bounds.max, s.tree.node_boxes[1].max);
    EXPECT_EQ(s.bounds.min, box.min);
    EXPECT_EQ(s.bounds.max, box.max);
    // Without properties the property vertex is the vertex.
    EXPECT_EQ(Copy(s.halfedges.prop_vertex), Copy(s.halfedges.start_vertex));
    // Normals moved with their elements.
    for (uint64_t v = 0; v < s.positions.size(); ++v) {
      const uint64_t o = old_index.at({s.positions[v].x, s.positions[v].y, s.positions[v].z});
      // Exact equality, because the normals are moved and not recalculated.
      ASSERT_EQ(s.vertex_normals[v], untouched.vertex_normals[o]);
    }
  }
}

TEST(SolidModelCompaction, PoolAndSerialGiveTheSameSolidWorkerCount) {
  const Triangles t = Fixture(6);
  Solid::Impl pool = Prepared(t);
  pool.compact();
  const int32_t old = brim::Parallel_set_serial(1);
  Solid::Impl serial = Prepared(t);
  serial.compact();
  // Restored before the comparisons, since a failing ASSERT leaves the test and would keep later
  // tests serial.
  brim::Parallel_set_serial(old);
  EXPECT_EQ(Copy(pool.halfedges.start_vertex), Copy(serial.halfedges.start_vertex));
  EXPECT_EQ(Copy(pool.halfedges.opposite), Copy(serial.halfedges.opposite));
  ASSERT_EQ(pool.positions.size(), serial.positions.size());
  for (uint64_t v = 0; v < pool.positions.size(); ++v) ASSERT_EQ(pool.positions[v], serial.positions[v]);
}

TEST(SolidModelCompaction, UnusedPropertyRowsAreDropped) {
  Solid::Impl s;
  const Triangles cube = Triangles_from(brim::test::TriMesh_cube());
  std::vector<int> props(36);
  // Each corner gets an odd row of its own, from 1 to 71.
  for (uint64_t i = 0; i < 36; ++i) props[i] = static_cast<int>(2 * i + 1);  // even rows unused
  test::Solid_pair(s, cube, 0, props);
  s.prop_count = 2;
  // 73 rows of two values: the 36 odd rows in use and the 37 even rows from 0 to 72. Each value is
  // its own index, so row r starts with 2r and can be recognised after the move.
  s.props = Vec<double>(2 * 73);
  for (uint64_t i = 0; i < s.props.size(); ++i) s.props[i] = static_cast<double>(i);
  s.update_bounds();
  s.compact();
  EXPECT_EQ(s.props.size(), 2u * 36);
  const std::vector<int> pv = Copy(s.halfedges.prop_vertex);
  std::set<int> rows(pv.begin(), pv.end());
  // 36 different rows with 35 as the largest leave no gap in the numbering.
  EXPECT_EQ(rows.size(), 36u);
  EXPECT_EQ(*rows.rbegin(), 35);
  // Rows keep their old relative order: old row 2k+1 becomes row k.
  for (uint64_t k = 0; k < 36; ++k) EXPECT_EQ(s.props[2 * k], static_cast<double>(2 * (2 * k + 1)));
}

TEST(SolidModelCompaction, EdgeCases) {
  {
    SCOPED_TRACE("no halfedges: only the tree goes");
    Solid::Impl s;
    s.positions = Vec<double3>(2);
    s.positions[0] = {1, 2, 3};
    // Deliberately not the bounds of the positions, so a recalculation would show.
    s.bounds = AxisBox{{1, 1, 1}, {2, 2, 2}};
    // Stands for a tree left over from earlier geometry; it must be emptied even when there is
    // nothing to sort.
    s.tree.node_parent = Vec<int>(3);
    s.compact();
    EXPECT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.bounds.min.x, 1.0);
    EXPECT_TRUE(s.tree.node_parent.empty());
  }
  {
    SCOPED_TRACE("every triangle removed");
    Solid::Impl s;
    // The two triangles cancel in the pairing. Their three vertices are not marked as unused here,
    // so they stay although no triangle refers to them.
    const Triangles pair{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 2, 0, 2, 1}};
    test::Solid_pair(s, pair);
    // Only a NaN position tells compaction to drop a vertex.
    s.positions[3] = {NAN, NAN, NAN};
    s.bounds = AxisBox{{0, 0, 0}, {1, 1, 0}};
    s.compact();
    EXPECT_EQ(s.halfedges.size(), 0u);
    EXPECT_TRUE(s.tree.node_boxes.empty());
    EXPECT_EQ(s.positions.size(), 3u);  // the NaN vertex still goes
    // With no triangle left there is no root box to take the bounds from, so the old bounds
    // remain.
    EXPECT_EQ(s.bounds.max.y, 1.0);
  }
  {
    SCOPED_TRACE("one triangle: a single leaf");
    Solid::Impl s;
    s.positions = Vec<double3>(3);
    s.positions[0] = {0, 0, 0};
    s.positions[1] = {2, 0, 0};
    s.positions[2] = {0, 3, 1};
    s.halfedges.start_vertex = SharedVec<int>(Vec<int>(3));
    s.halfedges.opposite = SharedVec<int>(Vec<int>(3));
    s.halfedges.prop_vertex = SharedVec<int>(Vec<int>(3));
    for (int h = 0; h < 3; ++h) {
      s.halfedges.start_vertex.vec()[static_cast<uint64_t>(h)] = h;
      s.halfedges.opposite.vec()[static_cast<uint64_t>(h)] = h;  // self-paired: only the shape matters
    }
    s.update_bounds();
    s.compact();
    // One triangle gives 2 * 1 - 1 = 1 node. The root is then node 0 and not node 1, and the
    // bounds must come from there.
    EXPECT_EQ(s.tree.node_boxes.size(), 1u);
    EXPECT_EQ(s.bounds.max, (double3{2, 3, 1}));
  }
  {
    SCOPED_TRACE("tangents follow their halfedges; other lengths are left alone");
    Solid::Impl s;
    test::Solid_pair(s, test::Shuffled(Triangles_from(brim::test::TriMesh_cube()), 9));
    s.update_bounds();
    s.tangents = Vec<std::array<double, 4>>(36);
    // Each tangent stores the position of its halfedge's start vertex as a label. After the
    // reordering the label must still match the halfedge it lies on.
    for (uint64_t h = 0; h < 36; ++h) {
      const double3 p = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[h])];
      s.tangents[h] = {p.x, p.y, p.z, 1};
    }
    // Five normals for twelve triangles cannot be per-triangle data, so compaction must not
    // reorder or resize them.
    s.face_normals = Vec<double3>(5);
    s.compact();
    for (uint64_t h = 0; h < 36; ++h) {
      const double3 p = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[h])];
      EXPECT_EQ(s.tangents[h], (std::array<double, 4>{p.x, p.y, p.z, 1}));
    }
    EXPECT_EQ(s.face_normals.size(), 5u);
  }
}

TEST(SolidModelCompaction, CancelStopsBetweenStages) {
  Solid::Impl s = Prepared(Fixture(2));
  const std::vector<int> before = Copy(s.halfedges.opposite);
  ExecutionContext::Impl ctx;
  // Raised before the call, so where compaction stops does not depend on timing.
  ctx.cancel = 1;
  s.compact(&ctx);
  EXPECT_EQ(Copy(s.halfedges.opposite), before);  // stopped before the triangles moved
  EXPECT_TRUE(s.tree.node_boxes.empty());
}

// Rotation to the smallest corner, with neighbours re-pointed.
TEST(SolidModelCompaction, CornerRotationStartsAtTheSmallestVertex) {
  for (int level : {0, 5}) {  // serial and pool
    Triangles t = Triangles_from(brim::test::TriMesh_icosphere(static_cast<uint32_t>(level)));
    if (level == 0) {
      // Give triangle 0 the corners (7, 3, 5) by renumbering.
      std::vector<int> relabel(t.points.size());
      for (uint64_t i = 0; i < relabel.size(); ++i) relabel[i] = static_cast<int>(i);
      const int want[3] = {7, 3, 5};
      for (int j = 0; j < 3; ++j) {
        const int have = t.corners[static_cast<uint64_t>(j)];
        const auto it = std::find(relabel.begin(), relabel.end(), want[j]);
        std::swap(relabel[static_cast<uint64_t>(have)], *it);
      }
      Triangles r;
      r.points.resize(t.points.size());
      // The points move along with their new numbers, so the shape stays the same and only the
      // numbering changes.
      for (uint64_t i = 0; i < t.points.size(); ++i) r.points[static_cast<uint64_t>(relabel[i])] = t.points[i];
      for (int c : t.corners) r.corners.push_back(relabel[static_cast<uint64_t>(c)]);
      t = r;
      ASSERT_EQ((std::vector<int>{t.corners[0], t.corners[1], t.corners[2]}), (std::vector<int>{7, 3, 5}));
    }
    Solid::Impl s;
    std::vector<int> props(t.corners.size());
    // Corner i of the input carries 1000 + i, which makes each corner traceable and keeps these
    // values distinct from small vertex numbers.
    for (uint64_t i = 0; i < props.size(); ++i) props[i] = static_cast<int>(1000 + i);
    test::Solid_pair(s, t, 0, props);
    s.per_triangle_pass();
    EXPECT_TRUE(s.check_halfedges());
    const std::vector<int> sv = Copy(s.halfedges.start_vertex), pv = Copy(s.halfedges.prop_vertex);
    for (uint64_t f = 0; f < t.triangles(); ++f) {
      // The comparison is strict because a triangle's corners are three different vertices.
      ASSERT_LT(sv[3 * f], sv[3 * f + 1]);
      ASSERT_LT(sv[3 * f], sv[3 * f + 2]);
      // The property vertex moved with its corner.
      for (uint64_t j = 0; j < 3; ++j) {
        // Taking off the 1000 gives the input corner that ended up here; its vertex must be the
        // one now stored beside it.
        const uint64_t old = static_cast<uint64_t>(pv[3 * f + j] - 1000);
        ASSERT_EQ(t.corners[old], sv[3 * f + j]);
      }
    }
    // From (7, 3, 5) the smallest corner comes first and the cyclic order stays, giving (3, 5, 7).
    // Here this also looks sorted, but the pass rotates and does not sort.
    if (level == 0) EXPECT_EQ((std::vector<int>{sv[0], sv[1], sv[2]}), (std::vector<int>{3, 5, 7}));
  }
}

}  // namespace
}  // namespace brim_boolean
