// The field-aligned path's quad repair on hand-made quad meshes: hole
// loops checked by brute-force edge counts and closed-form centres, the
// coincident-vertex split, feature snapping onto a hand-made projector and
// the local searches on a distorted grid.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

// A tree over a triangle mesh that must outlive it.
struct Surface {
  // The tests hand out only the tree's address, so the whole Surface has to stay in scope for as
  // long as a call may query it.
  test::Mesh mesh;
  Bvh tree{};
  explicit Surface(const std::vector<Vec3>& points, const test::FaceList& triangles) {
    test::Mesh_set(mesh.get(), points, triangles);
    Bvh_init(&tree);
    BvhBuildOptions o;
    BvhBuildOptions_init(&o);
    Bvh_build_triangles(&tree, &mesh.get()->positions, &mesh.get()->corner_points, &o);
  }
  ~Surface() { Bvh_free(&tree); }
};

// The plane z = h over [-10, 10]^2.
Surface Plane(float h) {
  // The returned temporary is built straight in the caller's variable, so the tree, which the
  // destructor frees, has a single owner.
  return Surface({{-10, -10, h}, {10, -10, h}, {10, 10, h}, {-10, 10, h}}, {{0, 1, 2}, {0, 2, 3}});
}

// The cube [-1, 1]^3 with n x n outward quads per side, points welded.
void CubeQuads(uint32_t n, std::vector<Vec3>& points, test::FaceList& quads) {
  // Exact float keys weld the sides because they all compute coordinates with one formula, and its
  // ends are exact: i = 0 gives -1 and i = n gives 1. No tolerance is needed.
  std::map<std::tuple<float, float, float>, uint32_t> ids;
  auto id = [&](Vec3 p) {
    // The candidate id is the point count before the push, so a fresh key gets the index its point
    // is about to take, while a known key keeps its old id.
    auto [it, fresh] = ids.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<uint32_t>(points.size()));
    if (fresh) points.push_back(p);
    return it->second;
  };
  for (int a = 0; a < 3; ++a) {
    for (int s = -1; s <= 1; s += 2) {
      int u = (a + 1) % 3, v = (a + 2) % 3;
      // The u and v axes follow a cyclically, so u x v points along +a. Swapping them on the
      // negative side reverses the winding, which keeps those quads facing outward too.
      if (s < 0) std::swap(u, v);
      auto at = [&](uint32_t i, uint32_t j) {
        float c[3];
        c[a] = static_cast<float>(s);
        c[u] = 2.0f * i / n - 1.0f;
        c[v] = 2.0f * j / n - 1.0f;
        return id({c[0], c[1], c[2]});
      };
      for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  }
}

// Every directed edge once and its reverse present.
bool ClosedAndOriented(const test::FaceList& faces) {
  // Counting by direction catches wrong winding as well as holes. Two neighbours that agree walk
  // their shared edge in opposite directions; a flipped filler quad would repeat a direction and
  // raise its count to 2.
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (const auto& f : faces) {
    for (size_t k = 0; k < f.size(); ++k) ++directed[{f[k], f[(k + 1) % f.size()]}];
  }
  for (auto [e, n] : directed) {
    if (n != 1 || !directed.count({e.second, e.first})) return false;
  }
  return true;
}

Vec3 At(const Geometry* g, uint32_t v) { return VectorArray_get(&g->positions, v); }

TEST(QuadPostFix, HolesOfFourSixAndEightEdgesCloseWithTheirNeighboursOrientation) {
  struct Case {
    const char* name;
    std::set<size_t> removed;  // of the 24 quads; the +z side is 20 + 2i + j, i along x, j along y
    size_t added_quads, added_points;
    // The six-edge hole spans x from -1 to 1 and y from -1 to 0. Its rim points average to (0,
    // -0.5, 1), and dropping that onto the plane gives z = 1.5, a height no cube point has, so it
    // shows the projection took place.
    Vec3 centre;  // of the new point, on the plane z = 1.5
  } cases[] = {
      {"four", {20}, 1, 0, {}},
      {"six", {20, 22}, 3, 1, {0.0f, -0.5f, 1.5f}},
      {"eight", {20, 21, 22, 23}, 4, 1, {0.0f, 0.0f, 1.5f}},
  };
  Surface plane = Plane(1.5f);
  for (const Case& c : cases) {
    std::vector<Vec3> points;
    test::FaceList all, kept;
    CubeQuads(2, points, all);
    ASSERT_EQ(all.size(), 24u);
    for (size_t f = 0; f < all.size(); ++f) {
      if (!c.removed.count(f)) kept.push_back(all[f]);
    }
    test::Mesh g;
    test::Mesh_set(g.get(), points, kept);
    ASSERT_TRUE(QuadRemesh_fill_quad_holes(g.get(), &plane.tree)) << c.name;
    const test::FaceList faces = test::Mesh_faces(g.get());
    EXPECT_EQ(faces.size(), kept.size() + c.added_quads) << c.name;
    // Points orphaned by the removal still count. With all four +z quads gone, the old side centre
    // (0, 0, 1) is unused but remains in the array, and the new centre is appended after it.
    ASSERT_EQ(Geometry_point_count(g.get()), points.size() + c.added_points) << c.name;
    EXPECT_TRUE(ClosedAndOriented(faces)) << c.name;
    // Filler quads are expected behind the kept ones, so the faces from kept.size() on are the
    // added ones.
    for (size_t f = kept.size(); f < faces.size(); ++f) EXPECT_EQ(faces[f].size(), 4u) << c.name;
    if (c.added_points) {
      const Vec3 p = At(g.get(), static_cast<uint32_t>(points.size()));
      EXPECT_NEAR(p.x, c.centre.x, 1e-6) << c.name;
      EXPECT_NEAR(p.y, c.centre.y, 1e-6) << c.name;
      EXPECT_NEAR(p.z, c.centre.z, 1e-6) << c.name;
    }
    // a closed mesh has nothing more to fill
    EXPECT_TRUE(QuadRemesh_fill_quad_holes(g.get(), &plane.tree)) << c.name;
    EXPECT_EQ(test::Mesh_faces(g.get()).size(), faces.size()) << c.name;
  }
}

// Five quads around a pentagonal hole: both of its loops have 5 edges.
void Wheel(std::vector<Vec3>& points, test::FaceList& quads) {
  for (int k = 0; k < 5; ++k) {
    const float a = 2.0f * 3.14159265f * k / 5;
    points.push_back({std::cos(a), std::sin(a), 0});
  }
  for (int k = 0; k < 5; ++k) {
    const float a = 2.0f * 3.14159265f * k / 5;
    points.push_back({3 * std::cos(a), 3 * std::sin(a), 0});
  }
  // Inner points are 0 to 4 and outer ones 5 to 9. The modulo closes the ring: k = 4 gives 4, 9,
  // 5, 0. No quad patch can fill either rim, since 4 x quads = 2 x inner edges + rim edges forces
  // an even rim.
  for (uint32_t k = 0; k < 5; ++k) quads.push_back({k, 5 + k, 5 + (k + 1) % 5, (k + 1) % 5});
}

TEST(QuadPostFix, OddLoopsAndEdgesOfThreeQuadsCannotBeClosed) {
  Surface plane = Plane(0.0f);
  std::vector<Vec3> points;
  test::FaceList wheel;
  Wheel(points, wheel);
  struct Case {
    const char* name;
    test::FaceList quads;
    // States whether the result has to be closed. The same wheel fails with true and passes with
    // false, so open rims are an error only when closure is asked for.
    bool closed;
    uint32_t status;
  } cases[] = {
      {"odd loops, closed input", wheel, true, kQuadBadOutput},
      {"odd loops, open input", wheel, false, kQuadOk},
      {"edge of three quads", {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}, true, kQuadBadOutput},
      {"no quads", {}, true, kQuadOk},
      {"a triangle", {{0, 1, 2}}, false, kQuadBadOutput},
  };
  for (const Case& c : cases) {
    test::Mesh g;
    test::Mesh_set(g.get(), points, c.quads);
    if (c.closed && c.status != kQuadOk) {
      EXPECT_FALSE(QuadRemesh_fill_quad_holes(g.get(), &plane.tree)) << c.name;
      // The failed fill may have changed the mesh, so it is set again and the full repair starts
      // from the same input.
      test::Mesh_set(g.get(), points, c.quads);
    }
    EXPECT_EQ(QuadRemesh_fix_quads(g.get(), &plane.tree, nullptr, nullptr, 1.0, 1, c.closed, nullptr), c.status)
        << c.name;
  }
}

// A (n + 1) x (n + 1) grid of unit quads in z = 0, point j (n + 1) + i at (i, j).
void Grid(uint32_t n, std::vector<Vec3>& points, test::FaceList& quads) {
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) points.push_back({float(i), float(j), 0});
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i;
      // Counter-clockwise seen from +z, so each undistorted quad has an upward area vector. Quad j
      // n + i has its lowest corner at (i, j).
      quads.push_back({a, a + 1, a + n + 2, a + n + 1});
    }
  }
}

TEST(QuadPostFix, CoincidentVerticesEndApartAndCornersStay) {
  // Point 16 duplicates point 5 (1, 1) in quad 4 of the 3 x 3 grid.
  struct Case {
    const char* name;
    uint8_t kind5, kind16;
    // The index of the one point allowed to move. Kind 2 pins a point: normally the later
    // duplicate gives way, but if 16 is the corner then 5 moves, and if both are corners they stay
    // coincident.
    int moved;  // -1 none
  } cases[] = {{"later moves", 0, 0, 16}, {"later is a corner", 0, 2, 5}, {"both corners", 2, 2, -1}};
  Surface plane = Plane(0.0f);
  for (const Case& c : cases) {
    std::vector<Vec3> points;
    test::FaceList quads;
    Grid(3, points, quads);
    points.push_back(points[5]);
    // Only quad 4 switches to the duplicate, becoming {16, 6, 10, 9}; quads 0, 1 and 3 still use
    // point 5. The two points are joined by position alone, not by a shared index.
    for (uint32_t& v : quads[4]) v = v == 5 ? 16 : v;
    test::Mesh g;
    test::Mesh_set(g.get(), points, quads);
    // Builds the vertex-to-face lists in compressed form: counts go one slot ahead, and the
    // running sum turns them into start offsets. Point 16 is in one quad, so its range is 35 to 36
    // of the 9 x 4 = 36 entries.
    std::vector<uint32_t> offsets(18, 0), list;
    for (const auto& q : quads) for (uint32_t v : q) ++offsets[v + 1];
    for (size_t v = 0; v < 17; ++v) offsets[v + 1] += offsets[v];
    list.resize(36);
    // A separate copy of the starts serves as write cursors, because the offsets themselves must
    // reach the call unchanged.
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (uint32_t f = 0; f < 9; ++f) for (uint32_t v : quads[f]) list[fill[v]++] = f;
    std::vector<double> quality(9);
    for (uint32_t f = 0; f < 9; ++f) quality[f] = QuadRemesh_face_quality_ratio(g.get(), f);
    std::vector<uint8_t> kinds(17, 0);
    kinds[5] = c.kind5;
    kinds[16] = c.kind16;
    const QuadRemeshIncidence in{offsets.data(), list.data()};
    QuadRemesh_separate_coincident(g.get(), kinds.data(), &plane.tree, nullptr, 1.0, &in, quality.data());
    const Vec3 a = At(g.get(), 5), b = At(g.get(), 16);
    const double d = std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y));
    for (uint32_t v = 0; v < 17; ++v) {
      const Vec3 p = At(g.get(), v), o = points[v];
      // With moved = -1 this holds for every v, so the case of two corners checks that the whole
      // mesh is bit for bit the same.
      if (int(v) != c.moved) {
        EXPECT_TRUE(p.x == o.x && p.y == o.y && p.z == o.z) << c.name << " " << v;
      } else {
        EXPECT_EQ(p.z, 0.0f) << c.name;
      }
    }
    if (c.moved < 0) {
      EXPECT_EQ(d, 0.0) << c.name;
      continue;
    }
    EXPECT_GE(d, 1e-4) << c.name;
    // The upper bound keeps the split small against the unit edges; the extra 1e-6 allows for
    // float rounding of the coordinates.
    EXPECT_LE(d, 0.1 + 1e-6) << c.name;
    for (uint32_t f = 0; f < 9; ++f) {
      float n[3];
      QuadRemesh_quad_area_vector(g.get(), f, n);
      EXPECT_GT(n[2], 0.0f) << c.name << " quad " << f;
      // The caller's quality array has to follow the move. Exact equality works because both
      // values come from the same function on the same positions.
      EXPECT_EQ(quality[f], QuadRemesh_face_quality_ratio(g.get(), f)) << c.name << " quad " << f;
    }
  }
}

// One feature corner and the feature line y = 2 from x = 0 to 4.
struct Projector {
  QuadRemeshProjector p;
  explicit Projector(Vec3 corner) {
    QuadRemesh_init_projector(&p);
    BvhBuildOptions o;
    BvhBuildOptions_init(&o);
    // Both trees index this one point array: 0 and 1 are the ends of the line, 2 is the corner. It
    // belongs to the projector and so stays alive after the constructor.
    VectorArray* pts = &p.segments.positions;
    VectorArray_push(pts, {0, 2, 0});
    VectorArray_push(pts, {4, 2, 0});
    VectorArray_push(pts, corner);
    IntArray es{}, ee{}, cs{}, ce{};
    IntArray_push(&es, 0);
    IntArray_push(&ee, 1);
    IntArray_push(&cs, 2);
    // The corner is stored as a segment whose two ends are both point 2, so a segment tree can
    // also answer nearest-corner queries.
    IntArray_push(&ce, 2);
    Bvh_build_segments(&p.edge_bvh, &p.segments, &es, &ee, nullptr, nullptr, &o);
    Bvh_build_segments(&p.corner_bvh, &p.segments, &cs, &ce, nullptr, nullptr, &o);
    // The index arrays serve the build only; the trees are queried after they are gone.
    PodArray_free(AsPod(&es));
    PodArray_free(AsPod(&ee));
    PodArray_free(AsPod(&cs));
    PodArray_free(AsPod(&ce));
  }
  ~Projector() { QuadRemesh_free_projector(&p); }
};

TEST(QuadPostFix, MarkedVerticesSnapToTheCornerFirstComeThenTheLine) {
  // Row y = 2 (points 10 .. 14) of the 4 x 4 grid is marked.
  struct Case {
    const char* name;
    Vec3 corner, p11, p12;
    // In the second case points 11 and 12 both lie 0.5 from the corner, so only the index decides.
    // In the third, point 12 is 0.47 away, but snapping would leave it 0.03 from point 17 at (2,
    // 3), so it must not end there.
    int at_corner;     // the vertex left exactly on the corner, -1 none
    bool row_on_line;  // 10 .. 14 but the corner vertex end with y = 2
  } cases[] = {
      {"one near", {2, 2, 0}, {1, 2, 0}, {2.2f, 2.1f, 0}, 12, true},
      {"two near: the lower index wins", {2, 2, 0}, {1.5f, 2, 0}, {2.5f, 2, 0}, 11, true},
      {"snap next to a neighbour undone", {2, 2.97f, 0}, {1, 2, 0}, {2, 2.5f, 0}, -1, false},
  };
  Surface plane = Plane(0.0f);
  for (const Case& c : cases) {
    std::vector<Vec3> points;
    test::FaceList quads;
    Grid(4, points, quads);
    points[11] = c.p11;
    points[12] = c.p12;
    test::Mesh g;
    test::Mesh_set(g.get(), points, quads);
    Projector pr(c.corner);
    std::vector<uint8_t> marks(25, 0);
    for (uint32_t v = 10; v <= 14; ++v) marks[v] = 1;
    QuadRemeshStats stats{};
    ASSERT_EQ(QuadRemesh_fix_quads(g.get(), &plane.tree, &pr.p, marks.data(), 1.0, 1, false, &stats), kQuadOk);
    for (uint32_t v = 10; v <= 14; ++v) {
      const Vec3 p = At(g.get(), v);
      const double dc = std::hypot(p.x - c.corner.x, p.y - c.corner.y);
      if (int(v) == c.at_corner) {
        EXPECT_EQ(dc, 0.0) << c.name << " " << v;
      } else {
        // The margin rejects a second vertex that lands almost on the corner, which a plain
        // inequality test would let through.
        EXPECT_GT(dc, 0.05) << c.name << " " << v;
        if (c.row_on_line) EXPECT_NEAR(p.y, 2.0, 1e-6) << c.name << " " << v;
      }
    }
    EXPECT_GT(stats.quality_median, 0.5) << c.name;
  }
}

TEST(QuadPostFix, DistortedGridIsRepairedOnTheSurfaceWithItsFigures) {
  // The centre point of the 4 x 4 grid pushed almost onto its diagonal
  // neighbour folds nothing yet leaves four bad quads.
  std::vector<Vec3> points;
  test::FaceList quads;
  Grid(4, points, quads);
  // Point 18 is the neighbour at (3, 3). Quad 10 = {12, 13, 18, 17} becomes a dart, since 2.85 +
  // 2.85 = 5.7 lies beyond the line x + y = 5 through 13 and 17, yet its signed area stays
  // positive at 0.15.
  points[12] = {2.85f, 2.85f, 0};
  test::Mesh g;
  test::Mesh_set(g.get(), points, quads);
  Surface plane = Plane(0.0f);
  double before = 1.0;
  for (uint32_t f = 0; f < 16; ++f) before = std::min(before, QuadRemesh_face_quality_ratio(g.get(), f));
  ASSERT_LT(before, 0.2);
  QuadRemeshStats stats{};
  // A preset far above the expected result: the distance check at the end passes only if the
  // repair overwrites this field.
  stats.distance_max = 5.0;
  ASSERT_EQ(QuadRemesh_fix_quads(g.get(), &plane.tree, nullptr, nullptr, 1.0, 2, false, &stats), kQuadOk);
  ASSERT_EQ(Geometry_face_count(g.get()), 16u);
  double worst = 1.0;
  std::vector<double> q;
  for (uint32_t f = 0; f < 16; ++f) {
    worst = std::min(worst, QuadRemesh_face_quality_ratio(g.get(), f));
    // Two measures are in play: the ratio judges the repair, while the reported percentiles are
    // compared with this other quality.
    q.push_back(QuadRemesh_face_quality(g.get(), f));
  }
  EXPECT_GT(worst, 0.5);
  for (uint32_t v = 0; v < 25; ++v) EXPECT_EQ(At(g.get(), v).z, 0.0f) << v;
  // the outer ring keeps the square's outline: boundary points stay on it
  for (uint32_t v = 0; v < 25; ++v) {
    const Vec3 p = At(g.get(), v);
    EXPECT_TRUE(p.x >= -1e-5f && p.x <= 4 + 1e-5f && p.y >= -1e-5f && p.y <= 4 + 1e-5f) << v;
  }
  std::sort(q.begin(), q.end());
  // For 16 sorted values the median is entry 16 / 2 = 8 and the first percentile entry (16 - 1) /
  // 100 = 0, the worst quad.
  EXPECT_EQ(stats.quality_median, q[8]);
  EXPECT_EQ(stats.quality_p1, q[0]);
  EXPECT_LT(stats.distance_rms, 1e-5);
  EXPECT_LT(stats.distance_max, 1e-5);
}

}  // namespace
}  // namespace brim
