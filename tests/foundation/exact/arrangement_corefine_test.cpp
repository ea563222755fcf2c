// The arrangement of two closed operands against a peer library's exact
// corefinement of the same prepared surfaces: the refined surfaces' total
// area and the length of the line where they meet.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "foundation/exact/arrangement_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"

#if BRIM_COREFINE_ORACLE
#include "foundation/exact/corefine_oracle.h"

namespace gbx::test {
namespace {

double Distance(const PointRecord& p, const PointRecord& q) {
  return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}

struct PairCase {
  const char* name;
  std::function<std::vector<PolyMesh>()> parts;
};

// Each case holds a name and a builder rather than finished meshes, so the solids are made inside
// the test that uses them.
class ExactArrangementCorefine : public ::testing::TestWithParam<PairCase> {};

TEST_P(ExactArrangementCorefine, AreaAndCutLengthMatchThePeer) {
  Prepared prep(GetParam().parts(), false);
  ASSERT_TRUE(prep.ok);
  const PreparedMesh& m = prep.adapter.mesh;
  PointStore st;
  ArrangementStats stats;
  ASSERT_TRUE(build_arrangement(m, st, &stats));
  EXPECT_EQ(stats.anomalies, 0u);

  // Triangles are sorted by operand into two lists, so a case here must supply exactly operands 0
  // and 1; a higher operand number would index past the array.
  std::vector<uint32_t> tris[2];
  for (size_t t = 0; t < m.triangles.size() / 3; ++t)
    tris[m.triangle_operand[t]].insert(tris[m.triangle_operand[t]].end(), &m.triangles[3 * t], &m.triangles[3 * t + 3]);
  // Both operands are passed with this one point array, which keeps the indices in tris[0] and
  // tris[1] valid without renumbering.
  const std::vector<double> points(m.points.begin(), m.points.end());
  const CorefineMeasures peer = Oracle_corefine(points, tris[0], points, tris[1]);
  ASSERT_TRUE(peer.ok);

  double area = 0;
  const uint64_t T = st.out_source.size();
  for (uint64_t t = 0; t < T; ++t) {
    const PointRecord &a = st.points[st.out_triangles[3 * t]], &b = st.points[st.out_triangles[3 * t + 1]],
                      &c = st.points[st.out_triangles[3 * t + 2]];
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // A piece that covers coplanar input triangles is stored once, so its area is counted once per
    // coverage entry. With offsets 4 and 6 it stands for two input triangles and adds twice its
    // area, as two separate refined surfaces would.
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) *
            (st.coverage_offsets[t + 1] - st.coverage_offsets[t]);
  }
  // A cut edge has sides on both operands.
  double cut = 0;
  // Writing g + 1 < size, rather than g < size - 1, keeps the unsigned arithmetic from wrapping
  // when there are no offsets.
  for (size_t g = 0; g + 1 < st.group_offsets.size(); ++g) {
    bool on[2] = {false, false};
    for (uint32_t i = st.group_offsets[g]; i < st.group_offsets[g + 1]; ++i) {
      const uint32_t t = st.group_corners[i] / 3;
      for (uint32_t e = st.coverage_offsets[t]; e < st.coverage_offsets[t + 1]; ++e)
        on[m.triangle_operand[st.coverage_triangles[e]]] = true;
    }
    // An edge seen from one operand only lies inside or along that surface and is not part of the
    // line where the two meet.
    if (!(on[0] && on[1])) continue;
    // The corners of a group are sides on the same segment, so the first one gives the length.
    // Adding every corner would count the cut once per side.
    const uint32_t corner = st.group_corners[st.group_offsets[g]];
    const uint32_t t = corner / 3, k = corner % 3;
    // Corner 5 is triangle 1, k = 2, and its side runs from corner 2 back to corner (2 + 1) % 3 =
    // 0.
    cut += Distance(st.points[st.out_triangles[3 * t + k]], st.points[st.out_triangles[3 * t + (k + 1) % 3]]);
  }
  // Without this check, a pair that failed to meet would compare 0 with 0 and pass.
  EXPECT_GT(peer.cut_length, 0);
  EXPECT_NEAR(area, peer.area, 1e-9 * peer.area);
  EXPECT_NEAR(cut, peer.cut_length, 1e-9 * peer.cut_length);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ExactArrangementCorefine,
    ::testing::Values(
        PairCase{"PiercedCubes",
                 [] { return std::vector<PolyMesh>{Box({0, 0, 0}, {2, 2, 2}), Box({0.5f, 0.5f, -1}, {1.5f, 1.5f, 3})}; }},
        PairCase{"CubeAndSphere", [] { return std::vector<PolyMesh>{Box({0, 0, 0}, {2, 2, 2}), Ball({2, 1, 1}, 0.7, 12, 16)}; }},
        PairCase{"SphereAndShiftedSphere",
                 [] { return std::vector<PolyMesh>{Ball({0, 0, 0}, 1, 16, 24), Ball({0.5f, 0.3f, 0.2f}, 1, 16, 24)}; }},
        PairCase{"TurnedBoxes",
                 [] {
                   return std::vector<PolyMesh>{Box({0, 0, 0}, {1, 1, 1}, 0.3, {0.5f, 0.5f, 0}),
                                                Box({0.2f, 0.3f, 0.4f}, {1.2f, 1.1f, 1.3f}, -0.45, {0.6f, 0.6f, 0})};
                 }}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gbx::test
#endif
