// The coarse solve and the level sweeps: the hashed start field, a failed
// factorisation, constant fields from equal frames, and target solves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "support/shapes.h"

namespace brim {
namespace {

TEST(QuadFieldsSolve, StartHashValues) {
  const uint32_t want[3] = {60406, 12034, 25729};
  // The low 16 bits select the start angle as a fraction of a full turn, so these values fix the
  // start field. Index 1 gives 12034 / 65536 of a turn, about 1.15375 radians, which the self-link
  // test below uses.
  for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(QuadField_start_hash(j) % 65536u, want[j]) << j;
  const double a = 60406.0 / 65536.0 * 6.283185307179586;
  EXPECT_NEAR(a, 5.79135, 1e-5);
  EXPECT_NEAR(std::cos(a), 0.88147, 1e-5);
  EXPECT_NEAR(std::sin(a), -0.47224, 1e-5);
}

// Builds a coloured level from a grid, with all targets, constraints and fields at zero. The order
// matters: twins are made from the finished corner list, colouring needs the built level, and the
// arrays take their size from its vertex count.
QuadFieldLevel GridLevel(uint32_t nx, uint32_t ny) {
  const test::TriMesh m = test::TriMesh_grid(nx, ny, 0.1f);
  QuadCarrier c;
  for (const Vec3& p : m.points) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = m.corners;
  c.corner_flags.assign(c.corners.size(), 0);
  c.vertex_flags.assign(m.points.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(m.points.size()), &c.twins);
  QuadFieldLevel L;
  QuadFieldLevel_build(&L, &c);
  QuadFieldLevel_color(&L);
  const uint32_t n = L.vertex_count;
  L.target_directions.assign(3 * n, 0);
  L.target_weights.assign(n, 0);
  L.constraint_kinds.assign(n, 0);
  L.constraint_points.assign(3 * n, 0);
  L.constraint_directions.assign(3 * n, 0);
  L.field_re.assign(n, 0), L.field_im.assign(n, 0);
  return L;
}

TEST(QuadFieldsSolve, EqualFramesGiveAConstantUnitField) {
  QuadFieldLevel L = GridLevel(6, 5);
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    L.tangents[3 * v] = 1, L.tangents[3 * v + 1] = 0, L.tangents[3 * v + 2] = 0;
  }
  QuadField_coarse_solve(&L);
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    // Without targets no particular angle is prescribed, so each vertex is compared with vertex 0,
    // and the absolute check is on the length alone.
    EXPECT_NEAR(L.field_re[v], L.field_re[0], 1e-3f);
    EXPECT_NEAR(L.field_im[v], L.field_im[0], 1e-3f);
    EXPECT_NEAR(std::hypot(L.field_re[v], L.field_im[v]), 1.0f, 1e-5f);
  }
}

TEST(QuadFieldsSolve, TargetPullsTheFieldToItsAngle) {
  QuadFieldLevel L = GridLevel(6, 5);
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    L.tangents[3 * v] = 1, L.tangents[3 * v + 1] = 0, L.tangents[3 * v + 2] = 0;
  }
  const float a = 0.3f;  // 4 a in the complex field
  // Vertex 7 alone has a target; the other vertices can learn the angle only through their links.
  L.target_weights[7] = 1000;
  // Entries 21 and 22 are x and y of vertex 7, since 3 * 7 = 21; z stays 0.
  L.target_directions[21] = std::cos(a), L.target_directions[22] = std::sin(a);
  QuadField_coarse_solve(&L);
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    // The field holds four times the angle, so directions a quarter turn apart share one value.
    // For 0.3 it is (cos 1.2, sin 1.2), about (0.362, 0.932).
    EXPECT_NEAR(L.field_re[v], std::cos(4 * a), 2e-3f) << v;
    EXPECT_NEAR(L.field_im[v], std::sin(4 * a), 2e-3f) << v;
  }
}

TEST(QuadFieldsSolve, FailedFactorisationLeavesOneZero) {
  QuadFieldLevel L;
  L.vertex_count = 2;
  L.positions.assign(6, 0);
  L.normals = {0, 0, 1, 0, 0, 1};
  L.tangents = {1, 0, 0, 1, 0, 0};
  L.areas = {0, 0};
  // Equal offsets mean no links; with zero areas and zero target weights as well, nothing is left
  // to fill the matrix.
  L.adjacency_offsets = {0, 0, 0};
  L.target_weights = {0, 0};
  L.target_directions.assign(6, 0);
  // Starting from 0.5 shows that the fallback really writes (1, 0) to both vertices rather than
  // leaving old values.
  L.field_re = {0.5f, 0.5f}, L.field_im = {0.5f, 0.5f};
  QuadField_coarse_solve(&L);  // zero matrix: no factor
  EXPECT_EQ(L.field_re, (std::vector<float>{1, 1}));
  EXPECT_EQ(L.field_im, (std::vector<float>{0, 0}));
}

TEST(QuadFieldsSolve, SweepsWithoutClassesChangeNothing) {
  QuadFieldLevel L = GridLevel(3, 3);
  // Sweeps run over colour classes, so an empty offset list leaves them no vertex to visit.
  L.color_offsets.clear();
  L.field_re.assign(L.vertex_count, 0.6f), L.field_im.assign(L.vertex_count, 0.8f);
  L.orientations = L.tangents;
  L.position_field = L.positions;
  // The copy has to be taken after the last assignment and before the first sweep, or the
  // comparison would not isolate the sweeps.
  const QuadFieldLevel before = L;
  QuadField_orient_smooth(&L, 2);
  QuadField_position_smooth(&L, 0.1f, 2);
  EXPECT_EQ(L.field_re, before.field_re);
  EXPECT_EQ(L.position_field, before.position_field);
}

// Isolated vertices with only self-links and no targets: the system is a
// multiple of the identity, so the eight solves return the hashed start
// field itself, (cos a, sin a) with a from 60406 and 12034.
TEST(QuadFieldsSolve, SelfLinksWithoutTargetsKeepTheStartField) {
  QuadFieldLevel L;
  L.vertex_count = 2;
  L.positions.assign(6, 0);
  L.normals = {0, 0, 1, 0, 0, 1};
  // The two frames differ by a quarter turn, which must not matter because no link joins the
  // vertices.
  L.tangents = {1, 0, 0, 0, 1, 0};
  L.areas = {1, 2};
  // Each vertex has one link, and the columns point it back at the vertex itself.
  L.adjacency_offsets = {0, 1, 2};
  L.adjacency_columns = {0, 1};
  L.adjacency_weights = {1, 3};
  L.target_weights = {0, 0};
  L.target_directions.assign(6, 0);
  QuadField_coarse_solve(&L);
  EXPECT_NEAR(L.field_re[0], 0.88147f, 1e-5f);
  EXPECT_NEAR(L.field_im[0], -0.47224f, 1e-5f);
  EXPECT_NEAR(L.field_re[1], std::cos(1.15375f), 1e-4f);
  EXPECT_NEAR(L.field_im[1], std::sin(1.15375f), 1e-4f);
}

}  // namespace
}  // namespace brim
