// Builds over triangles, segments and boxes: every builder gives a valid
// tree on ordinary and degenerate inputs, the options are normalised, and
// the small shapes the queries rely on come out as stated.
#include <gtest/gtest.h>

#include <limits>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_fixture.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;
using test::TreeIsValid;

// The first two shapes are ordinary. With kOnePoint all centres coincide, while kZeroArea spreads
// its centres along x but has boxes that are flat in y and z.
enum class Input { kSoup, kGrid, kOnePoint, kZeroArea };

const char* Name(Input in) {
  switch (in) {
    case Input::kSoup:
      return "soup";
    case Input::kGrid:
      return "grid";
    case Input::kOnePoint:
      return "one point";
    case Input::kZeroArea:
      return "zero area";
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return "?";
}

// Appends to m and treats n as a request: the grid rounds it, so callers read the real number from
// m->triangles().
void Make(Mesh* m, Input in, uint32_t n) {
  switch (in) {
    case Input::kSoup:
      // The seed moves with n, so the soups of 500 and 5000 triangles use seeds 1734 and 6234 and
      // are not prefixes of one list by design of the call.
      m->append(test::TriMesh_random_soup(n, 1234 + n));
      break;
    case Input::kGrid:
      // For n = 20000 the first argument is 20000 / 2 / 50 = 200. Below n = 100 the division gives
      // 0, which is raised to 1 so that the grid is never empty.
      m->append(test::TriMesh_grid(n / 2 / 50 ? n / 2 / 50 : 1, 50));
      break;
    case Input::kOnePoint:
      test::AllAtOnePoint(m, n);
      break;
    case Input::kZeroArea:
      test::ZeroArea(m, n);
      break;
  }
}

TEST(BvhBuild, EveryBuilderGivesAValidTree) {
  struct Case {
    Input input;
    uint32_t n;
    uint32_t leaf;
    uint32_t grain;
  };
  // Several rows put the triangle count above the task grain (20000 over 1000, 40000 over 5000,
  // 100000 over 32768) and the small ones stay below it, so both sides of that limit are built.
  // Leaf size 1 forces the deepest splitting.
  const Case cases[] = {
      {Input::kSoup, 1, 48, 32768},       {Input::kSoup, 2, 1, 32768},        {Input::kSoup, 3, 1, 32768},
      {Input::kSoup, 500, 4, 32768},      {Input::kSoup, 5000, 48, 32768},    {Input::kSoup, 5000, 1, 32768},
      {Input::kSoup, 20000, 16, 1000},    {Input::kSoup, 100000, 48, 32768},  {Input::kGrid, 20000, 8, 32768},
      {Input::kGrid, 20000, 48, 4096},    {Input::kOnePoint, 1000, 8, 32768}, {Input::kOnePoint, 40000, 48, 5000},
      {Input::kZeroArea, 3000, 4, 32768},
  };
  for (const Case& c : cases) {
    Mesh m;
    Make(&m, c.input, c.n);
    // One mesh serves all three builders, so the test relies on a build leaving the caller's
    // points and indices in place.
    for (uint32_t builder : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << Name(c.input) << " n=" << m.triangles() << " leaf=" << c.leaf
                                      << " grain=" << c.grain << " builder=" << builder);
      Tree t;
      const BvhBuildOptions o = Options(builder, c.leaf, c.grain);
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      // ASSERT rather than EXPECT, because PackedLayerMatches indexes the node and order arrays
      // without range checks of its own and needs a tree that has passed this one.
      ASSERT_TRUE(TreeIsValid(t.t, m.triangles(), c.leaf));
      // The number asked for must be reported on the degenerate inputs too, where the tree may
      // come out of a fallback.
      EXPECT_EQ(t->builder_used, builder);
      EXPECT_EQ(t->kind, kBvhTriangles);
      EXPECT_TRUE(test::PackedLayerMatches(t.t));
    }
  }
}

// 49 triangles are one more than the leaf size of 48, so the count alone would call for a split.
// With every centre at the same point there is no plane to split at, and the root stays a leaf.
TEST(BvhBuild, CoincidentCentresMakeOneLeafForTheBinnedBuilder) {
  Mesh m;
  test::AllAtOnePoint(&m, 49);
  Tree t;
  const BvhBuildOptions o = Options(0, 48);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  EXPECT_EQ(t->node_count, 1u);
  EXPECT_EQ(t->leaf_count, 1u);
  // In a leaf node_second holds the number of primitives, so the whole input sits in node 0.
  EXPECT_EQ(t->node_second.data[0], 49);
}

// Many identical boxes: builder 0 keeps one leaf; builders 1 and 2 split
// equal codes at the middle down to the leaf size (builder 2 gives up on
// its treelets and falls back).
TEST(BvhBuild, IdenticalBoxes) {
  test::Boxes b;
  for (int i = 0; i < 100000; ++i) b.add(1, 2, 3, 4, 5, 6);
  for (uint32_t builder : {0u, 1u, 2u}) {
    SCOPED_TRACE(builder);
    Tree t;
    const BvhBuildOptions o = Options(builder);
    test::BuildBoxes(t.get(), b, &o);
    // This check lets a leaf exceed the limit when its centres coincide, so builder 0 passes with
    // 100000 boxes in one leaf. For the same reason it would not notice oversized leaves from
    // builders 1 and 2, which is why the branch below tests them directly.
    ASSERT_TRUE(TreeIsValid(t.t, b.count(), 48));
    if (builder == 0) {
      EXPECT_EQ(t->leaf_count, 1u);
    } else {
      // The integer division gives 2083, and leaves of at most 48 boxes need at least 2084 to hold
      // 100000, so "greater than" is the tight bound.
      EXPECT_GT(t->leaf_count, 100000u / 48);
      for (uint32_t i = 0; i < t->node_count; ++i) {
        // Inner nodes are skipped because their node_second is a child number and not a count.
        if (test::IsLeaf(t.t, i)) {
          EXPECT_LE(t->node_second.data[i], 48);
        }
      }
    }
  }
}

TEST(BvhBuild, SmallestTrees) {
  struct Case {
    uint32_t n;
    uint32_t leaf;
    uint32_t nodes;
  };
  // n not above the leaf size: one leaf at node 0. Two primitives with leaf
  // size 1: node 0 with children 1 and 2.
  const Case cases[] = {{1, 48, 1}, {2, 48, 1}, {48, 48, 1}, {2, 1, 3}};
  for (const Case& c : cases) {
    for (uint32_t builder : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "n=" << c.n << " leaf=" << c.leaf << " builder=" << builder);
      Mesh m(test::TriMesh_random_soup(c.n, 7));
      Tree t;
      const BvhBuildOptions o = Options(builder, c.leaf);
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      ASSERT_TRUE(TreeIsValid(t.t, c.n, c.leaf));
      EXPECT_EQ(t->node_count, c.nodes);
      if (c.nodes == 1) {
        EXPECT_EQ(t->max_depth, 0u);
        EXPECT_EQ(t->leaf_count, 1u);
      } else {
        // Node 0 is an inner node here, so both words are child numbers.
        EXPECT_EQ(t->node_first.data[0], 1);
        EXPECT_EQ(t->node_second.data[0], 2);
      }
    }
  }
}

// Three corners make a triangle and a remainder is dropped: 7 corners give 2 triangles and ignore
// the last corner, 2 corners give none.
TEST(BvhBuild, TriangleCountFromCorners) {
  Mesh m(test::TriMesh_random_soup(3, 11));
  struct Case {
    uint64_t corners;
    uint32_t triangles;
  };
  for (const Case c : {Case{7, 2}, Case{9, 3}, Case{2, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.corners);
    // The soup has 3 triangles, so 9 is the largest count the view may claim. It must not be
    // freed, since m still holds the memory.
    IntArray idx{m.indices.data, c.corners, m.indices.capacity};  // a view, not owned
    Tree t;
    Bvh_build_triangles(t.get(), &m.points, &idx, nullptr);
    if (c.triangles == 0) {
      EXPECT_TRUE(Bvh_is_empty(&t.t));
      const Bounds b = Bvh_bounds(&t.t);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(Bounds_get(b, k), 0.0f);  // cleared, not the empty box
      // An empty triangle build still records its kind, unlike a box build of zero boxes, which
      // reports kBvhEmpty.
      EXPECT_EQ(t->kind, kBvhTriangles);
    } else {
      ASSERT_TRUE(TreeIsValid(t.t, c.triangles, 48));
    }
  }
}

// Equal child counts: the right child is built first, so its descendants
// take the lower node numbers.
TEST(BvhBuild, RightChildNumberedFirstOnEqualCounts) {
  test::Boxes b;
  // The centres lie at x = 0.25, 1.25, 2.25 and 3.25, so the midpoint 1.75 leaves two boxes on
  // each side, the equal count this test needs.
  for (int i = 0; i < 4; ++i) b.add(float(i), 0, 0, float(i) + 0.5f, 0.5f, 0.5f);
  Tree t;
  const BvhBuildOptions o = Options(0, 1);
  test::BuildBoxes(t.get(), b, &o);
  ASSERT_TRUE(TreeIsValid(t.t, 4, 1));
  // Leaf size 1 gives four leaves, and a binary tree joins them with three inner nodes.
  ASSERT_EQ(t->node_count, 7u);
  // The root's pair is 1 and 2. Node 2, the right child, then takes 3 and 4, and node 1 is left
  // with 5 and 6.
  EXPECT_EQ(t->node_first.data[0], 1);
  EXPECT_EQ(t->node_first.data[2], 3);  // right child's children
  EXPECT_EQ(t->node_first.data[1], 5);
  // Midpoint split on x: the left child holds the two lower boxes.
  std::vector<uint32_t> left = test::PrimitivesBelow(t.t)[1];
  EXPECT_EQ(left, (std::vector<uint32_t>{0, 1}));
}

// Normalised options build the same tree as their normal forms.
TEST(BvhBuild, OptionsAreNormalised) {
  Mesh m(test::TriMesh_random_soup(20000, 99));
  // Builds into a fresh tree and returns its text with the primitives in slot order. Equal strings
  // therefore mean the same shape, boxes and order inside each leaf, not just the same sets.
  auto canonical = [&](const BvhBuildOptions* o, uint32_t* builder_used) {
    Tree t;
    Bvh_build_triangles(t.get(), &m.points, &m.indices, o);
    *builder_used = t->builder_used;
    return test::Canonical(t.t, false);
  };
  struct Case {
    const char* what;
    BvhBuildOptions given;
    BvhBuildOptions same_as;
    uint32_t builder;
  };
  BvhBuildOptions defaults;
  BvhBuildOptions_init(&defaults);
  // Bin counts are brought into 4 to 16, and an unknown builder becomes 0 although the default is
  // 2. A small grain is raised to twice the leaf size, 2 * 48 = 96, but a grain of 0 means the
  // default 32768.
  const Case cases[] = {
      {"bins 2 as 4", Options(0, 48, 32768, 2), Options(0, 48, 32768, 4), 0},
      {"bins 40 as 16", Options(0, 48, 32768, 40), Options(0, 48, 32768, 16), 0},
      {"builder 7 as 0", Options(7), Options(0), 0},
      {"grain 0 as 32768", Options(2, 48, 0), Options(2, 48, 32768), 2},
      {"grain 10, leaf 48 as grain 96", Options(2, 48, 10), Options(2, 48, 96), 2},
      {"leaf 0 as 1", Options(1, 0), Options(1, 1), 1},
      {"defaults", defaults, Options(2, 48, 32768, 12), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is no builder number, so a value left unwritten cannot pass as a result.
    uint32_t used_a = 99, used_b = 99;
    EXPECT_EQ(canonical(&c.given, &used_a), canonical(&c.same_as, &used_b));
    EXPECT_EQ(used_a, c.builder);
  }
  uint32_t used_null = 99, used_init = 99;
  EXPECT_EQ(canonical(nullptr, &used_null), canonical(&defaults, &used_init));
  EXPECT_EQ(used_null, 2u);
}

TEST(BvhBuild, Presets) {
  struct Case {
    int32_t preset;
    BvhBuildOptions want;
  };
  // Preset -1 expects the same values as preset 4: a number without a preset of its own still
  // fills the options.
  const Case cases[] = {{0, {16, 8, 1.0f, 1.0f, 2, 32768}},  {1, {16, 16, 1.0f, 1.2f, 2, 32768}},
                        {2, {12, 12, 1.0f, 1.0f, 2, 32768}}, {3, {24, 12, 0.5f, 1.0f, 2, 32768}},
                        {4, {32, 8, 0.25f, 1.0f, 2, 32768}}, {-1, {32, 8, 0.25f, 1.0f, 2, 32768}}};
  for (const Case& c : cases) {
    BvhBuildOptions o{};
    BvhBuildOptions_preset(&o, c.preset);
    // Comparing bytes covers every field at once. It holds only while the options have no padding,
    // because padding bytes could differ between equal values.
    EXPECT_EQ(std::memcmp(&o, &c.want, sizeof o), 0) << c.preset;
  }
  // Null targets must be accepted; there is nothing to compare, so returning is the whole check.
  BvhBuildOptions_preset(nullptr, 0);
  BvhBuildOptions_init(nullptr);
}

TEST(BvhBuild, Boxes) {
  test::Boxes b = test::Boxes_random(30000, 5);
  b.add(10, 10, 10, 9, 9, 9);  // min above max is taken as given
  for (uint32_t builder : {0u, 1u, 2u}) {
    SCOPED_TRACE(builder);
    Tree t;
    const BvhBuildOptions o = Options(builder, 8);
    test::BuildBoxes(t.get(), b, &o);
    ASSERT_TRUE(TreeIsValid(t.t, b.count(), 8));
    EXPECT_EQ(t->kind, kBvhBoxes);
    // Wide nodes and triangle blocks are made for triangle trees, so both pointers stay null here.
    EXPECT_EQ(t->wide_nodes, nullptr);
    EXPECT_EQ(t->tri_blocks, nullptr);
    // The random boxes take numbers 0 to 29999, so the inverted box is number 30000 and its centre
    // is (10 + 9) / 2 = 9.5.
    EXPECT_EQ(t->prim_centre_x.data[30000], 9.5f);
  }
  Tree t;
  // The column pointers are real and only the count is zero. Null columns are a different case,
  // which leaves the tree as it was.
  Bvh_build_boxes(t.get(), b.v[0].data(), b.v[1].data(), b.v[2].data(), b.v[3].data(), b.v[4].data(), b.v[5].data(), 0,
                  nullptr);
  EXPECT_TRUE(Bvh_is_empty(&t.t));
  EXPECT_EQ(t->kind, kBvhEmpty);
}

// The curve set stand-in: only its first member, the positions, is read.
struct CurvePoints {
  // Must stay the first member: curves() reinterprets the address of the whole struct, so anything
  // placed before it would be read as the positions.
  VectorArray positions{};
  ~CurvePoints() { VectorArray_free(&positions); }
  const Curves* curves() const { return reinterpret_cast<const Curves*>(this); }
};

// The destructor frees whatever a build did not take. Bvh_build_segments leaves the pointers null,
// so an array that moved into a tree is not released twice.
struct SegmentInput {
  IntArray starts{}, ends{}, ids{};
  FloatArray radii{};
  ~SegmentInput() {
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
    PodArray_free(AsPod(&ids));
    PodArray_free(AsPod(&radii));
  }
};

// A polyline of n segments along x with points at 0, 1, 2, ...
void Polyline(CurvePoints* c, SegmentInput* s, uint32_t n, uint32_t radii, float radius) {
  VectorArray_resize(&c->positions, n + 1);
  // The bound is inclusive because n segments need n + 1 points; segment i joins points i and i +
  // 1.
  for (uint32_t i = 0; i <= n; ++i) {
    c->positions.x.data[i] = float(i);
    // y runs through 0, 0.5, 1 and back to 0, so the segments slant and their boxes have height.
    c->positions.y.data[i] = 0.5f * float(i % 3);
    c->positions.z.data[i] = 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    IntArray_push(&s->starts, int32_t(i));
    IntArray_push(&s->ends, int32_t(i + 1));
    IntArray_push(&s->ids, 7);
  }
  // The number of radii is separate from n so that a caller can pass an array that does not match
  // the segments.
  for (uint32_t i = 0; i < radii; ++i) FloatArray_push(&s->radii, radius);
}

TEST(BvhBuild, Segments) {
  struct Case {
    uint32_t radii;
    float radius;
    float pad;  // expected widening
  };
  const uint32_t n = 5000;
  // One radius per segment widens the boxes by it. A negative radius widens by 0, and an array one
  // entry short is ignored as a whole, as if no radii had been given. The last case passes null.
  for (const Case c : {Case{n, 0.25f, 0.25f}, Case{n, -3.0f, 0.0f}, Case{n - 1, 0.25f, 0.0f}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "radii=" << c.radii << " radius=" << c.radius);
    // The build consumes the segment arrays, so each case makes its own.
    CurvePoints cp;
    SegmentInput s;
    Polyline(&cp, &s, n, c.radii, c.radius);
    Tree t;
    const BvhBuildOptions o = Options(2, 4);
    Bvh_build_segments(t.get(), cp.curves(), &s.starts, &s.ends, c.radii ? &s.radii : nullptr, &s.ids, &o);
    ASSERT_TRUE(TreeIsValid(t.t, n, 4));
    EXPECT_EQ(t->kind, kBvhSegments);
    EXPECT_EQ(s.starts.data, nullptr);  // moved in
    EXPECT_EQ(s.radii.data, nullptr);   // moved in or freed
    // The tree keeps one radius per segment even when the input had none or the wrong number.
    ASSERT_EQ(t->segment_radius.count, n);
    EXPECT_EQ(t->segment_curve.data[10], 7);
    // Segment 10 runs from x = 10 to 11, so a pad of 0.25 gives 9.75 to 11.25. The centre stays at
    // 10.5 because both sides widen equally, and all these values are exact as floats.
    EXPECT_EQ(t->prim_min_x.data[10], 10.0f - c.pad);
    EXPECT_EQ(t->prim_max_x.data[10], 11.0f + c.pad);
    EXPECT_EQ(t->prim_centre_x.data[10], 10.5f);
  }
}

TEST(BvhBuild, SegmentsWithUnequalEndsLeaveTheTreeAlone) {
  CurvePoints cp;
  SegmentInput s;
  Polyline(&cp, &s, 100, 100, 0.1f);
  Tree t;
  Bvh_build_segments(t.get(), cp.curves(), &s.starts, &s.ends, &s.radii, &s.ids, nullptr);
  ASSERT_TRUE(TreeIsValid(t.t, 100, 48));
  const std::string before = test::Canonical(t.t, false);

  CurvePoints other;
  SegmentInput bad;
  Polyline(&other, &bad, 10, 10, 0.1f);
  // Now there are 11 ends against 10 starts, and the build must refuse the input.
  IntArray_push(&bad.ends, 3);
  Bvh_build_segments(t.get(), cp.curves(), &bad.starts, &bad.ends, &bad.radii, &bad.ids, nullptr);
  EXPECT_EQ(test::Canonical(t.t, false), before);
  // A refused build still takes ownership: all four arrays are freed, so the caller has nothing to
  // clean up in either case.
  EXPECT_EQ(bad.starts.data, nullptr);
  EXPECT_EQ(bad.ends.data, nullptr);
  EXPECT_EQ(bad.radii.data, nullptr);
  EXPECT_EQ(bad.ids.data, nullptr);

  // Null tree or curves: the arrays are freed all the same.
  SegmentInput orphan;
  Polyline(&other, &orphan, 10, 10, 0.1f);
  Bvh_build_segments(nullptr, cp.curves(), &orphan.starts, &orphan.ends, &orphan.radii, &orphan.ids, nullptr);
  EXPECT_EQ(orphan.starts.data, nullptr);
  EXPECT_EQ(orphan.radii.data, nullptr);
}

TEST(BvhBuild, OwnedIndicesMoveIn) {
  Mesh m(test::TriMesh_random_soup(1000, 3));
  IntArray idx{};
  // The build empties the array it is given, so it gets a copy and the mesh keeps its own indices.
  PodArray_copy(AsPod(&m.indices), AsPod(&idx));
  Tree t;
  Bvh_build_triangles_owned(t.get(), &m.points, &idx, nullptr);
  EXPECT_EQ(idx.data, nullptr);
  EXPECT_EQ(idx.count, 0u);
  // The tree has to refer to its own array after the move, since the caller's is now empty. The
  // points are still borrowed from m, which is declared first and so outlives the tree.
  EXPECT_EQ(t->triangle_indices, &t->owned_indices);
  ASSERT_TRUE(TreeIsValid(t.t, 1000, 48));
  EXPECT_TRUE(test::PackedLayerMatches(t.t));
  const std::string first = test::Canonical(t.t, false);

  // Rebuilding from the tree's own indices keeps them.
  Bvh_build_triangles(t.get(), &m.points, &t->owned_indices, nullptr);
  ASSERT_TRUE(TreeIsValid(t.t, 1000, 48));
  // The input was a member of the tree being rebuilt. Clearing the tree before reading it would
  // lose the indices, and this text would differ.
  EXPECT_EQ(test::Canonical(t.t, false), first);
}

TEST(BvhBuild, NullArgumentsDoNothing) {
  Mesh m(test::TriMesh_random_soup(10, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const std::string before = test::Canonical(t.t, false);
  Bvh_build_triangles(t.get(), nullptr, &m.indices, nullptr);
  Bvh_build_triangles(t.get(), &m.points, nullptr, nullptr);
  Bvh_build_triangles(nullptr, &m.points, &m.indices, nullptr);
  // Unlike the segment build, a refused owned build does not take its array; the count of 30 below
  // (10 triangles of 3 corners) confirms that.
  Bvh_build_triangles_owned(t.get(), nullptr, &m.indices, nullptr);
  // The count is 3 so that the null columns, not an empty input, are what stops the build.
  Bvh_build_boxes(t.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, nullptr);
  EXPECT_EQ(test::Canonical(t.t, false), before);
  EXPECT_EQ(m.indices.count, 30u);
}

// A full walk stack moves to the heap instead of dropping entries (a
// dropped entry is a subtree the walk never visits).
TEST(BvhGrowStack, KeepsEveryEntryPastItsInlineRoom) {
  // Four entries fit inline, so the fifth push already has to move the stack, and 1000 pushes make
  // it grow further.
  BvhGrowStack<uint64_t, 4> stack;
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_TRUE(stack.Push(i * 7));
  EXPECT_EQ(stack.Size(), 1000u);
  // The test comes before the decrement, so the body sees 999 down to 0 and the unsigned index
  // never wraps inside it.
  for (uint64_t i = 1000; i-- > 0;) ASSERT_EQ(stack.Pop(), i * 7);
  EXPECT_TRUE(stack.Empty());
  EXPECT_TRUE(stack.Reserve(5000));
  // Room for 5000 was reserved above, so the pushes are not checked one by one; the last value
  // coming back first shows that they arrived.
  for (uint64_t i = 0; i < 5000; ++i) stack.Push(i);
  EXPECT_EQ(stack.Pop(), 4999u);
}

}  // namespace
}  // namespace brim
