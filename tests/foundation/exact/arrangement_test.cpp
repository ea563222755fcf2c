// The whole arrangement build on small solids: no anomalies, every input
// triangle covered by pieces of its own area and orientation, an even number
// of sides on every edge of closed operands, chains and groups consistent,
// and the same output whatever the number of workers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <map>

#include "foundation/exact/arrangement_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "runtime/parallel/parallel.h"

namespace gbx::test {
namespace {

using V3 = std::array<double, 3>;

V3 At(const PointStore& st, uint32_t p) { return {st.points[p].x, st.points[p].y, st.points[p].z}; }
V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(V3 a) { return std::sqrt(Dot(a, a)); }

// prep is initialised before the constructor body runs, and the build reads its mesh from there.
// When preparation fails the build is skipped, so built == false covers both failures and the
// store must not be read.
struct Arranged {
  Prepared prep;
  PointStore store;
  ArrangementStats stats;
  bool built = false;
  explicit Arranged(const std::vector<PolyMesh>& parts) : prep(parts, false) {
    built = prep.ok && build_arrangement(prep.adapter.mesh, store, &stats);
  }
  const PreparedMesh& mesh() const { return prep.adapter.mesh; }
};

struct FixtureCase {
  const char* name;
  std::function<std::vector<PolyMesh>()> parts;
  bool cuts;  // the operands cross somewhere
};

const FixtureCase kFixtures[] = {
    {"PiercedCubes",
     [] { return std::vector<PolyMesh>{Box({0, 0, 0}, {2, 2, 2}), Box({0.5f, 0.5f, -1}, {1.5f, 1.5f, 3})}; }, true},
    {"CoplanarOverlappingFaces",
     [] { return std::vector<PolyMesh>{Box({0, 0, 0}, {1, 1, 1}), Box({0.5f, 0.25f, 0}, {1.5f, 0.75f, 1})}; }, true},
    {"EdgeOnEdge",
     [] { return std::vector<PolyMesh>{Box({0, 0, 0}, {1, 1, 1}), Box({1, 1, 0.25f}, {2, 2, 1.5f})}; }, true},
    {"CubeRotatedBy1e-7",
     [] {
       // Turning by 1e-7 about the centre moves a corner by about 0.5 * 1e-7 = 5e-8 in x and y,
       // close to one float step just below 1 (6e-8). The side faces of the two cubes are
       // therefore almost, but not exactly, coplanar.
       return std::vector<PolyMesh>{Box({0, 0, 0}, {1, 1, 1}), Box({0, 0, 0}, {1, 1, 1}, 1e-7, {0.5f, 0.5f, 0})};
     },
     true},
    {"TouchingCubeGrid4",
     [] {
       // The 4 * 4 * 4 = 64 unit cubes have small whole-number corners, which float holds exactly,
       // so neighbouring faces coincide exactly instead of crossing.
       std::vector<PolyMesh> parts;
       for (int i = 0; i < 4; ++i)
         for (int j = 0; j < 4; ++j)
           for (int k = 0; k < 4; ++k)
             parts.push_back(Box({float(i), float(j), float(k)}, {float(i + 1), float(j + 1), float(k + 1)}));
       return parts;
     },
     false},
    {"CubeWith100Spheres", [] { return CubeWithSpheres(100, 47); }, true},
};

class ExactArrangementFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ExactArrangementFixtures, CoverageGroupsAndChainsHold) {
  Arranged a(GetParam().parts());
  ASSERT_TRUE(a.built);
  const PointStore& st = a.store;
  const PreparedMesh& m = a.mesh();
  EXPECT_EQ(a.stats.anomalies, 0u);
  // The check goes one way only: a fixture without crossings makes no claim about the number of
  // split triangles.
  if (GetParam().cuts) EXPECT_GT(a.stats.split, 0u);
  const uint64_t T = st.out_source.size();
  ASSERT_EQ(st.out_triangles.size(), 3 * T);
  // The extra last offset closes the final range, so coverage_offsets[t + 1] can be read for every
  // t below T.
  ASSERT_EQ(st.coverage_offsets.size(), T + 1);
  EXPECT_EQ(a.stats.out, T);

  // Area and orientation of every input triangle, from its own corners.
  const uint64_t nt = m.triangles.size() / 3;
  std::vector<double> input_area(nt), covered(nt, 0.0);
  std::vector<V3> input_normal(nt);
  for (uint64_t i = 0; i < nt; ++i) {
    const double* p[3];
    // The index is widened before multiplying, so 3 * index cannot wrap at 32 bits.
    for (int k = 0; k < 3; ++k) p[k] = &m.points[3 * uint64_t{m.triangles[3 * i + k]}];
    const V3 n = Cross(Sub({p[1][0], p[1][1], p[1][2]}, {p[0][0], p[0][1], p[0][2]}),
                       Sub({p[2][0], p[2][1], p[2][2]}, {p[0][0], p[0][1], p[0][2]}));
    // The normal is kept unnormalised, since later only the sign of its dot product with a piece's
    // normal matters.
    input_normal[i] = n;
    input_area[i] = 0.5 * Norm(n);
  }
  for (uint64_t t = 0; t < T; ++t) {
    const uint32_t* c = &st.out_triangles[3 * t];
    // A repeated corner would give a zero normal, and the winding and sign checks below would mean
    // nothing, so the test stops here.
    ASSERT_TRUE(c[0] != c[1] && c[1] != c[2] && c[0] != c[2]);
    // A component of this cross product is twice the signed area of the triangle projected along
    // that axis, so its sign gives the winding in that projection.
    const V3 n = Cross(Sub(At(st, c[1]), At(st, c[0])), Sub(At(st, c[2]), At(st, c[0])));
    // Counterclockwise in the projection that drops out_axis.
    EXPECT_GT(n[st.out_axis[t]], 0) << "triangle " << t;
    const double area = 0.5 * Norm(n);
    for (uint32_t e = st.coverage_offsets[t]; e < st.coverage_offsets[t + 1]; ++e) {
      const uint32_t i = st.coverage_triangles[e];
      // The piece's whole area goes to every input triangle it covers. Where coplanar faces
      // overlap, one piece is credited to both, and each input triangle must still add up to its
      // own area.
      covered[i] += area;
      // The sign is 1 when the piece faces the same way as the input triangle and -1 when it was
      // stored with the opposite winding.
      EXPECT_EQ(st.coverage_signs[e], Dot(n, input_normal[i]) > 0 ? 1 : -1) << "triangle " << t << " on " << i;
    }
  }
  // The relative part absorbs rounding in the sums; the small absolute part leaves some room when
  // an input triangle's area is close to zero.
  for (uint64_t i = 0; i < nt; ++i)
    EXPECT_NEAR(covered[i], input_area[i], 1e-9 * input_area[i] + 1e-15) << "input triangle " << i;

  // Groups: sorted corners, every corner in its group. An output triangle
  // stands for every input triangle it covers, so on closed operands the
  // sides of a group, counted once per coverage entry, pair up, and each
  // operand's input triangles cross the side as often one way as the other.
  const uint64_t G = st.group_input_edge.size();
  ASSERT_EQ(st.group_offsets.size(), G + 1);
  EXPECT_EQ(st.group_offsets[G], 3 * T);
  const size_t operands = a.prep.adapter.operands.size();
  for (uint64_t g = 0; g < G; ++g) {
    const uint32_t lo = st.group_offsets[g], hi = st.group_offsets[g + 1];
    uint64_t sides = 0;
    std::vector<int64_t> balance(operands, 0);
    for (uint32_t i = lo; i < hi; ++i) {
      const uint32_t corner = st.group_corners[i];
      EXPECT_EQ(st.corner_group[corner], g);
      // Strictly rising corners rule out repeats within a group, and corner_group rules them out
      // between groups. With 3 * T entries in total, every corner is then listed exactly once.
      if (i > lo) EXPECT_LT(st.group_corners[i - 1], corner);
      const uint32_t t = corner / 3, k = corner % 3;
      // Direction is measured against a shared reference, from the lower point id to the higher,
      // so sides from different triangles can be compared.
      const int dir = st.out_triangles[3 * t + k] < st.out_triangles[3 * t + (k + 1) % 3] ? 1 : -1;
      for (uint32_t e = st.coverage_offsets[t]; e < st.coverage_offsets[t + 1]; ++e) {
        ++sides;
        // A coverage sign of -1 means the input triangle runs along this side the other way, so it
        // flips dir. Two neighbours on a closed surface, one running 3 to 7 and the other 7 to 3,
        // add 1 and -1 and leave 0.
        balance[static_cast<size_t>(m.triangle_operand[st.coverage_triangles[e]])] += dir * st.coverage_signs[e];
      }
    }
    EXPECT_EQ(sides % 2, 0u) << "group " << g;
    EXPECT_EQ(balance, std::vector<int64_t>(operands, 0)) << "group " << g;
  }
  // Chains: from the edge's first vertex to its second, no repeats in a
  // row; a consecutive pair that is a side names its group's lowest edge.
  const uint64_t ne = st.edge_vertices.size() / 2;
  ASSERT_EQ(st.chain_offsets.size(), ne + 1);
  for (uint64_t e = 0; e < ne; ++e) {
    const uint32_t lo = st.chain_offsets[e], hi = st.chain_offsets[e + 1];
    // A chain holds at least the edge's two end vertices. Stopping here also keeps the reads at lo
    // and hi - 1 within this chain.
    ASSERT_GE(hi - lo, 2u);
    EXPECT_EQ(st.chain_points[lo], st.edge_vertices[2 * e]);
    EXPECT_EQ(st.chain_points[hi - 1], st.edge_vertices[2 * e + 1]);
    for (uint32_t i = lo + 1; i < hi; ++i) EXPECT_NE(st.chain_points[i - 1], st.chain_points[i]);
  }
  // The key packs the two point ids with the smaller in the high half, so a side from 7 to 3 and
  // one from 3 to 7 both give (3 << 32) | 7.
  std::map<uint64_t, uint32_t> group_of_key;
  for (uint64_t g = 0; g < G; ++g) {
    const uint32_t corner = st.group_corners[st.group_offsets[g]];
    const uint32_t t = corner / 3, k = corner % 3;
    const uint32_t p = st.out_triangles[3 * t + k], q = st.out_triangles[3 * t + (k + 1) % 3];
    group_of_key[(uint64_t{std::min(p, q)} << 32) | std::max(p, q)] = static_cast<uint32_t>(g);
  }
  // Groups that no input edge's chain passes through keep -1, as group_input_edge is expected to.
  gbx::HeapVector<int32_t> lowest(G, -1);
  for (uint64_t e = 0; e < ne; ++e)
    for (uint32_t i = st.chain_offsets[e]; i + 1 < st.chain_offsets[e + 1]; ++i) {
      const uint32_t p = st.chain_points[i], q = st.chain_points[i + 1];
      // A step of a chain need not be a side of an output triangle, so a missing key is allowed.
      // Using find also avoids operator[], which would insert the pair as group 0.
      const auto it = group_of_key.find((uint64_t{std::min(p, q)} << 32) | std::max(p, q));
      // Edges are visited in rising order, so the first one to reach a group is the lowest and
      // later ones must not replace it.
      if (it != group_of_key.end() && lowest[it->second] < 0) lowest[it->second] = static_cast<int32_t>(e);
    }
  EXPECT_EQ(st.group_input_edge, lowest);
}

// Every output array at one worker and on the whole pool.
TEST_P(ExactArrangementFixtures, SameOutputAtAnyWorkerCount) {
  const std::vector<PolyMesh> parts = GetParam().parts();
  auto build = [&](bool serial) {
    // The scope object lives until the lambda returns, so it spans both the preparation and the
    // build done by Arranged's constructor.
    SerialScope scope(serial);
    return std::make_unique<Arranged>(parts);
  };
  const auto one = build(true);
  const auto many = build(false);
  ASSERT_TRUE(one->built && many->built);
  const PointStore &a = one->store, &b = many->store;
  EXPECT_EQ(a.out_triangles, b.out_triangles);
  EXPECT_EQ(a.out_axis, b.out_axis);
  EXPECT_EQ(a.out_source, b.out_source);
  EXPECT_EQ(a.coverage_offsets, b.coverage_offsets);
  EXPECT_EQ(a.coverage_triangles, b.coverage_triangles);
  EXPECT_EQ(a.coverage_signs, b.coverage_signs);
  EXPECT_EQ(a.split_flags, b.split_flags);
  EXPECT_EQ(a.corner_group, b.corner_group);
  EXPECT_EQ(a.group_offsets, b.group_offsets);
  EXPECT_EQ(a.group_corners, b.group_corners);
  EXPECT_EQ(a.group_input_edge, b.group_input_edge);
  EXPECT_EQ(a.chain_offsets, b.chain_offsets);
  EXPECT_EQ(a.chain_points, b.chain_points);
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    const PointRecord &p = a.points[i], &q = b.points[i];
    // Comparing bytes is stricter than ==: it tells -0.0 from 0.0. It reads four doubles starting
    // at x, so those must stay adjacent in PointRecord. Comparing the members separately keeps any
    // padding out of the result.
    const bool same = std::memcmp(&p.x, &q.x, 4 * sizeof(double)) == 0 &&
                      std::memcmp(p.refs, q.refs, sizeof p.refs) == 0 && p.kind == q.kind;
    EXPECT_TRUE(same) << "point " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Solids, ExactArrangementFixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "CubeRotatedBy1e-7" becomes "CubeRotatedBy1e_7".
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace gbx::test
