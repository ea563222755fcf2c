// Shell filters on two cubes, an open box and loose faces, and the face
// points helper.
#include <gtest/gtest.h>

#include <string>

#include "meshops/selections/selection_fixtures.h"
#include "meshops/selections/selections.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Pins down which faces the shell filters return and in what order. Each table row wraps one
// filter call in a function, and the parametrised test runs it on a freshly loaded pair of cubes,
// so no row sees another's mesh. The later tests build their own shapes for open, closed,
// single-face and missing shells, for areas after points have moved, and for the points that a
// list of faces uses.
const Ids kSmall = {0, 1, 2, 3, 4, 5};
// Joined appends the second cube's faces after the first one's six, so the cube of edge 2 owns 6
// to 11.
const Ids kLarge = {6, 7, 8, 9, 10, 11};

Ids Cat(Ids a, const Ids& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ShellCase {
  const char* name;
  // Must call Take itself, so that the engine's array is freed and plain ids come back. A List
  // made inside lives until the function returns, which is after the filter has read it.
  std::function<Ids(Geometry*)> run;
  Ids expected;
};

// Two cubes: shell 0 of edge 1 (area 6), shell 1 of edge 2 (area 24).
const ShellCase kTwoCubes[] = {
    {"AreaUpToTenIsTheSmallCube", [](Geometry* g) { return Take(MeshOps_filter_shells_area(g, 0, 10, nullptr)); },
     kSmall},
    {"AreaGivenHighFirst", [](Geometry* g) { return Take(MeshOps_filter_shells_area(g, 30, 20, nullptr)); }, kLarge},
    {"AreaAllNegativeIsEmpty", [](Geometry* g) { return Take(MeshOps_filter_shells_area(g, -5, -1, nullptr)); }, {}},
    {"AreaNegativeLowBecomesZero", [](Geometry* g) { return Take(MeshOps_filter_shells_area(g, -5, 7, nullptr)); },
     kSmall},
    {"AreaTieAtSix", [](Geometry* g) { return Take(MeshOps_filter_shells_area(g, 6, 6, nullptr)); }, kSmall},
    {"AreaListKeepsItsOrder",
     [](Geometry* g) {
       // Both shells lie within 0 to 100, so only 40 drops out, being past the last face. The
       // others keep their places, the repeated 9 included.
       const List l({9, 2, 9, 40, 0, 7});
       return Take(MeshOps_filter_shells_area(g, 0, 100, l.get()));
     },
     {9, 2, 9, 0, 7}},
    {"AreaEmptyListMeansAll",
     [](Geometry* g) {
       // An empty list acts like a null one: all faces are considered, and the range 20 to 30 then
       // picks the shell of area 24.
       const List l({});
       return Take(MeshOps_filter_shells_area(g, 20, 30, l.get()));
     },
     kLarge},
    {"RatioHalfToOneIsTheLargeCube", [](Geometry* g) { return Take(MeshOps_filter_shells_area_ratio(g, 0.5f, 1)); },
     kLarge},
    {"RatioQuarter", [](Geometry* g) { return Take(MeshOps_filter_shells_area_ratio(g, 0.25f, 0.25f)); }, kSmall},
    {"ClosedGivesBoth", [](Geometry* g) { return Take(MeshOps_filter_shells_closed(g)); }, Cat(kSmall, kLarge)},
    {"OpenGivesNone", [](Geometry* g) { return Take(MeshOps_filter_shells_open(g)); }, {}},
    {"FaceCountSix", [](Geometry* g) { return Take(MeshOps_filter_shells_face_count(g, 6, 6)); },
     Cat(kSmall, kLarge)},
    {"FaceCountZeroZeroIsSingles", [](Geometry* g) { return Take(MeshOps_filter_shells_face_count(g, 0, 0)); }, {}},
    {"IndexOneZeroIsShellOne", [](Geometry* g) { return Take(MeshOps_filter_shells_index(g, 1, 0)); }, kLarge},
    {"IndexFromNegative", [](Geometry* g) { return Take(MeshOps_filter_shells_index(g, -4, 0)); }, kSmall},
};

class SelectionShells : public ::testing::TestWithParam<ShellCase> {};

TEST_P(SelectionShells, TwoCubes) {
  Mesh m;
  Mesh_set(m.get(), Two_cubes());
  // Ratios are measured against the largest shell, not the total: the small cube has 6 / 24 = 0.25
  // and the large one 1. A reversed area range is swapped, but a reversed index range is not: 1, 0
  // gives shell 1 alone, where a swap would give both.
  EXPECT_EQ(GetParam().run(m.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionShells, ::testing::ValuesIn(kTwoCubes),
                         [](const auto& info) { return std::string(info.param.name); });

// An open box (faces 0..4), a closed cube (5..10) and a loose triangle (11).
TEST(SelectionShellFilters, OpenAndClosedShellsGetTheirOwnFaces) {
  PolyMesh shape = Joined(Open_box(), PolyMesh_cube(2.0f, 3.0f));
  shape = Joined(shape, PolyMesh{{{9, 9, 9}, {10, 9, 9}, {9, 10, 9}}, {{0, 1, 2}}});
  Mesh m;
  Mesh_set(m.get(), shape);
  // The loose triangle counts as open, since none of its three edges has a second face.
  EXPECT_EQ(Take(MeshOps_filter_shells_open(m.get())), (Ids{0, 1, 2, 3, 4, 11}));
  EXPECT_EQ(Take(MeshOps_filter_shells_closed(m.get())), (Ids{5, 6, 7, 8, 9, 10}));
  // The range 0, 0 stands for shells of a single face, so it finds the triangle.
  EXPECT_EQ(Take(MeshOps_filter_shells_face_count(m.get(), 0, 0)), (Ids{11}));
  EXPECT_EQ(Take(MeshOps_filter_shells_face_count(m.get(), 5, 5)), (Ids{0, 1, 2, 3, 4}));
  const List box({0, 1, 2, 3, 4}), cube({5, 6, 7, 8, 9, 10});
  EXPECT_EQ(MeshOps_faces_closed(m.get(), box.get()), 0);
  EXPECT_EQ(MeshOps_faces_closed(m.get(), cube.get()), 1);
  // A null list gives 0 here, whereas the area filter takes null to mean all faces.
  EXPECT_EQ(MeshOps_faces_closed(m.get(), nullptr), 0);
}

TEST(SelectionShellFilters, NoFacesGiveNothing) {
  Mesh m;
  // Two points without faces form no shell, so the ratio filter has no largest area to divide by.
  // The ranges below are wide, so an empty result comes from the missing faces and not from the
  // bounds.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  EXPECT_TRUE(Take(MeshOps_filter_shells_area(m.get(), 0, 100, nullptr)).empty());
  EXPECT_TRUE(Take(MeshOps_filter_shells_area_ratio(m.get(), 0, 1)).empty());
  EXPECT_TRUE(Take(MeshOps_filter_shells_closed(m.get())).empty());
  EXPECT_TRUE(Take(MeshOps_filter_shells_open(m.get())).empty());
  EXPECT_TRUE(Take(MeshOps_filter_shells_face_count(m.get(), 0, 9)).empty());
  EXPECT_TRUE(Take(MeshOps_filter_shells_index(m.get(), 0, 9)).empty());
}

// Moving points changes shell areas; the filter sees the new ones.
TEST(SelectionShellFilters, AreasFollowMovedPoints) {
  Mesh m;
  Mesh_set(m.get(), Two_cubes());
  // This first call makes the engine work out the areas once before the points move; without it
  // the second call could not show up a stale value.
  EXPECT_EQ(Take(MeshOps_filter_shells_area(m.get(), 0, 10, nullptr)), kSmall);
  // Points 0 to 7 belong to the small cube. Stretched to 3 x 1 x 1 it has area 2 * (3 + 3 + 1) =
  // 14, so neither shell is within 10 any more.
  for (uint64_t i = 0; i < 8; ++i) m->positions.x.data[i] *= 3.0f;  // small cube: area 14
  EXPECT_TRUE(Take(MeshOps_filter_shells_area(m.get(), 0, 10, nullptr)).empty());
}

// ---------------------------------------------------------------- face points

TEST(SelectionFacePoints, DistinctPointsAscendingWorkerCount) {
  Mesh m;
  Mesh_grid(m.get(), 200, 100, false);
  const uint32_t faces = 20000;
  Rng rng(7);
  std::vector<int64_t> list;
  std::set<uint32_t> expected;
  for (uint32_t i = 0; i < 30000; ++i) {
    // Draws can reach 20009, past the last face 19999, and 30000 draws from 20010 values must
    // repeat some.
    const uint32_t f = rng.below(faces + 10);
    list.push_back(f);
    if (f >= faces) continue;
    // A row has 200 faces but 201 points, so the row number is scaled by 201. Face 203 is in row
    // 1, column 3: its first point is 204 and the others are 205, 405 and 406.
    const uint32_t a = f / 200 * 201 + f % 200;
    for (uint32_t p : {a, a + 1, a + 201, a + 202}) expected.insert(p);
  }
  const List l(list);
  EXPECT_EQ(Take(MeshOps_face_points(m.get(), l.get())), Sorted(expected));
  const List small({3, 3, 1});
  // Face 3 uses 3, 4, 204, 205 and face 1 uses 1, 2, 202, 203; the result merges them in ascending
  // order, whatever the order of the list.
  EXPECT_EQ(Take(MeshOps_face_points(m.get(), small.get())), (Ids{1, 2, 3, 4, 202, 203, 204, 205}));
  EXPECT_TRUE(Take(MeshOps_face_points(m.get(), nullptr)).empty());
}

}  // namespace
}  // namespace brim::test
