// Merging of property vertices with equal rows across edges of one run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using test::Copy;
using test::Triangles;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An octahedron: vertex 4 (+z) sits in the four top triangles 0-3, which
// meet in a ring, so triangles 0 and 2 touch only through 1 and 3.
Triangles Octahedron() {
  Triangles t;
  t.points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  t.corners = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  return t;
}

// Every corner its own property vertex; the top corners of triangles 0, 1
// and 2 (all at vertex 4) get 2, 5 and 11, the rest the other indices in
// corner order.
std::vector<int> CornerProps() {
  std::vector<int> props(24, -1);
  props[2] = 2;
  props[5] = 5;
  props[8] = 11;
  int next = 0;
  for (int& p : props) {
    if (p != -1) continue;
    while (next == 2 || next == 5 || next == 11) ++next;
    p = next++;
  }
  return props;
}

struct Case {
  const char* name;
  double a, b, c;               // rows of property vertices 2, 5, 11
  MeshId middle_mesh;            // mesh id of triangle 1
  std::vector<int> expected;     // property vertices of corners 2, 5, 8
};

TEST(SolidModelPropertyMerge, EqualRowsAcrossEdgesOfOneRunMerge) {
  const Case cases[] = {
      {"a chain ends at its highest member", 7, 7, 7, 1, {11, 11, 11}},
      {"only neighbours with equal rows", 7, 7, 8, 1, {5, 5, 11}},
      {"the ends alone never meet", 7, 8, 7, 1, {2, 5, 11}},
      {"another run never merges", 7, 7, 7, 2, {2, 5, 11}},
      {"zero of either sign", 0.0, -0.0, 0.0, 1, {11, 11, 11}},
      {"NaN never", kNaN, kNaN, kNaN, 1, {2, 5, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid::Impl s;
    const std::vector<int> props = CornerProps();
    test::Solid_pair(s, Octahedron(), 0, props);
    s.prop_count = 1;
    s.props = Vec<double>(24);
    for (uint64_t i = 0; i < 24; ++i) s.props[i] = 100.0 + static_cast<double>(i);
    s.props[2] = c.a;
    s.props[5] = c.b;
    s.props[11] = c.c;
    s.provenance.tri_sources[1].mesh_id = c.middle_mesh;
    s.compact_properties();
    const std::vector<int> after = Copy(s.halfedges.prop_vertex);
    EXPECT_EQ((std::vector<int>{after[2], after[5], after[8]}), c.expected);
    for (uint64_t h = 0; h < 24; ++h)
      if (h != 2 && h != 5 && h != 8) EXPECT_EQ(after[h], props[h]) << h;  // untouched
    EXPECT_EQ(s.props.size(), 24u);  // rows are not moved
  }
}

// Two rows per corner: both channels must agree.
TEST(SolidModelPropertyMerge, EveryChannelMustAgree) {
  for (bool second_equal : {true, false}) {
    Solid::Impl s;
    test::Solid_pair(s, Octahedron(), 0, CornerProps());
    s.prop_count = 2;
    s.props = Vec<double>(48);
    for (uint64_t i = 0; i < 48; ++i) s.props[i] = static_cast<double>(i);
    s.props[4] = s.props[10] = 1;   // first channels of 2 and 5
    s.props[5] = 3;
    s.props[11] = second_equal ? 3 : 4;
    s.compact_properties();
    EXPECT_EQ(s.halfedges.prop_vertex[2], second_equal ? 5 : 2);
  }
}

TEST(SolidModelPropertyMerge, WithoutPropertiesNothingIsTouched) {
  Solid::Impl s;
  test::Solid_pair(s, Octahedron());
  const SharedVec<int> other = s.halfedges.prop_vertex;
  s.compact_properties();
  EXPECT_EQ(s.halfedges.prop_vertex.owners(), 2);  // not even made unique
}

TEST(SolidModelPropertyMerge, LabelsNumberClassesInOrderOfFirstMember) {
  Vec<std::array<int, 2>> pairs(0);
  for (std::array<int, 2> p : {std::array<int, 2>{4, 1}, {-1, -1}, {6, 4}, {3, 5}, {-1, 2}})
    pairs.push_back(p);
  Vec<int> labels(0);
  EXPECT_EQ(Solid::Impl::label_property_classes(labels, pairs, 8), 5);
  EXPECT_EQ(std::vector<int>(labels.begin(), labels.end()), (std::vector<int>{0, 1, 2, 3, 1, 3, 1, 4}));
}

// Enough halfedges for the pool; the answer matches the serial one.
TEST(SolidModelPropertyMerge, PoolAndSerialAgreeWorkerCount) {
  const Triangles t = test::Shuffled(test::Triangles_from(brim::test::TriMesh_icosphere(5)), 21);
  std::vector<int> props(t.corners.size());
  for (uint64_t i = 0; i < props.size(); ++i) props[i] = static_cast<int>(i);
  auto run = [&] {
    Solid::Impl s;
    test::Solid_pair(s, t, 0, props);
    s.prop_count = 1;
    s.props = Vec<double>(props.size());
    // Rows equal per position vertex, except every seventh corner.
    for (uint64_t i = 0; i < props.size(); ++i) s.props[i] = i % 7 ? t.corners[i] : -1.0 - static_cast<double>(i);
    s.compact_properties();
    return Copy(s.halfedges.prop_vertex);
  };
  const std::vector<int> pool = run();
  const int32_t old = brim::Parallel_set_serial(1);
  const std::vector<int> serial = run();
  brim::Parallel_set_serial(old);
  EXPECT_EQ(pool, serial);
  EXPECT_NE(pool, props);
}

}  // namespace
}  // namespace brim_boolean
