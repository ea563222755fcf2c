// Element filters: range and tie rules, the sparse and dense face paths,
// the integer bounds and the three bit filters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "meshops/selections/selection_fixtures.h"
#include "meshops/selections/selections.h"

namespace brim::test {
namespace {

// NaN compares false with everything, itself included, except through "not equal"; the range, axis
// and comparison cases below rely on that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Quads along x with areas 1, 2, 3, 4 (heights 1..4, width 1).
void Steps(Geometry* g) {
  // Each quad gets four points of its own, so neighbours share no edge even where their corners
  // coincide. Quad i has width 1 and height i + 1, which makes its area equal to its face number
  // plus one.
  std::vector<Vec3> p;
  FaceList f;
  for (uint32_t i = 0; i < 4; ++i) {
    const float h = static_cast<float>(i + 1);
    // Taken before the four pushes, so b is the index of this quad's first point: 0, 4, 8, 12.
    const uint32_t b = static_cast<uint32_t>(p.size());
    p.push_back({float(i), 0, 0});
    p.push_back({float(i + 1), 0, 0});
    p.push_back({float(i + 1), 0, -h});
    p.push_back({float(i), 0, -h});
    f.push_back({b, b + 3, b + 2, b + 1});  // wound to face +Y
  }
  Mesh_set(g, p, f);
}

struct RangeCase {
  const char* name;
  // Passed on in this order, which may be high first. The range 3, 2 must act like 2, 3 and keep
  // areas 2 and 3, that is faces 1 and 2, with both ends included.
  float a, b;
  Ids expected;
};

// Areas 1, 2, 3, 4.
const RangeCase kAreaRanges[] = {
    {"InclusiveTies", 2.0f, 3.0f, {1, 2}},
    {"GivenHighFirst", 3.0f, 2.0f, {1, 2}},
    {"SinglePoint", 4.0f, 4.0f, {3}},
    {"WidestRange", -INFINITY, INFINITY, {0, 1, 2, 3}},
    {"NaNBoundPassesNothing", kNaN, 10.0f, {}},
    {"Below", -5.0f, 0.5f, {}},
};

class SelectionAreaRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SelectionAreaRange, DensePathIsAscending) {
  Mesh m;
  Steps(m.get());
  // A null list makes every face a candidate, unlike the empty list in kPaths, which selects
  // nothing.
  EXPECT_EQ(Take(MeshOps_filter_faces_area(m.get(), GetParam().a, GetParam().b, nullptr)), GetParam().expected);
}

// The row name becomes part of the test name, so it must be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(selection, SelectionAreaRange, ::testing::ValuesIn(kAreaRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- sparse and dense lists

struct PathCase {
  const char* name;
  // May hold repeats and numbers out of range. The grid's faces run from 0 to 39, so entry 40 is
  // dropped on both paths. Five entries stay below the limit of ten and keep the order 7, 3, 3, 1;
  // thirteen entries go through the mask and come out ascending, each face once.
  std::vector<int64_t> list;
  Ids tested;  // the faces the filters visit, in order
};

// The 8 x 5 unit grid has 40 faces: a list of fewer than 10 entries is
// walked in order, a longer one through a mask.
const PathCase kPaths[] = {
    {"SparseKeepsOrderAndRepeats", {7, 3, 3, 40, 1}, {7, 3, 3, 1}},
    {"DenseIsAscendingOnce", {7, 3, 3, 1, 0, 2, 4, 5, 6, 9, 9, 8, 40}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"EmptyListGivesNothing", {}, {}},
};

class SelectionFacePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(SelectionFacePaths, AreaAngleAndAxisAgree) {
  Mesh m;
  Mesh_grid(m.get(), 8, 5, false);
  // Moving the shared point from x = 4 to 4.5 widens face 3 to area 1.25 and narrows face 4 to
  // 0.75, both outside 0.99 to 1.01. The mesh stays flat, so the angle filter still passes every
  // tested face.
  m->positions.x.data[4] = 4.5f;  // faces 3 and 4 (on point 4) lose area 1
  const List list(GetParam().list);
  Ids area, low_x;
  for (uint32_t f : GetParam().tested) {
    if (f != 3 && f != 4) area.push_back(f);
    // f % 8 is the column, and a face's centre lies at column + 0.5. Columns 0 to 2 give 0.5, 1.5
    // and 2.5, inside the range 0 to 3; face 3 stays outside it even with its moved corner.
    if (f % 8 < 3) low_x.push_back(f);
  }
  EXPECT_EQ(Take(MeshOps_filter_faces_area(m.get(), 0.99f, 1.01f, list.get())), area);
  // Every face lies flat facing +Z: 90 degrees from +Y.
  EXPECT_EQ(Take(MeshOps_filter_faces_angle(m.get(), 89.0f, 91.0f, list.get())), GetParam().tested);
  EXPECT_EQ(Take(MeshOps_filter_faces_axis(m.get(), 0.0f, 3.0f, 0, list.get())), low_x);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionFacePaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionFaceFilters, AngleSeparatesUpAndDownFaces) {
  Mesh m;
  // The same four points are wound both ways: face 0 points to +Y, at 0 degrees, and face 1 to -Y,
  // at 180.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 3, 2, 1}, {0, 1, 2, 3}});
  EXPECT_EQ(Take(MeshOps_filter_faces_angle(m.get(), 0.0f, 10.0f, nullptr)), (Ids{0}));
  EXPECT_EQ(Take(MeshOps_filter_faces_angle(m.get(), 180.0f, 170.0f, nullptr)), (Ids{1}));
  // The facing value is 1 for face 0 and -1 for face 1. With the third argument at 1 the sign is
  // ignored and both pass; with 0 the sign counts, so the negative range below finds just face 1.
  EXPECT_EQ(Take(MeshOps_filter_faces_facing(m.get(), 1, 1, 0.99f, 1.0f)), (Ids{0, 1}));
  EXPECT_EQ(Take(MeshOps_filter_faces_facing(m.get(), 1, 0, -1.0f, -0.5f)), (Ids{1}));
}

struct BoundsCase {
  const char* name;
  bool valence;  // else index
  // Unlike the float ranges, these bounds are not swapped: a hi below lo is raised to lo, so 4, 1
  // means exactly 4. For valence, lo also acts as at least 3, the smallest face, which is why 0, 0
  // selects the triangles.
  int32_t lo, hi;
  Ids expected;
};

// Faces: tri, quad, tri, pentagon, quad, tri.
const BoundsCase kBounds[] = {
    {"ValenceZeroZeroGivesTriangles", true, 0, 0, {0, 2, 5}},
    {"ValenceFourFive", true, 4, 5, {1, 3, 4}},
    {"ValenceHighBelowLowIsLow", true, 4, 1, {1, 4}},
    {"IndexFiveTwoGivesFive", false, 5, 2, {5}},
    {"IndexNegativeFirst", false, -3, 1, {0, 1}},
    {"IndexPastTheEnd", false, 4, 100, {4, 5}},
};

class SelectionFaceBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(SelectionFaceBounds, FollowTheRaisedBounds) {
  Mesh m;
  std::vector<Vec3> p(8, Vec3{0, 0, 0});
  // The uneven y values keep the corners of a face off a single line. The expected results depend
  // on corner counts and face numbers alone.
  for (uint32_t i = 0; i < 8; ++i) p[i] = {float(i), float(i * i % 5), 0};
  Mesh_set(m.get(), p, {{0, 1, 2}, {0, 1, 2, 3}, {1, 2, 3}, {0, 1, 2, 3, 4}, {4, 5, 6, 7}, {5, 6, 7}});
  const BoundsCase& c = GetParam();
  const Ids got = Take(c.valence ? MeshOps_filter_faces_valence(m.get(), c.lo, c.hi)
                                 : MeshOps_filter_faces_index(m.get(), c.lo, c.hi));
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionFaceBounds, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionFaceFilters, HeightNormalisesOverTheFaces) {
  Mesh m;
  Mesh_grid(m.get(), 4, 1, false);  // centres x = 0.5 .. 3.5
  // The centres 0.5, 1.5, 2.5, 3.5 normalise to 0, 1/3, 2/3 and 1, so 0.4 cuts after face 1. With
  // the third argument at 0, as in the next call, the raw coordinate is compared and only 3.5
  // falls within 3 to 4.
  EXPECT_EQ(Take(MeshOps_filter_faces_height(m.get(), 0, 1, 0.0f, 0.4f)), (Ids{0, 1}));
  EXPECT_EQ(Take(MeshOps_filter_faces_height(m.get(), 0, 0, 3.0f, 4.0f)), (Ids{3}));
  // All at one height: every value is 0.
  EXPECT_EQ(Take(MeshOps_filter_faces_height(m.get(), 2, 1, 0.0f, 0.0f)), (Ids{0, 1, 2, 3}));
}

// ---------------------------------------------------------------- points, edges, colours

TEST(SelectionElementFilters, PointsByAxisAndValence) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);  // 3 x 3 points
  // Float range given high first: it means y from 1 to 2, the upper two rows of points.
  EXPECT_EQ(Take(MeshOps_filter_vertices_axis(m.get(), 2.0f, 1.0f, 1)), (Ids{3, 4, 5, 6, 7, 8}));
  // Integer bounds again: hi is raised to 4, and only the centre point has four edges. The grid's
  // corners have two and the middles of its sides three, so -2 to 2 finds the four corners.
  EXPECT_EQ(Take(MeshOps_filter_vertices_valence(m.get(), 4, 0)), (Ids{4}));
  EXPECT_EQ(Take(MeshOps_filter_vertices_valence(m.get(), -2, 2)), (Ids{0, 2, 6, 8}));
  m->positions.y.data[4] = kNaN;  // a NaN value fails even the widest range
  EXPECT_EQ(Take(MeshOps_filter_vertices_axis(m.get(), -INFINITY, INFINITY, 1)), (Ids{0, 1, 2, 3, 5, 6, 7, 8}));
}

TEST(SelectionElementFilters, EdgeLengths) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  m->positions.x.data[2] = 3.0f;  // stretches edge 1-2 to 2, and 2-5 diagonally
  // With points 2 and 5 both moved, edge 2-5 keeps length 1 while 1-2 and 4-5 grow to 2. Those two
  // alone lie in 1.5 to 2.
  m->positions.x.data[5] = 3.0f;
  // Looks edges up by their end points, so the expectations don't depend on how the topology
  // numbers them.
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  EXPECT_EQ(Take(MeshOps_filter_edges_length(m.get(), 2.0f, 1.5f)),
            Sorted({num.at(Edge_of(1, 2)), num.at(Edge_of(4, 5))}));
  EXPECT_EQ(Take(MeshOps_filter_edges_length(m.get(), 0.0f, 100.0f)).size(), 7u);
}

TEST(SelectionElementFilters, SharpEdgesReadTheCornerFlags) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // Without corner flags every edge reads as 0: below a threshold of 1, but above -4, which
  // selects all twelve.
  EXPECT_TRUE(Take(MeshOps_filter_sharp_edges(m.get(), 1)).empty());
  EXPECT_EQ(Take(MeshOps_filter_sharp_edges(m.get(), -4)).size(), 12u);
  // Has to come before the writes below, which need the flag array to exist.
  Geometry_ensure_corner_flags(m.get());
  m->corner_flags.data[0] = 2;  // the edge leaving corner 0: points 0 and 3
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  EXPECT_EQ(Take(MeshOps_filter_sharp_edges(m.get(), 2)), (Ids{num.at(Edge_of(0, 3))}));
  // Taken as unsigned, -1 would be a large positive value and would pass the threshold of 1.
  m->corner_flags.data[1] = -1;  // read signed: below any threshold
  EXPECT_EQ(Take(MeshOps_filter_sharp_edges(m.get(), 1)), (Ids{num.at(Edge_of(0, 3))}));
}

TEST(SelectionElementFilters, LuminanceCountsCornersWhenHeldPerCorner) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // 6 points, 8 corners
  EXPECT_TRUE(Take(MeshOps_filter_colors_luminance(m.get(), 0.0f, 1.0f)).empty());
  // The length of the colour array decides what is counted: 8 entries match the corners, not the 6
  // points, so the ids returned are corner numbers. The assertion stops the test before the write
  // to entry 7 if the array could not be made.
  ASSERT_TRUE(VectorArray_zeros(&m->colors, 8));
  m->has_colors = 1;
  m->colors.y.data[7] = 1.0f;  // luminance 0.7152
  EXPECT_EQ(Take(MeshOps_filter_colors_luminance(m.get(), 0.7f, 0.72f)), (Ids{7}));
  // The other seven corners are black, and a range of 0 to 0 still includes 0.
  EXPECT_EQ(Take(MeshOps_filter_colors_luminance(m.get(), 0.0f, 0.0f)).size(), 7u);
}

// ---------------------------------------------------------------- bit filters

Ids Bits_of(BitArray b) {
  Ids out;
  for (uint64_t i = 0; i < b.bit_count; ++i)
    if (BitArray_get(&b, i)) out.push_back(static_cast<uint32_t>(i));
  // The bits are released here, so a result can be handed over once; anything else needed from it,
  // such as bit_count, is read beforehand.
  BitArray_free(&b);
  return out;
}

TEST(SelectionBitFilters, CubeEdgesReadNinetyAndPlateBordersOneEighty) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  // The second argument picks the domain, 0 for faces and 1 for edges; the last is an operator
  // code as in MeshOps_compare, here 2 for greater than.
  const BitArray all = MeshOps_filter_angle(cube.get(), 1, 89.0f, 2);
  EXPECT_EQ(all.bit_count, 12u);
  EXPECT_EQ(Bits_of(all).size(), 12u);
  EXPECT_TRUE(Bits_of(MeshOps_filter_angle(cube.get(), 1, 91.0f, 2)).empty());

  Mesh plate;
  Mesh_grid(plate.get(), 3, 3, false);
  const Ids border = Take(MeshOps_boundary_edges(plate.get()));
  EXPECT_EQ(Bits_of(MeshOps_filter_angle(plate.get(), 1, 180.0f, 0)), border);
  // Inner edges lie between coplanar faces: 0 degrees.
  EXPECT_EQ(Bits_of(MeshOps_filter_angle(plate.get(), 1, 0.0f, 0)).size(), 24u - border.size());
  // Faces of the plate face +Z: 90 from +Y.
  EXPECT_EQ(Bits_of(MeshOps_filter_angle(plate.get(), 0, 90.0f, 5)).size(), 9u);
  // Domain 2 yields an array of no bits, rather than one cleared bit per point.
  const BitArray none = MeshOps_filter_angle(plate.get(), 2, 0.0f, 1);
  EXPECT_EQ(none.bit_count, 0u);
}

struct CompareCase {
  // The codes read as 0 equal, 1 not equal, 2 greater, 3 less, 4 greater or equal, 5 less or
  // equal.
  int32_t op;
  float value, argument;
  bool holds;
};

class SelectionCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SelectionCompare, ValueAgainstArgument) {
  EXPECT_EQ(MeshOps_compare(GetParam().value, GetParam().op, GetParam().argument), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionCompare,
                         ::testing::Values(CompareCase{0, 1, 1, true}, CompareCase{0, kNaN, kNaN, false},
                                           CompareCase{1, kNaN, 1, true}, CompareCase{1, 1, 1, false},
                                           CompareCase{2, 2, 1, true}, CompareCase{2, kNaN, 1, false},
                                           CompareCase{3, 1, 2, true}, CompareCase{4, 1, 1, true},
                                           CompareCase{4, 0, 1, false}, CompareCase{5, 1, 1, true},
                                           CompareCase{5, kNaN, 1, false}));

TEST(SelectionBitFilters, BoundaryDomains) {
  Mesh box;
  Mesh_set(box.get(), Open_box());
  // Domains are 0 for faces, 1 for edges and 2 for points. Face 0 does not touch the hole and is
  // left out.
  EXPECT_EQ(Bits_of(MeshOps_filter_boundary(box.get(), 0)), (Ids{1, 2, 3, 4}));  // the sides around the hole
  EXPECT_EQ(Bits_of(MeshOps_filter_boundary(box.get(), 2)), (Ids{4, 5, 6, 7}));
  EXPECT_EQ(Bits_of(MeshOps_filter_boundary(box.get(), 1)), Take(MeshOps_boundary_edges(box.get())));
  Mesh cube;
  Mesh_unit_cube(cube.get());
  for (int32_t d : {0, 1, 2}) EXPECT_TRUE(Bits_of(MeshOps_filter_boundary(cube.get(), d)).empty()) << d;
}

// A 70-gon with a triangle on each side: 70 distinct neighbours, counted
// as 64; each triangle has the one neighbour.
TEST(SelectionBitFilters, NeighbourCountStopsAtSixtyFour) {
  std::vector<Vec3> p;
  // Face 0 is reserved for the polygon, so triangle i becomes face i + 1.
  FaceList f(1);
  for (uint32_t i = 0; i < 70; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / 70);
    p.push_back({std::cos(a), std::sin(a), 0});
    f[0].push_back(i);
  }
  for (uint32_t i = 0; i < 70; ++i) {
    // The tips share one position but each has its own index. A common index would join
    // neighbouring triangles along their sides and give them more than one neighbour.
    p.push_back({0, 0, 1});
    // Runs along the polygon's side in the opposite direction, as adjacent faces do. The modulo
    // closes the ring: the last triangle is 0, 69, 139.
    f.push_back({(i + 1) % 70, i, 70 + i});
  }
  Mesh m;
  Mesh_set(m.get(), p, f);
  EXPECT_EQ(Bits_of(MeshOps_filter_neighbor_count(m.get(), 0, 64, 0)), (Ids{0}));
  EXPECT_TRUE(Bits_of(MeshOps_filter_neighbor_count(m.get(), 0, 65, 4)).empty());
  EXPECT_EQ(Bits_of(MeshOps_filter_neighbor_count(m.get(), 0, 1, 0)).size(), 70u);

  Mesh grid;
  Mesh_grid(grid.get(), 2, 2, false);
  EXPECT_EQ(Bits_of(MeshOps_filter_neighbor_count(grid.get(), 2, 4, 0)), (Ids{4}));   // edges at a point
  EXPECT_EQ(Bits_of(MeshOps_filter_neighbor_count(grid.get(), 1, 2, 0)).size(), 4u);  // inner edges
  // Each quad has two neighbours across edges; the one that meets it only at the centre point does
  // not count.
  EXPECT_EQ(Bits_of(MeshOps_filter_neighbor_count(grid.get(), 0, 2, 0)).size(), 4u);
}

// Above one chunk of bits the filters run on the pool.
TEST(SelectionBitFilters, LargeMeshBitsEqualPerElementTestsWorkerCount) {
  Mesh m;
  Mesh_grid(m.get(), 150, 120, true);
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  // An edge with exactly one face is a boundary edge, so two separate computations must agree.
  const Ids bits = Bits_of(MeshOps_filter_neighbor_count(m.get(), 1, 1, 0));
  EXPECT_EQ(bits, Take(MeshOps_boundary_edges(m.get())));
  const Ids points = Bits_of(MeshOps_filter_neighbor_count(m.get(), 2, 6, 3));
  Ids expected;
  // Entry p is where the edges of point p begin, so the difference to the next entry is their
  // number. The array needs point_count + 1 entries for the last point to have an end.
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  for (uint32_t p = 0; p < t->point_count; ++p)
    if (off[p + 1] - off[p] < 6) expected.push_back(p);
  EXPECT_EQ(points, expected);
}

}  // namespace
}  // namespace brim::test
