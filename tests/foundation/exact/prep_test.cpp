// Input preparation of the exact kernel: scaling and merging, the quad
// split, boundary detection, hole filling and open-cutter capping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "foundation/exact/prep_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace gbx::test {
namespace {

// Scaling by a power of two only shifts the exponent, so s is exact and the comparison needs no
// tolerance: v passes when it is a whole number of 2^-60 steps. A double of magnitude 2^-8 or more
// passes whatever its bits, since its last bit is then worth at least 2^-60, so the check bites on
// smaller values. NaN fails, because it compares unequal to itself.
bool IsGridMultiple(double v) {
  const double s = v * 0x1p60;
  return s == std::nearbyint(s);
}

// Edges of the prepared triangles of one operand, as a closed-ness check
// independent of the adapter's own boundary code: every directed edge is
// matched by its reverse.
bool OperandClosed(const gbx::Adapter& a, int32_t operand) {
  // A multiset keeps how often each directed edge occurs. An edge used twice in each direction is
  // matched, while two uses one way against one the other way are not; a plain set would lose that
  // difference.
  std::multiset<std::pair<uint32_t, uint32_t>> edges;
  const auto& t = a.mesh.triangles;
  for (size_t i = 0; i < a.mesh.triangle_operand.size(); ++i) {
    // Edges of other operands must stay out, or two open operands that share a rim could close
    // each other. An operand without triangles leaves the set empty and counts as closed.
    if (a.mesh.triangle_operand[i] != operand) continue;
    for (int k = 0; k < 3; ++k) edges.insert({t[3 * i + k], t[3 * i + (k + 1) % 3]});
  }
  for (const auto& [u, v] : edges)
    if (edges.count({u, v}) != edges.count({v, u})) return false;
  return true;
}

// Checks the defaults one by one, then walks a result through init, use, free and init again.
TEST(exact_prep_Records, OptionDefaultsAndResultLifeCycle) {
  brim::BooleanOptions o;
  // The fill pattern makes a field that init leaves untouched show up as garbage instead of
  // passing as a lucky zero.
  std::memset(&o, 0x5a, sizeof o);
  EXPECT_EQ(brim::Boolean_options_init(&o), &o);
  EXPECT_EQ(o.tolerance, 0.0f);
  EXPECT_EQ(o.min_face_area, 0.0f);
  EXPECT_EQ(o.spare_real, 8.0f);
  EXPECT_EQ(o.spare_flag_a, 1);
  EXPECT_EQ(o.spare_flag_b, 0);
  EXPECT_EQ(o.spare_count, 3);
  // The four switches are summed: with values of 0 or 1, a total of 4 means that every one of them
  // is on.
  EXPECT_EQ(o.recompute_normals + o.face_provenance + o.transfer_attributes + o.repair_open_inputs, 4);
  EXPECT_EQ(o.cache_a, nullptr);
  EXPECT_EQ(o.cache_b, nullptr);
  EXPECT_EQ(o.swap_operands, 0);
  EXPECT_EQ(sizeof(brim::BooleanApiOptions), 16u);

  brim::BooleanResult r;
  brim::Boolean_result_init(&r);
  // The result gets a real mesh, a non-zero status and a message first, so that the checks after
  // the free show a change and not the initial state.
  brim::test::Mesh_set(&r.geometry, brim::test::PolyMesh_cube());
  r.status = 5;
  r.message = "x";
  brim::Boolean_result_free(&r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.message, nullptr);
  EXPECT_EQ(brim::Geometry_point_count(&r.geometry), 0u);
  brim::Boolean_result_init(&r);  // free then init resets for reuse
  EXPECT_EQ(brim::Geometry_face_count(&r.geometry), 0u);
  brim::Boolean_result_free(&r);
  // Both calls have to accept null; there is nothing to compare, the test only needs them to
  // return.
  brim::Boolean_result_init(nullptr);
  brim::Boolean_result_free(nullptr);
}

// Two points merge only when their prepared coordinates are equal; there is no distance tolerance,
// so neighbouring floats stay apart.
TEST(exact_prep_Preparation, MergeTable) {
  struct Case {
    const char* name;
    Vec3 p, q;
    bool merged;
  };
  const float tiny = 1e-30f;
  const float half = 0.5f;
  // The next float above 0.5 is 0.5 + 2^-24, the smallest difference a float input can have at
  // that size.
  const float next_half = std::nextafter(half, 1.0f);
  const Case cases[] = {
      {"tiny values of both signs flush to zero", {0, 0, tiny}, {0, 0, -tiny}, true},
      {"negative zero", {0.25f, -0.0f, 0}, {0.25f, 0.0f, 0}, true},
      {"one bit apart", {half, 0, 0}, {next_half, 0, 0}, false},
      {"one bit apart in z", {0, 0, 0.125f}, {0, 0, std::nextafter(0.125f, 0.0f)}, false},
      {"bit-identical", {0.3f, 0.7f, -0.9f}, {0.3f, 0.7f, -0.9f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolyMesh m;
    // Point 0 keeps the largest coordinate at 1 in every case, so all rows are prepared at the
    // same scale. It coincides with neither p nor q, which is why the expected counts are 2 or 3
    // and not 1 or 2.
    m.points = {Vec3{1.0f, 1.0f, 1.0f}, c.p, c.q};
    Prepared p({m}, false);
    ASSERT_TRUE(p.ok);
    const auto& map = p.adapter.operands[0].point_map;
    // The map leads from an input point's index to its merged id, so equal entries mean one shared
    // point.
    EXPECT_EQ(map[1] == map[2], c.merged);
    EXPECT_EQ(p.adapter.mesh.point_count(), c.merged ? 2u : 3u);
  }
}

// The scale brings the largest magnitude over all operands strictly below 1, and a power of two
// does so without rounding.
TEST(exact_prep_Preparation, MergeJoinsOperandsAndScalesByAPowerOfTwo) {
  struct Case {
    float largest;
    double scale;
  };
  // Scaled, the largest values become 0.5, 0.75 and 0.75. An input of 1.0 must be halved because
  // the bound is strict, while 0.75 already fits and keeps scale 1. With nothing but zeros there
  // is no magnitude to go by, and the expected scale is 0.5.
  for (const Case c : {Case{1.0f, 0.5}, Case{0.75f, 1.0}, Case{3.0f, 0.25}, Case{0.0f, 0.5}}) {
    PolyMesh a, b;
    a.points = {Vec3{0, 0, 0}, Vec3{0, -c.largest, 0}};
    // The second operand lists the same two points in reverse, so its map must read 1, 0. When
    // largest is 0 all four points are the origin, and the map reads 0, 0.
    b.points = {Vec3{0, -c.largest, 0}, Vec3{0, 0, 0}};
    Prepared p({a, b}, false);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.adapter.scale, c.scale) << c.largest;
    // The reciprocal of a power of two is exact, so plain equality holds here.
    EXPECT_EQ(p.adapter.inverse_scale, 1.0 / c.scale);
    // Shared points get one id across operands, in first-seen order.
    EXPECT_EQ(p.adapter.operands[1].point_map, (gbx::HeapVector<uint32_t>{c.largest != 0 ? 1u : 0u, 0u}));
    for (const double v : p.adapter.mesh.points) EXPECT_LT(std::fabs(v), 1.0);
  }
}

TEST(exact_prep_Preparation, QuadSplitTable) {
  // A convex quad splits along 0-2 unless its corners 1 and 3 are the
  // blunt ones; a dart splits through its reflex corner.
  const std::vector<Vec3> dart = {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 4, 0}};  // reflex at 2
  struct Case {
    const char* name;
    std::vector<Vec3> quad;
    bool d13;
  };
  std::vector<Case> cases = {
      {"square", {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}}, false},
      {"rhombus blunt at 0 and 2", {Vec3{0, -1, 0}, Vec3{2, 0, 0}, Vec3{0, 1, 0}, Vec3{-2, 0, 0}}, false},
      {"rhombus blunt at 1 and 3", {Vec3{-2, 0, 0}, Vec3{0, -1, 0}, Vec3{2, 0, 0}, Vec3{0, 1, 0}}, true},
  };
  // The dart is turned through all four starting corners without changing its cyclic order, so the
  // winding stays the same. For r = 1 the reflex corner dart[2] lands in q[1], and the split has
  // to use diagonal 1-3; an even r needs 0-2.
  for (int r = 0; r < 4; ++r) {
    std::vector<Vec3> q(4);
    for (int i = 0; i < 4; ++i) q[(i + r) % 4] = dart[(i + 2) % 4];  // reflex corner lands at r
    cases.push_back({"dart", q, r % 2 == 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolyMesh m;
    m.points = c.quad;
    m.faces = {{0, 1, 2, 3}};
    // Repair is off because a lone quad is an open surface: filling its rim would add triangles
    // and upset the count of two.
    Prepared p({m}, false, 0);
    ASSERT_TRUE(p.ok);
    // The choice is checked twice, once by asking for the diagonal on the source mesh and once
    // through the corners of the prepared triangles, so the two cannot drift apart.
    EXPECT_EQ(quad_diagonal_13(p.meshes[0].get(), 0), c.d13);
    const auto& t = p.adapter.prepared_triangles;
    ASSERT_EQ(t.size(), 2u);
    // Both splits list their corners in the quad's own order, so each triangle keeps the winding
    // of the face.
    if (c.d13) {
      EXPECT_EQ(std::vector<int>(t[0].corner, t[0].corner + 3), (std::vector<int>{0, 1, 3}));
      EXPECT_EQ(std::vector<int>(t[1].corner, t[1].corner + 3), (std::vector<int>{1, 2, 3}));
    } else {
      EXPECT_EQ(std::vector<int>(t[0].corner, t[0].corner + 3), (std::vector<int>{0, 1, 2}));
      EXPECT_EQ(std::vector<int>(t[1].corner, t[1].corner + 3), (std::vector<int>{0, 2, 3}));
    }
  }
}

TEST(exact_prep_Preparation, FaceTrianglesAndLargeFaces) {
  // A pentagon takes the general triangulation; triangles stay grouped by
  // face and the face ranges follow.
  PolyMesh m;
  m.points = {Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 1, 0}, Vec3{1, 3, 0}, Vec3{-1, 1, 0}, Vec3{0, 0, 1}};
  // The pentagon sits between two triangles, so a wrong triangle count for it would shift the
  // range of the face after it.
  m.faces = {{0, 1, 5}, {0, 1, 2, 3, 4}, {1, 2, 5}};
  Prepared p({m}, false, 0);
  ASSERT_TRUE(p.ok);
  const auto& op = p.adapter.operands[0];
  // Face f owns the triangles from entry f up to, but not including, entry f + 1. The counts 1, 3
  // and 1 give 0, 1, 4, 5, where the last entry is the total.
  EXPECT_EQ(op.face_triangles, (gbx::HeapVector<int32_t>{0, 1, 4, 5}));
  for (int f = 0; f < 3; ++f)
    for (int t = op.face_triangles[f]; t < op.face_triangles[f + 1]; ++t)
      EXPECT_EQ(p.adapter.prepared_triangles[t].source_face, f);
  // Corners are numbered through all faces in a row: 0 to 2, 3 to 7 and 8 to 10. Each entry names
  // the next corner of the same face, and the last one wraps to the face's first, as 7 does to 3.
  EXPECT_EQ(op.corner_next, (gbx::HeapVector<int32_t>{1, 2, 0, 4, 5, 6, 7, 3, 9, 10, 8}));
}

// Each row gives the triangles and points that repair adds and which operands are still open
// afterwards. A cutter that is a single open sheet gets a cap with new points; the other repaired
// rows only have their boundary loops filled.
TEST(exact_prep_Preparation, OpenOperandTable) {
  struct Case {
    const char* name;
    std::vector<PolyMesh> parts;
    bool cutter;
    int32_t repair;
    uint64_t generated;
    uint32_t new_points;
    gbx::HeapVector<uint8_t> open;
  };
  const PolyMesh cube = SubdividedCube();
  const PolyMesh missing_face = [] {
    PolyMesh m = brim::test::PolyMesh_cube();
    m.faces.erase(m.faces.begin() + 1);
    return m;
  }();
  // Two top cells touching at the centre point: a boundary like an 8.
  const PolyMesh figure8 = SubdividedCube({{2, 0, 0}, {2, 1, 1}});
  const PolyMesh sheet = Sheet(2, 2, -0.5f, -0.5f, 1.0f);
  PolyMesh folded = sheet;  // a third quad on the edge x = 0.5 between two sheet cells
  folded.points.push_back(Vec3{0.5f, -0.5f, 2.0f});
  folded.points.push_back(Vec3{0.5f, 0.5f, 2.0f});
  // Points 1 and 4 already carry an edge between two sheet cells, so this quad makes three faces
  // meet there. Its four edges form a loop of their own beside the sheet's rim.
  folded.faces.push_back({1, 4, 10, 9});
  PolyMesh sheet_and_box = sheet;
  {
    const PolyMesh box = brim::test::PolyMesh_cube(5.0f, 6.0f);
    // The base is taken before the box points are appended; taken later, the shifted faces would
    // point past the end.
    const uint32_t base = static_cast<uint32_t>(sheet_and_box.points.size());
    for (const Vec3& v : box.points) sheet_and_box.points.push_back(v);
    for (auto f : box.faces) {
      for (auto& i : f) i += base;
      sheet_and_box.faces.push_back(f);
    }
  }
  // A filled loop of n edges takes n - 2 triangles. The missing cube face has 4 edges and takes 2;
  // the figure 8 has to be split at its shared point into two loops of 4, giving 4, where one loop
  // of 8 would give 6. The sheet's rim of 8 edges takes 6, and the folded quad's loop adds 2.
  const std::vector<Case> cases = {
      {"closed", {cube}, false, 1, 0, 0, {0}},
      {"cube missing a face", {missing_face}, false, 1, 2, 0, {0}},
      {"figure 8", {figure8}, false, 1, 4, 0, {0}},
      // 8 boundary edges: a cone of 8 and 16 walls; 8 copies and the apex.
      {"open sheet as cutter", {cube, sheet}, true, 1, 24, 9, {0, 0}},
      {"open sheet, not a difference", {cube, sheet}, false, 1, 6, 0, {0, 0}},
      {"folded sheet", {cube, folded}, true, 1, 6 + 2, 0, {0, 0}},
      {"sheet with a closed part", {cube, sheet_and_box}, true, 1, 6, 0, {0, 0}},
      {"repair off", {cube, sheet}, true, 0, 0, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p(c.parts, c.cutter, c.repair);
    ASSERT_TRUE(p.ok);
    const gbx::Adapter& a = p.adapter;
    EXPECT_EQ(a.generated, c.generated);
    // Ids are handed to input points first and generated points are appended after them. The
    // highest id in any map plus one is therefore the number of input points left after merging,
    // and the rest of the mesh's points are new.
    uint32_t merged = 0;
    for (const auto& op : a.operands)
      merged = std::max<uint32_t>(merged, *std::max_element(op.point_map.begin(), op.point_map.end()) + 1);
    EXPECT_EQ(a.mesh.point_count() - merged, c.new_points);
    EXPECT_EQ(a.operand_open, c.open);
    // The flag records that an operand came in open, and it stays set after the repair has closed
    // it; operand_open tells what is left.
    EXPECT_EQ(a.has_open, c.generated > 0 || c.repair == 0 ? 1 : 0);
    for (int32_t j = 0; j < a.operand_count; ++j) EXPECT_EQ(OperandClosed(a, j), !c.open[j]) << j;
    // Generated triangles come last, with no source.
    const uint64_t total = a.prepared_triangles.size();
    for (uint64_t t = total - c.generated; t < total; ++t) EXPECT_EQ(a.prepared_triangles[t].source_face, -1);
  }
}

TEST(exact_prep_Preparation, BoundaryListsFollowTheTrianglesDirection) {
  const PolyMesh sheet = Sheet(1, 1, 0, 0, 0);  // one quad 0 1 3 2
  // Repair stays off so that the quad's boundary is still there to be listed.
  Prepared p({sheet}, false, 0);
  gbx::HeapVector<HalfEdgeList> lists;
  p.adapter.find_boundary_edges(lists, -1);
  ASSERT_EQ(lists.size(), 1u);
  std::set<std::pair<uint32_t, uint32_t>> got(lists[0].begin(), lists[0].end());
  // The diagonal 0-3 is missing because the two triangles use it in opposite directions. The four
  // rim edges keep the direction in which their triangles run.
  EXPECT_EQ(got, (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 3}, {3, 2}, {2, 0}}));
  // A non-manifold edge used twice each way counts as closed.
  gbx::Adapter& a = p.adapter;
  // Four triangles share the edge 0-1, two in each direction. The operand array is replaced along
  // with them, as it holds one entry per triangle.
  a.mesh.triangles = {0, 1, 2, 1, 0, 2, 0, 1, 3, 1, 0, 3};
  a.mesh.triangle_operand = {0, 0, 0, 0};
  a.find_boundary_edges(lists, 0);
  std::set<std::pair<uint32_t, uint32_t>> rest(lists[0].begin(), lists[0].end());
  // The same lists object is passed again, and its first filling held the edge 0-1, so this also
  // fails if old entries survive the call. The outer edges of these triangles are open and are not
  // checked.
  EXPECT_EQ(rest.count({0, 1}) + rest.count({1, 0}), 0u);
}

TEST(exact_prep_Preparation, SameSoupAtOneAndAllWorkersWorkerCount) {
  // Enough faces for the parallel triangulation and edge keys; a hole in
  // one operand so the repair runs too.
  PolyMesh sphere = brim::test::PolyMesh_uv_sphere(120, 160, 1.0);
  sphere.faces.erase(sphere.faces.begin() + 5000);
  const PolyMesh grid = brim::test::PolyMesh_grid(150, 150, 0.01f);
  std::vector<gbx::PreparedMesh> meshes;
  for (const int32_t serial : {1, 0}) {
    // The previous mode is put back right after the preparation, which runs in the constructor,
    // and before any assertion, since a failed ASSERT leaves the test at once and would carry the
    // serial mode into later tests.
    const int32_t was = brim::Parallel_set_serial(serial);
    Prepared p({sphere, grid}, true);
    brim::Parallel_set_serial(was);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.adapter.operand_open, (gbx::HeapVector<uint8_t>{0, 0}));
    meshes.push_back(p.adapter.mesh);
  }
  // Equality is exact: point numbering, triangle order and every coordinate bit must not depend on
  // how the work was shared out.
  EXPECT_EQ(meshes[0].points, meshes[1].points);
  EXPECT_EQ(meshes[0].triangles, meshes[1].triangles);
  EXPECT_EQ(meshes[0].triangle_operand, meshes[1].triangle_operand);
}

// ---------------------------------------------------------------- capping

TEST(exact_prep_Capping, ConvexHoleGivesNMinusTwoTrianglesCoveringIt) {
  // Three is the shortest loop that yields a triangle; the last size is there to run the filling
  // on a long loop.
  for (const uint32_t n : {3u, 4u, 7u, 64u, 10000u}) {
    SCOPED_TRACE(n);
    // An adapter without operands serves as an empty mesh: the test writes the points itself and
    // calls the filling directly, without prepare().
    gbx::Adapter a(nullptr, 0, DefaultOptions(), false);
    gbx::HeapVector<uint32_t> loop;
    for (uint32_t i = 0; i < n; ++i) {
      const double t = 2 * 3.141592653589793 * i / n;
      a.mesh.points.insert(a.mesh.points.end(), {0.5 * std::cos(t), 0.5 * std::sin(t), 0.125});
      loop.push_back(i);
    }
    a.fill_loop(0, loop);
    ASSERT_EQ(a.generated, n - 2);
    ASSERT_EQ(a.mesh.triangle_count(), n - 2);
    // Every triangle turns the loop's way and together they cover the polygon.
    double area = 0;
    for (uint32_t t = 0; t < n - 2; ++t) {
      const double* p[3];
      for (int k = 0; k < 3; ++k) p[k] = &a.mesh.points[3 * a.mesh.triangles[3 * t + k]];
      // Twice the signed area of the triangle seen along z. It is positive when the corners run
      // counter-clockwise, as the loop does.
      const double cr = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
      ASSERT_GT(cr, 0) << t;
      area += cr / 2;
    }
    double polygon = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const double* p = &a.mesh.points[3 * i];
      const double* q = &a.mesh.points[3 * ((i + 1) % n)];
      polygon += (p[0] * q[1] - q[0] * p[1]) / 2;
    }
    // With no triangle reversed, an overlap alone would raise the sum above the polygon's area and
    // a gap alone would lower it.
    EXPECT_NEAR(area, polygon, 1e-12);
  }
}

TEST(exact_prep_Capping, BlockedEarsFallBackToAFanAndShortLoopsAddNothing) {
  gbx::Adapter a(nullptr, 0, DefaultOptions(), false);
  // Four collinear points: no ear anywhere.
  for (int i = 0; i < 4; ++i) a.mesh.points.insert(a.mesh.points.end(), {0.1 * i, 0.05 * i, 0.0});
  // Every corner has zero area, so the result is the fan from the loop's first vertex. The operand
  // number 2 is only a tag that must reach each triangle.
  a.fill_loop(2, {0, 1, 2, 3});
  EXPECT_EQ(a.mesh.triangles, (gbx::HeapVector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(a.mesh.triangle_operand, (gbx::HeapVector<int32_t>{2, 2}));
  EXPECT_EQ(a.generated, 2u);
  a.fill_loop(2, {0, 1});
  a.fill_loop(2, {});
  EXPECT_EQ(a.generated, 2u);
  for (const auto& t : a.prepared_triangles) {
    EXPECT_EQ(t.source_face, -1);
    EXPECT_EQ(t.corner[0], -1);
  }
}

TEST(exact_prep_Capping, NonConvexHoleClipsOnlyInsideEars) {
  // An L-shaped hole: every triangle must lie inside it.
  gbx::Adapter a(nullptr, 0, DefaultOptions(), false);
  // Vertex 3 at (0.25, 0.25) is the reflex corner. The tempting ear at vertex 0 has it exactly on
  // its long side from 5 to 1; clipping that ear can leave triangle 1 3 5 without area, which the
  // sign check below rejects.
  const double pts[][2] = {{0, 0}, {0.5, 0}, {0.5, 0.25}, {0.25, 0.25}, {0.25, 0.5}, {0, 0.5}};
  for (const auto& p : pts) a.mesh.points.insert(a.mesh.points.end(), {p[0], p[1], 0.0});
  a.fill_loop(0, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(a.generated, 4u);
  double area = 0;
  for (uint32_t t = 0; t < 4; ++t) {
    const double* p[3];
    for (int k = 0; k < 3; ++k) p[k] = &a.mesh.points[3 * a.mesh.triangles[3 * t + k]];
    const double cr = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    EXPECT_GT(cr, 0);
    area += cr / 2;
  }
  // The square of side 0.5 less the missing square of side 0.25: 0.25 - 0.0625 = 0.1875. The
  // coordinates are short binary fractions, so these sums carry no rounding.
  EXPECT_DOUBLE_EQ(area, 0.1875);
}

TEST(exact_prep_Capping, SnappedVerticesAreMultiplesOfTwoToTheMinus60) {
  gbx::Adapter a(nullptr, 0, DefaultOptions(), false);
  const double base[3] = {0.1, -0.3, 1.0 / 3};
  const double off[3] = {1.0 / 7, 0x1p-62, -0x1p-61 * 3};
  // The return value is the new point's index, which is 0 in an empty mesh.
  EXPECT_EQ(a.add_snapped_vertex(base, off), 0u);
  for (const double v : a.mesh.points) EXPECT_TRUE(IsGridMultiple(v)) << v;
  // Nearest grid point, ties to even: 2^-62 rounds away, 1.5 * 2^-60 to 2^-59.
  EXPECT_EQ(a.mesh.points[0], std::nearbyint((0.1 + 1.0 / 7) * 0x1p60) * 0x1p-60);
  // In steps of 2^-60, y is 1.5 and goes to 2, while z is 0.5 and goes to 0. Rounding halves
  // upward would send z to 1 instead.
  const double tie[3] = {0, 0x1p-61 * 3, 0x1p-61};
  const double zero[3] = {0x1p-62, 0, 0};
  const uint32_t v = a.add_snapped_vertex(tie, zero);
  EXPECT_EQ(a.mesh.points[3 * v], 0.0);
  EXPECT_EQ(a.mesh.points[3 * v + 1], 0x1p-59);
  EXPECT_EQ(a.mesh.points[3 * v + 2], 0.0);
}

TEST(exact_prep_Capping, DiscCutterGetsAConeTwiceAsFarAsItsWalls) {
  const PolyMesh cube = SubdividedCube();
  const PolyMesh sheet = Sheet(2, 2, -0.5f, -0.5f, 1.0f);
  Prepared p({cube, sheet}, true);
  ASSERT_TRUE(p.ok);
  const gbx::Adapter& a = p.adapter;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  // Nine points were added: one apex and a copy of each of the 8 rim points.
  const uint32_t merged = a.mesh.point_count() - 9;
  // Only input points enter the box. The added ones lie outside it, and including them would
  // inflate the distance being checked.
  for (uint32_t i = 0; i < merged; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], a.mesh.points[3 * i + k]);
      hi[k] = std::max(hi[k], a.mesh.points[3 * i + k]);
    }
  // The distance is twice the diagonal of the box around both operands. In input units that box
  // measures 2.5 by 2.5 by 2, so d is 2 * sqrt(16.5), about 8.12, times the scale.
  const double d = 2 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                 (hi[2] - lo[2]) * (hi[2] - lo[2]));
  // The sheet faces +z, so the cap lies below it: apex first, then copies.
  const double* apex = &a.mesh.points[3 * merged];
  const double z = 1.0 * a.scale;
  // The tolerance covers rounding in d and the snapping of the apex, which moves a coordinate by
  // at most 2^-61.
  EXPECT_NEAR(apex[2], z - 2 * d, 1e-15);
  EXPECT_NEAR(apex[0], 0.5 * a.scale, 1e-15);  // under the centre of the rim
  EXPECT_NEAR(apex[1], 0.5 * a.scale, 1e-15);
  for (uint32_t i = merged + 1; i < a.mesh.point_count(); ++i) {
    EXPECT_NEAR(a.mesh.points[3 * i + 2], z - d, 1e-15);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(IsGridMultiple(a.mesh.points[3 * i + k]));
  }
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(IsGridMultiple(apex[k]));
}

// A tube has two rims, so the cap is a displaced, reversed copy of the whole surface joined by
// walls along both, not a cone.
TEST(exact_prep_Capping, OpenTubeGetsAnOffsetShell) {
  const PolyMesh cube = SubdividedCube();
  // Turning the faces over flips the normals the copy follows, so the shell is built on the other
  // side; the counts have to stay the same.
  for (const bool inward : {false, true}) {
    SCOPED_TRACE(inward);
    const PolyMesh tube = Tube(8, 0.5f, 0.5f, 1.5f, inward);
    Prepared p({cube, tube}, true);
    ASSERT_TRUE(p.ok);
    const gbx::Adapter& a = p.adapter;
    // 16 triangles copied reversed, walls on both rims (2 x 8 edges, two each).
    EXPECT_EQ(a.generated, 16u + 32u);
    EXPECT_EQ(a.operand_open[1], 0);
    EXPECT_TRUE(OperandClosed(a, 1));
    // One copy per tube vertex, at distance d from it along its normal.
    EXPECT_EQ(a.mesh.point_count(), 26u + 16u + 16u);
  }
}

}  // namespace
}  // namespace gbx::test

#if BRIM_SELF_INTERSECT_ORACLE
#include "foundation/exact/self_intersect_oracle.h"

namespace gbx::test {
namespace {

// The triangles of one operand with only the points they use.
int OperandSelfIntersects(const gbx::Adapter& a, int32_t operand) {
  // Maps a mesh point to its place in the compact list, with -1 for points not met yet. Points are
  // copied on first use, so a shared vertex stays shared.
  std::vector<int64_t> local(a.mesh.point_count(), -1);
  std::vector<double> pts;
  std::vector<uint32_t> tris;
  for (uint32_t t = 0; t < a.mesh.triangle_count(); ++t) {
    if (a.mesh.triangle_operand[t] != operand) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = a.mesh.triangles[3 * t + k];
      if (local[v] < 0) {
        // The index has to be taken before the coordinates are appended, while the size still
        // counts only the earlier points.
        local[v] = static_cast<int64_t>(pts.size() / 3);
        pts.insert(pts.end(), a.mesh.points.begin() + 3 * v, a.mesh.points.begin() + 3 * v + 3);
      }
      tris.push_back(static_cast<uint32_t>(local[v]));
    }
  }
  return Oracle_self_intersects(pts, tris);
}

TEST(exact_prep_Capping, CappedAndFilledOperandsDoNotCutThemselves) {
  const PolyMesh cube = SubdividedCube();
  PolyMesh missing_face = brim::test::PolyMesh_cube();
  missing_face.faces.erase(missing_face.faces.begin() + 1);
  struct Case {
    const char* name;
    std::vector<PolyMesh> parts;
    bool cutter;
    int32_t operand;
  };
  const Case cases[] = {
      {"cube missing a face", {missing_face}, false, 0},
      {"subdivided cube missing two cells", {SubdividedCube({{0, 0, 0}, {3, 1, 1}})}, false, 0},
      {"disc cutter", {cube, Sheet(2, 2, -0.5f, -0.5f, 1.0f)}, true, 1},
      {"tilted disc cutter",
       {cube,
        [] {
          PolyMesh s = Sheet(3, 2, -0.5f, -0.5f, 1.0f);
          // The shift is linear in x and y, so the sheet stays flat but its normal no longer
          // follows an axis.
          for (Vec3& p : s.points) p.z += 0.25f * p.x + 0.125f * p.y;
          return s;
        }()},
       true,
       1},
      {"tube facing inward", {cube, Tube(12, 0.5f, 0.5f, 1.5f, true)}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p(c.parts, c.cutter);
    ASSERT_TRUE(p.ok);
    // Without this check a case that needed no repair would pass while testing only the plain
    // input.
    ASSERT_GT(p.adapter.generated, 0u);
    EXPECT_EQ(OperandSelfIntersects(p.adapter, c.operand), 0);
  }
}

}  // namespace
}  // namespace gbx::test
#endif
