// The orientation and position kernels against closed forms: frame
// transport, 4-fold angles, targets, quarter turns and their tie order,
// lattice translations, rounding, and sweeps equal under any block split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim {
namespace {

constexpr float kPi = 3.14159265358979f;

TEST(QuadFieldsTransport, SameOppositeAndTurnedPlanes) {
  const float z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, mz[3] = {0, 0, -1};
  const float q[3] = {0.6f, 0.8f, 0};
  float out[3];
  QuadField_transport(q, z, z, out);  // equal planes: unchanged
  EXPECT_EQ(out[0], q[0]);
  EXPECT_EQ(out[1], q[1]);
  const float tilted[3] = {0.3f, 0.4f, 0.5f};
  QuadField_transport(tilted, z, mz, out);  // opposite: projection onto the plane
  EXPECT_FLOAT_EQ(out[0], 0.3f);
  EXPECT_FLOAT_EQ(out[1], 0.4f);
  EXPECT_NEAR(out[2], 0.0f, 1e-7f);
  // A quarter turn about y takes z to x: x goes to -z, y stays.
  QuadField_transport(x, z, x, out);
  EXPECT_NEAR(out[0], 0, 1e-6f);
  EXPECT_NEAR(out[1], 0, 1e-6f);
  EXPECT_NEAR(out[2], -1, 1e-6f);
  QuadField_transport(y, z, x, out);
  EXPECT_NEAR(out[1], 1, 1e-6f);
  // 30 degrees about x: a Rodrigues rotation of the tangent (0, 1, 0).
  const float c = std::cos(kPi / 6), s = std::sin(kPi / 6);
  const float n2[3] = {0, -s, c};
  QuadField_transport(y, z, n2, out);
  EXPECT_NEAR(out[0], 0, 1e-6f);
  EXPECT_NEAR(out[1], c, 1e-6f);
  EXPECT_NEAR(out[2], s, 1e-6f);
}

TEST(QuadFieldsAngle4, FourFoldAngleTable) {
  const float t[3] = {1, 0, 0}, n[3] = {0, 0, 1};
  for (float deg : {0.0f, 10.0f, 22.5f, 45.0f, 90.0f, 135.0f, -30.0f, 200.0f}) {
    const float a = deg * kPi / 180;
    const float q[3] = {2 * std::cos(a), 2 * std::sin(a), 0.7f};  // length and normal part ignored
    const QuadComplex z = QuadField_angle4(q, t, n);
    EXPECT_NEAR(z.re, std::cos(4 * a), 1e-5f) << deg;
    EXPECT_NEAR(z.im, std::sin(4 * a), 1e-5f) << deg;
  }
  const float along_n[3] = {0, 0, 1};
  const QuadComplex z = QuadField_angle4(along_n, t, n);
  EXPECT_EQ(z.re, 1.0f);
  EXPECT_EQ(z.im, 0.0f);
}

// A level of n isolated vertices in the xy plane, frames (x, y, z).
QuadFieldLevel FlatLevel(uint32_t n) {
  QuadFieldLevel L;
  L.vertex_count = n;
  for (uint32_t v = 0; v < n; ++v) {
    L.positions.insert(L.positions.end(), {static_cast<float>(v), 0, 0});
    L.normals.insert(L.normals.end(), {0, 0, 1});
    L.tangents.insert(L.tangents.end(), {1, 0, 0});
    L.orientations.insert(L.orientations.end(), {1, 0, 0});
  }
  L.adjacency_offsets.assign(n + 1, 0);
  L.target_directions.assign(3 * n, 0);
  L.target_weights.assign(n, 0);
  L.constraint_kinds.assign(n, 0);
  L.constraint_points.assign(3 * n, 0);
  L.constraint_directions.assign(3 * n, 0);
  L.field_re.assign(n, 0.25f);
  L.field_im.assign(n, -0.5f);
  L.position_field = L.positions;
  return L;
}

TEST(QuadFieldsSweep, LoneVertexWithoutTargetKeepsItsValue) {
  QuadFieldLevel L = FlatLevel(1);
  const uint32_t order[1] = {0};
  const float zero[1] = {0};
  QuadComplexSmoothContext ctx{order, &L, zero, zero, nullptr, nullptr};
  QuadField_complex_smooth_range(&ctx, 0, 1);
  EXPECT_EQ(L.field_re[0], 0.25f);
  EXPECT_EQ(L.field_im[0], -0.5f);
}

struct TargetCase {
  const char* name;
  uint8_t kind;
  float crease[3];
  std::vector<Vec3> neighbours;  // corner's feature neighbours
  bool expect_direction;
  float direction_deg;  // in the frame (x, y)
  float weight;
  uint8_t constraint;
};

TEST(QuadFieldsTargets, CreaseCornerAndFlatTable) {
  const float cw = 1000.0f, curv = 1.0f, h = 0.1f;
  const std::vector<TargetCase> cases = {
      {"crease in plane", 1, {0, 2, 0}, {}, true, 90, cw, 1},
      {"crease tilted", 1, {1, 1, 5}, {}, true, 45, cw, 1},
      {"crease along normal", 1, {0, 0, 3}, {}, true, 0, cw, 1},
      {"corner at right angle", 2, {0, 0, 0}, {{1, 0, 0}, {0, 3, 0}}, true, 0, cw, 2},
      {"corner 45 apart cancels", 2, {0, 0, 0}, {{1, 0, 0}, {0.70710678f, 0.70710678f, 0}}, false, 0, 0, 2},
      {"corner 30 off axes", 2, {0, 0, 0}, {{std::cos(kPi / 6), std::sin(kPi / 6), 0}}, true, 30, cw, 2},
      {"flat free vertex", 0, {0, 0, 0}, {}, false, 0, 0, 0},
  };
  for (const TargetCase& tc : cases) {
    // Vertex 0 at the origin, its feature neighbours 1..k; vertex 0 is also
    // joined by the level's adjacency to its neighbours (flat, equal normals).
    const uint32_t n = 1 + static_cast<uint32_t>(tc.neighbours.size()) + 2;
    QuadFieldLevel L = FlatLevel(n);
    std::vector<float> fit(3 * n, 0);
    for (size_t k = 0; k < tc.neighbours.size(); ++k) {
      fit[3 * (k + 1)] = tc.neighbours[k].x, fit[3 * (k + 1) + 1] = tc.neighbours[k].y;
      fit[3 * (k + 1) + 2] = tc.neighbours[k].z;
    }
    fit[3 * (n - 2)] = -1, fit[3 * (n - 1) + 1] = -1;
    L.positions = fit;
    L.adjacency_columns = {n - 2, n - 1};
    for (uint32_t v = 1; v <= n; ++v) L.adjacency_offsets[v] = 2;
    L.adjacency_weights = {1, 1};
    std::vector<uint8_t> kinds(n, 0);
    kinds[0] = tc.kind;
    std::vector<float> crease(3 * n, 0);
    for (int k = 0; k < 3; ++k) crease[k] = tc.crease[k];
    std::vector<uint32_t> foff(n + 1, static_cast<uint32_t>(tc.neighbours.size())), fent;
    foff[0] = 0;
    for (uint32_t k = 0; k < tc.neighbours.size(); ++k) fent.push_back(k + 1);
    QuadOrientationTargetsContext ctx{kinds.data(), crease.data(), foff.data(), fent.data(), &cw, &curv,
                                      fit.data(), &h, &L};
    QuadField_orientation_targets_range(&ctx, 0, 1);
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(L.constraint_kinds[0], tc.constraint);
    EXPECT_NEAR(L.target_weights[0], tc.weight, 1e-3f);
    if (tc.expect_direction) {
      const float a = tc.direction_deg * kPi / 180;
      EXPECT_NEAR(L.target_directions[0], std::cos(a), 1e-5f);
      EXPECT_NEAR(L.target_directions[1], std::sin(a), 1e-5f);
      EXPECT_NEAR(L.target_directions[2], 0, 1e-6f);
    } else {
      EXPECT_EQ(L.target_directions[0], 0);
      EXPECT_EQ(L.target_directions[1], 0);
    }
    if (tc.constraint >= 1)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(L.constraint_points[k], L.positions[k]);
  }
}

// Ring of a cylinder of radius R about the z axis: the fit of the shape
// operator puts the target along a principal direction (around or along
// the axis, the same cross), weighted by the closed-form K = min(4 W h, 1).
TEST(QuadFieldsTargets, CylinderCurvatureAlongPrincipalDirections) {
  const float R = 2.0f, h = 0.05f, curv = 1.0f, cw = 1000.0f;
  const uint32_t ring = 8;
  const uint32_t n = 1 + 2 * ring;
  QuadFieldLevel L = FlatLevel(n);
  std::vector<float> P(3 * n);
  const float dphi = 0.15f, dz = 0.2f;
  auto put = [&](uint32_t v, float phi, float z) {
    P[3 * v] = R * std::cos(phi), P[3 * v + 1] = R * std::sin(phi), P[3 * v + 2] = z;
    L.normals[3 * v] = std::cos(phi), L.normals[3 * v + 1] = std::sin(phi), L.normals[3 * v + 2] = 0;
  };
  put(0, 0, 0);
  uint32_t v = 1;
  for (uint32_t k = 0; k < ring; ++k) {
    const float a = 2 * kPi * k / ring;
    put(v++, dphi * std::cos(a), dz * std::sin(a));
    put(v++, 0.5f * dphi * std::cos(a + 0.3f), 0.5f * dz * std::sin(a + 0.3f));
  }
  L.positions = P;
  // Frame of vertex 0: normal x, tangent 30 degrees between y and z.
  const float c = std::cos(kPi / 6), s = std::sin(kPi / 6);
  L.tangents[0] = 0, L.tangents[1] = c, L.tangents[2] = s;
  L.adjacency_offsets.assign(n + 1, n - 1);
  L.adjacency_offsets[0] = 0;
  for (uint32_t u = 1; u < n; ++u) L.adjacency_columns.push_back(u);
  L.adjacency_weights.assign(n - 1, 1);
  std::vector<uint8_t> kinds(n, 0);
  std::vector<float> crease(3 * n, 0);
  std::vector<uint32_t> foff(n + 1, 0);
  QuadOrientationTargetsContext ctx{kinds.data(), crease.data(), foff.data(), nullptr, &cw, &curv, P.data(), &h, &L};
  QuadField_orientation_targets_range(&ctx, 0, 1);
  const float* d = &L.target_directions[0];
  // Principal directions are y (around) and z (along): the target's 4-fold
  // angle against y must vanish.
  const float ang = std::atan2(d[2], d[1]);
  EXPECT_NEAR(std::cos(4 * ang), 1.0f, 1e-3f);
  EXPECT_NEAR(d[0], 0, 1e-5f);
  const float K = std::fmin(4 * (1 / R) * h, 1.0f);
  EXPECT_NEAR(L.target_weights[0], (n - 1) * curv * K * 0.1f, 2e-3f);
  EXPECT_EQ(L.constraint_kinds[0], 0);
}

QuadLattice OneEdge(uint32_t i, uint32_t j) {
  QuadLattice g;
  g.edge_endpoints = {i, j};
  g.edge_rotations.assign(1, 0);
  g.edge_axis_flags.assign(1, 0);
  g.edge_translations.assign(1, 0);
  return g;
}

TEST(QuadFieldsEdgeRotation, QuarterTurnsCloseTheCross) {
  for (int k = 0; k < 4; ++k)
    for (float off_deg : {0.0f, 10.0f, -20.0f}) {
      QuadFieldLevel L = FlatLevel(2);
      const float a = k * kPi / 2 + off_deg * kPi / 180;
      L.orientations[3] = std::cos(a), L.orientations[4] = std::sin(a);
      QuadLattice g = OneEdge(0, 1);
      QuadEdgeRotationContext ctx{&g, &L};
      QuadField_edge_rotation_range(&ctx, 0, 1);
      // r more quarter turns of q_j land near q_i: (k + r) = 0 mod 4.
      EXPECT_EQ((k + g.edge_rotations[0]) % 4, 0) << k << " " << off_deg;
      EXPECT_EQ(g.edge_axis_flags[0], 0);  // edge runs along x = q_0
    }
}

TEST(QuadFieldsEdgeRotation, TiesTakeTheFirstPairAndAxisFlag) {
  QuadFieldLevel L = FlatLevel(2);
  const float h = std::sqrt(0.5f);
  L.orientations[3] = h, L.orientations[4] = h;  // 45 degrees: all four scores equal
  L.positions[3] = 0, L.positions[4] = 1;        // edge along the second axis
  QuadLattice g = OneEdge(0, 1);
  QuadEdgeRotationContext ctx{&g, &L};
  QuadField_edge_rotation_range(&ctx, 0, 1);
  EXPECT_EQ(g.edge_rotations[0], 0);  // (A0, B0), positive
  EXPECT_EQ(g.edge_axis_flags[0], 1);
  L.orientations[3] = -h, L.orientations[4] = -h;  // (A0, B0) still first, now negative
  QuadField_edge_rotation_range(&ctx, 0, 1);
  EXPECT_EQ(g.edge_rotations[0], 2);
}

TEST(QuadFieldsPositions, MiddlePointFiniteForEqualNormals) {
  const float pi[3] = {0, 0, 0}, pj[3] = {2, 0, 1}, n[3] = {0, 0, 1};
  float m[3];
  QuadField_middle_point(pi, n, pj, n, m);
  for (float c : m) EXPECT_TRUE(std::isfinite(c));
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  // Perpendicular planes z = 0 and x = 2 meet on a line; the middle point
  // of (0,0,0) and (2,0,1) lies on both: x = 2, z = 0 (to the 1e-4 bias).
  const float nx[3] = {1, 0, 0};
  QuadField_middle_point(pi, n, pj, nx, m);
  EXPECT_NEAR(m[0], 2.0f, 1e-3f);
  EXPECT_NEAR(m[2], 0.0f, 1e-3f);
}

struct TranslationCase {
  const char* name;
  float oi_x, oj_x;
  float qj_sign;  // q_j = sign * x
  int32_t u, v;
};

TEST(QuadFieldsPositions, EdgeTranslationTable) {
  const float s = 0.5f, inv = 2.0f;
  const std::vector<TranslationCase> cases = {
      {"one step", 0, s, 1, 1, 0},
      {"one step back", 2 * s, s, 1, -1, 0},
      {"far frame turned by two", 0, s, -1, 1, 0},
  };
  for (const TranslationCase& tc : cases) {
    QuadFieldLevel L = FlatLevel(2);
    L.positions[3] = s;
    L.orientations[3] = tc.qj_sign;
    L.position_field = {tc.oi_x, 0, 0, tc.oj_x, 0, 0};
    QuadLattice g = OneEdge(0, 1);
    QuadEdgeRotationContext rc{&g, &L};
    QuadField_edge_rotation_range(&rc, 0, 1);
    EXPECT_EQ(g.edge_rotations[0], tc.qj_sign > 0 ? 0 : 2) << tc.name;
    QuadEdgeTranslationContext ctx{&g, &L, &s, &inv};
    QuadField_edge_translation_range(&ctx, 0, 1);
    EXPECT_EQ(QuadLattice_u(g.edge_translations[0]), tc.u) << tc.name;
    EXPECT_EQ(QuadLattice_v(g.edge_translations[0]), tc.v) << tc.name;
  }
}

TEST(QuadFieldsPositions, RoundingAndClampedConversions) {
  EXPECT_EQ(QuadField_round(2.5f), 3.0f);
  EXPECT_EQ(QuadField_round(-2.5f), -3.0f);
  EXPECT_EQ(QuadField_round(2.49f), 2.0f);
  EXPECT_EQ(QuadField_to_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(QuadField_to_i32(3e9f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(QuadField_to_i32(-3e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(QuadField_to_i32(-7.0f), -7);
}

TEST(QuadFieldsPositions, NaNFieldGivesAFiniteTranslationWord) {
  QuadFieldLevel L = FlatLevel(2);
  const float s = 0.5f, inv = 2.0f;
  L.position_field[3] = std::numeric_limits<float>::quiet_NaN();
  QuadLattice g = OneEdge(0, 1);
  QuadEdgeTranslationContext ctx{&g, &L, &s, &inv};
  QuadField_edge_translation_range(&ctx, 0, 1);  // no undefined conversion (UBSan)
  SUCCEED();
}

TEST(QuadFieldsPositions, PinnedVertexLandsOnNodeNearestItself) {
  // Vertex 0 at (0.3, 0.1) pinned at (1, 1); its neighbour far away. The
  // result is the lattice node of spacing s from (1, 1) nearest (0.3, 0.1).
  QuadFieldLevel L = FlatLevel(2);
  const float s = 0.25f, inv = 4.0f;
  L.positions = {0.3f, 0.1f, 0, 5, 5, 0};
  L.position_field = L.positions;
  L.constraint_kinds[0] = 2;
  L.constraint_points[0] = 1, L.constraint_points[1] = 1;
  L.adjacency_offsets = {0, 1, 1};
  L.adjacency_columns = {1};
  L.adjacency_weights = {1};
  std::vector<float> t2(6), mid(3);
  QuadTangentContext tc{t2.data(), &L, mid.data()};
  QuadField_tangent_range(&tc, 0, 2);
  const uint32_t order[1] = {0};
  QuadPositionSmoothContext ctx{order, &L, t2.data(), &s, mid.data(), &inv};
  QuadField_position_smooth_range(&ctx, 0, 1);
  // (0.3 - 1) / 0.25 = -2.8 -> -3; (0.1 - 1) / 0.25 = -3.6 -> -4.
  EXPECT_NEAR(L.position_field[0], 1 - 3 * s, 1e-5f);
  EXPECT_NEAR(L.position_field[1], 1 - 4 * s, 1e-5f);
  // Without neighbours the pinned vertex keeps its value.
  QuadFieldLevel lone = FlatLevel(1);
  lone.position_field = {0.3f, 0.1f, 0};
  lone.constraint_kinds[0] = 2;
  QuadPositionSmoothContext lctx{order, &lone, t2.data(), &s, mid.data(), &inv};
  QuadField_position_smooth_range(&lctx, 0, 1);
  EXPECT_EQ(lone.position_field[0], 0.3f);
}

// Colour-class sweeps of both fields on an icosphere level give the same
// bits whether a class runs in one call or in blocks of any size.
TEST(QuadFieldsSweep, ClassSweepsEqualUnderAnyBlockSplit) {
  const test::TriMesh m = test::TriMesh_icosphere(2);
  QuadCarrier c;
  for (const Vec3& p : m.points) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = m.corners;
  c.corner_flags.assign(c.corners.size(), 0);
  c.vertex_flags.assign(m.points.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(m.points.size()), &c.twins);
  QuadFieldLevel base;
  QuadFieldLevel_build(&base, &c);
  QuadFieldLevel_color(&base);
  const uint32_t n = base.vertex_count;
  base.target_weights.assign(n, 0);
  base.target_directions.assign(3 * n, 0);
  base.constraint_kinds.assign(n, 0);
  base.constraint_points.assign(3 * n, 0);
  base.constraint_directions.assign(3 * n, 0);
  base.field_re.resize(n), base.field_im.resize(n);
  for (uint32_t v = 0; v < n; ++v) {
    base.field_re[v] = std::cos(0.37f * v), base.field_im[v] = std::sin(0.37f * v);
  }
  base.orientations = base.tangents;
  base.position_field = base.positions;
  std::vector<float> cre(base.adjacency_columns.size()), cim(cre.size()), t(3 * n), mid(3 * cre.size());
  std::vector<float> zero(n, 0);
  const float s = 0.2f, inv = 5.0f;
  auto run = [&](uint64_t block) {
    QuadFieldLevel L = base;
    QuadEdgeTermsContext ec{&L, cre.data(), cim.data()};
    QuadField_edge_terms_range(&ec, 0, n);
    QuadTangentContext tc{t.data(), &L, mid.data()};
    QuadField_tangent_range(&tc, 0, n);
    for (int it = 0; it < 3; ++it)
      for (size_t k = 0; k + 1 < L.color_offsets.size(); ++k) {
        const uint32_t first = L.color_offsets[k], count = L.color_offsets[k + 1] - first;
        QuadComplexSmoothContext cc{&L.color_order[first], &L, zero.data(), zero.data(), cre.data(), cim.data()};
        QuadPositionSmoothContext pc{&L.color_order[first], &L, t.data(), &s, mid.data(), &inv};
        for (uint64_t lo = 0; lo < count; lo += block) {
          const uint64_t hi = std::min<uint64_t>(count, lo + block);
          QuadField_complex_smooth_range(&cc, lo, hi);
        }
        for (uint64_t lo = count; lo > 0; lo -= std::min<uint64_t>(lo, block)) {  // blocks in reverse
          QuadField_position_smooth_range(&pc, lo - std::min<uint64_t>(lo, block), lo);
        }
      }
    return L;
  };
  const QuadFieldLevel a = run(1u << 30), b = run(7), d = run(1);
  EXPECT_EQ(a.field_re, b.field_re);
  EXPECT_EQ(a.field_im, d.field_im);
  EXPECT_EQ(a.position_field, b.position_field);
  EXPECT_EQ(a.position_field, d.position_field);
  EXPECT_NE(a.field_re, base.field_re);
}

}  // namespace
}  // namespace brim
