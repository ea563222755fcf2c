// Sample clipping: outlines projected along the mesh's flat axis, marked
// triangles, the per-dart test against a brute-force even-odd oracle, the
// clip key cache and the failure results.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::CurveSet;
using test::Rng;
using test::TriMesh;
using Polygon = std::vector<std::pair<float, float>>;

// A concave outline (an arrow-like notched shape) and a square hole in it.
const Polygon kOuter = {{1.1f, 1.3f}, {8.7f, 1.2f}, {8.9f, 8.6f}, {5.05f, 4.4f}, {1.2f, 8.8f}};
// The square lies wholly inside kOuter, so the kept area is a plain difference: 40.46 for the
// outline less 2.3 * 1.5 = 3.45 for the hole leaves 37.01.
const Polygon kHole = {{3.3f, 2.2f}, {5.6f, 2.2f}, {5.6f, 3.7f}, {3.3f, 3.7f}};

// Drops the coordinate along axis and keeps the other two in x, y, z order, so axis 1 gives (x, z)
// and not (z, x). The result is compared with kOuter and kHole directly; a swapped pair would test
// a mirrored outline.
void Project(int axis, float x, float y, float z, double* u, double* v) {
  if (axis == 0) {
    *u = y;
    *v = z;
  } else if (axis == 1) {
    *u = x;
    *v = z;
  } else {
    *u = x;
    *v = y;
  }
}

struct ClipCase {
  PoissonSamplerOptions options;
  std::vector<ClipShape> shapes;
};

// The list is stored as signed integers and read here as unsigned triangle numbers. A set hides
// order and repeats, so a test that cares about either has to read the raw list.
std::set<uint32_t> Marked(const PoissonSamplerContext* c) {
  return std::set<uint32_t>(reinterpret_cast<const uint32_t*>(c->marked_triangles.data),
                            reinterpret_cast<const uint32_t*>(c->marked_triangles.data) + c->marked_triangles.count);
}

// Sums the cross product of each edge, with the modulo joining the last point to the first. The
// absolute value makes the winding direction irrelevant, and widening to double before multiplying
// keeps float rounding out of the products.
double Shoelace(const Polygon& p) {
  double s = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    s += static_cast<double>(a.first) * b.second - static_cast<double>(b.first) * a.second;
  }
  return 0.5 * std::fabs(s);
}

// A concave inclusion outline with an exclusion hole, on a flat grid lying
// across each of the three axes: the marked triangles cover every point the
// oracle keeps, and the per-dart test agrees with the oracle.
TEST(PoissonSamplerClip, ConcaveOutlineWithHoleMatchesBruteForce) {
  for (int axis : {2, 1, 0}) {
    SCOPED_TRACE(axis);
    Context c;
    test::Load(c.get(), test::RotateFlatAxis(test::TriMesh_grid(20, 20, 0.5f), axis));
    CurveSet outer, hole;
    outer.add(kOuter, axis);
    hole.add(kHole, axis);
    // The second member tells the role: 0 includes the outline's inside, 1 excludes it.
    const ClipShape shapes[2] = {{outer.get(), 0}, {hole.get(), 1}};
    PoissonSamplerOptions o;
    PoissonSamplerOptions_init(&o);
    o.clip_shapes = shapes;
    o.clip_shape_count = 2;
    o.clip_curves = outer.get();  // the shapes win
    ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
    EXPECT_EQ(c->clip_active, 1u);
    EXPECT_EQ(c->clip_axis, static_cast<uint32_t>(axis));
    // One outline per shape. If clip_curves had been read as well there would be three, and if it
    // had replaced the shapes there would be one.
    EXPECT_EQ(c->clip_outline_count, 2u);
    // The hole is not subtracted from this area: the expected value is 40.46, not 37.01.
    EXPECT_NEAR(c->inclusion_area, Shoelace(kOuter), 1e-4);
    const std::set<uint32_t> marked = Marked(c.get());
    ASSERT_FALSE(marked.empty());
    // 20 x 20 cells of two triangles make 800, so at least one triangle must have been left out.
    EXPECT_LT(marked.size(), 800u);

    // Darts over the whole mesh, tested in the parallel pass.
    ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 60000, 3, nullptr, 1.0f, 0), 1);
    std::vector<uint8_t> mask(c->dart_count);
    PoissonSamplerContext_darts_inside_clip(c.get(), c->clip_axis, mask.data());
    uint32_t kept = 0, checked = 0;
    for (uint64_t d = 0; d < c->dart_count; ++d) {
      double u, v;
      Project(axis, c->dart_positions.x.data[d], c->dart_positions.y.data[d], c->dart_positions.z.data[d], &u, &v);
      // Within 1e-4 of an edge, rounding may put the same dart on different sides in the sampler
      // and in the oracle, so such darts are not compared.
      if (test::BoundaryDistance(kOuter, u, v) < 1e-4 || test::BoundaryDistance(kHole, u, v) < 1e-4) continue;
      const bool inside = test::InsidePolygon(kOuter, u, v) && !test::InsidePolygon(kHole, u, v);
      // Compared darts are the denominator of the kept share, which should come out near 37.01 /
      // 100 = 0.37.
      ++checked;
      ASSERT_EQ(mask[d] != 0, inside) << "dart " << d << " at " << u << ", " << v;
      // The single-dart call has to return the same value as the mask byte, not merely one that is
      // equally true or false.
      ASSERT_EQ(PoissonSamplerContext_dart_inside_clip(c.get(), c->clip_axis, d), mask[d]);
      if (inside) {
        ++kept;
        // The x component of a dart record carries the triangle number as raw float bits, so it is
        // read back by bit pattern; a numeric conversion would give a different number.
        ASSERT_TRUE(marked.count(test::FloatToBits(c->dart_records.x.data[d]))) << "dart in an unmarked triangle";
      }
    }
    // Keeps the loop from passing on a handful of darts: of the 60,000 requested, fewer than 1,000
    // may be skipped as too close to an edge.
    EXPECT_GT(checked, 59000u);
    // The kept share is the kept area over the mesh area.
    EXPECT_NEAR(kept / static_cast<double>(checked), (Shoelace(kOuter) - Shoelace(kHole)) / 100.0, 0.01);
  }
}

// Exclusion alone: no Bvh; every triangle with a corner outside the hole is
// marked, every triangle inside it is not.
TEST(PoissonSamplerClip, ExclusionOnlyMarksEverythingOutsideTheHole) {
  Context c;
  const TriMesh m = test::TriMesh_grid(20, 20, 0.5f);
  test::Load(c.get(), m);
  CurveSet hole;
  hole.add(kHole);
  const ClipShape shape{hole.get(), 1};
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.clip_shapes = &shape;
  o.clip_shape_count = 1;
  // Clears earlier stage records, so the list checked below belongs to this one call.
  PoissonSamplerProfile_reset();
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  EXPECT_EQ(test::ProfileStages(), (std::vector<std::string>{"clip.extract", "clip.mark_tris", "clip.alias"}));
  EXPECT_EQ(c->clip_has_inclusion, 0u);
  EXPECT_EQ(c->clip_bvh_valid, 0u);
  EXPECT_EQ(c->inclusion_area, 0.0);
  const std::set<uint32_t> marked = Marked(c.get());
  uint32_t unmarked = 0;
  double area = 0.0;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    // Counts corners outside the hole. Grid corners fall on multiples of 0.5, so x from 3.5 to 5.5
    // and y from 2.5 to 3.5 are inside: 4 x 2 cells, or 16 triangles with no corner outside.
    int outside = 0;
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = m.points[m.corners[3 * t + k]];
      outside += !test::InsidePolygon(kHole, p.x, p.y);
    }
    if (outside) {
      EXPECT_TRUE(marked.count(t)) << t;
    } else {
      EXPECT_FALSE(marked.count(t)) << t;
      ++unmarked;
    }
    // Each triangle is half of a 0.5 x 0.5 cell. 0.125 is exact in binary, so the sum has no
    // rounding: 784 marked triangles give 98.
    if (marked.count(t)) area += 0.125;
  }
  EXPECT_GT(unmarked, 0u);
  EXPECT_DOUBLE_EQ(c->marked_area, area);
  // Darts inside the hole are out, all others in.
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 4.0f, 3.0f), 0);
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 9.0f, 9.0f), 1);
  // This point is off the mesh altogether and still counts as in, because without an inclusion
  // there are no outline bounds to reject it.
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), -5.0f, 40.0f), 1);
}

TEST(PoissonSamplerClip, PointInBothInclusionAndExclusionIsOut) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(10, 10));
  CurveSet outer, hole;
  outer.add(kOuter);
  hole.add(kHole);
  // The exclusion comes first here, the reverse of the brute-force test, so the exclusion has to
  // win whatever the order of the shapes.
  const ClipShape shapes[2] = {{hole.get(), 1}, {outer.get(), 0}};
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.clip_shapes = shapes;
  o.clip_shape_count = 2;
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 4.0f, 3.0f), 0);   // in both
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 2.0f, 2.0f), 1);   // inclusion only
  // Lies within the outline's bounding box but above the notch corner at (5.05, 4.4), so a test on
  // bounds alone would wrongly keep it.
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 5.0f, 6.0f), 0);   // in the notch
  EXPECT_EQ(PoissonSamplerContext_point_inside_clip(c.get(), 9.5f, 9.5f), 0);   // outside the bounds
}

TEST(PoissonSamplerClip, OverlappingInclusionsMarkEachTriangleOnce) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(10, 10));
  CurveSet a, b;
  a.add({{1, 1}, {6, 1}, {6, 6}, {1, 6}});
  b.add({{4, 4}, {9, 4}, {9, 9}, {4, 9}});
  const ClipShape shapes[2] = {{a.get(), 0}, {b.get(), 0}};
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.clip_shapes = shapes;
  o.clip_shape_count = 2;
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  const int32_t* list = c->marked_triangles.data;
  // Strictly rising numbers prove two things at once: the list is sorted, and a triangle in the 4
  // to 6 overlap of both squares appears once.
  for (uint64_t i = 1; i < c->marked_triangles.count; ++i) ASSERT_LT(list[i - 1], list[i]);
  double area = 0.0;
  for (uint64_t i = 0; i < c->marked_triangles.count; ++i) area += c->triangle_areas.data[list[i]];
  EXPECT_DOUBLE_EQ(c->marked_area, area);
  // 25 + 25 = 50, while the union would be 46. The marked area above counts each triangle once, so
  // the two areas treat overlap differently.
  EXPECT_DOUBLE_EQ(c->inclusion_area, 50.0);  // both squares, overlap counted twice
}

TEST(PoissonSamplerClip, CurvesWithoutAPolygonAreIgnored) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  EXPECT_EQ(PoissonSampler_clip(c.get(), &o), 0);  // nothing requested
  EXPECT_EQ(c->clip_active, 0u);

  CurveSet two, repeat;
  two.add({{0, 0}, {3, 3}});
  repeat.add({{0, 0}, {3, 0}, {0, 0}});  // the last point repeats the first
  // Both sets come down to two distinct points, which enclose nothing. The result is 0, the same
  // as with no clip requested, and not the failure code 2; the key stays 0 and the work ends after
  // extraction.
  for (CurveSet* set : {&two, &repeat}) {
    o.clip_curves = set->get();
    PoissonSamplerProfile_reset();
    EXPECT_EQ(PoissonSampler_clip(c.get(), &o), 0);
    EXPECT_EQ(c->clip_active, 0u);
    EXPECT_EQ(c->clip_key, 0u);
    EXPECT_EQ(test::ProfileStages(), std::vector<std::string>{"clip.extract"});
  }
}

TEST(PoissonSamplerClip, OutlineMissingTheMeshFailsAndFailsAgainAtOnce) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  CurveSet away;
  away.add({{50, 50}, {60, 50}, {60, 60}, {50, 60}});
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.clip_curves = away.get();
  // The mesh spans 0 to 4 and the outline starts at 50, so no triangle can be marked. Result 2
  // tells a valid clip that keeps nothing from 0, where there is no clip at all.
  EXPECT_EQ(PoissonSampler_clip(c.get(), &o), 2);
  EXPECT_EQ(c->clip_active, 0u);
  EXPECT_EQ(c->marked_area, 0.0);
  // The key is stored for a failed clip too, unlike for ignored curves, where it stays 0.
  EXPECT_NE(c->clip_key, 0u);
  PoissonSamplerProfile_reset();
  EXPECT_EQ(PoissonSampler_clip(c.get(), &o), 2);
  // The alias stage is absent, since with no marked triangles there is nothing to build a table
  // from.
  EXPECT_EQ(test::ProfileStages(), (std::vector<std::string>{"clip.extract", "clip.bvh", "clip.mark_tris"}));
}

TEST(PoissonSamplerClip, AnUnchangedClipIsReusedAndAChangedOneRecomputed) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(10, 10));
  CurveSet outline;
  outline.add({{2, 2}, {7, 2}, {7, 7}, {2, 7}});
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.clip_curves = outline.get();
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  const uint64_t key = c->clip_key, marked_key = c->marked_key;
  EXPECT_EQ(c->applied_clip_key, key);
  EXPECT_NE(marked_key, 0u);
  // Cleared by hand to show that a repeated call with the same key switches the clip on again
  // instead of relying on the earlier state.
  c->clip_active = 0;
  PoissonSamplerProfile_reset();
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  EXPECT_EQ(test::ProfileStages(),
            (std::vector<std::string>{"clip.extract", "clip.bvh", "clip.mark_tris", "clip.alias"}));
  EXPECT_EQ(c->clip_active, 1u);
  EXPECT_EQ(c->marked_key, marked_key);

  // Moves corner (7, 2) to (9, 2) in place. The options still hold the same pointer, so the key
  // has to follow the coordinates and not the address.
  outline.c.positions.x.data[1] = 9.0f;
  ASSERT_EQ(PoissonSampler_clip(c.get(), &o), 1);
  EXPECT_NE(c->clip_key, key);
  EXPECT_NE(c->marked_key, marked_key);
  // The old square covers 25 unit cells, or 50 triangles. The widened outline has an area of 30,
  // worth 60 triangles, so a stale list of 50 would fail here.
  EXPECT_GT(c->marked_triangles.count, 50u);
}

TEST(PoissonSamplerClip, DartCountScalesByTheMarkedOverhang) {
  Context c;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 100), 100u);  // no areas
  // No mesh is loaded; the two areas are written directly. The count grows by marked over
  // inclusion area: 100 * 30 / 10 = 300.
  c->marked_area = 30.0;
  c->inclusion_area = 10.0;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 100), 300u);
  c->inclusion_area = 0.0;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 100), 100u);  // b is the marked area
  // The ratio 30 / 40 would give 75, but the count is not scaled down.
  c->inclusion_area = 40.0;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 100), 100u);  // marked not above b
  // Unlimited scaling would ask for 100 * 30 / 1e-6 = 3,000,000,000 darts; the result is held at
  // 22,500,000.
  c->inclusion_area = 1e-6;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 100), 22500000u);
  c->inclusion_area = 29.0;
  EXPECT_EQ(PoissonSamplerContext_clip_dart_count(c.get(), 0), 1u);
}

TEST(PolygonContains, EvenOddRuleOnAConcaveShape) {
  std::vector<float> u, v;
  for (const auto& [a, b] : kOuter) {
    u.push_back(a);
    v.push_back(b);
  }
  Rng r(31);
  for (int i = 0; i < 20000; ++i) {
    const float pu = r.uniform(0, 10), pv = r.uniform(0, 10);
    if (test::BoundaryDistance(kOuter, pu, pv) < 1e-4) continue;
    ASSERT_EQ(Polygon_contains(u.data(), v.data(), 0, 5, pu, pv) != 0, test::InsidePolygon(kOuter, pu, pv));
  }
  // Two points enclose nothing, so a range that short contains no point.
  EXPECT_EQ(Polygon_contains(u.data(), v.data(), 0, 2, 2.0f, 2.0f), 0);
  // A sub-range: the last three points form a triangle.
  EXPECT_EQ(Polygon_contains(u.data(), v.data(), 2, 3, 5.0f, 6.5f), 1);
}

TEST(SegmentsCross, ProperCrossingsOnly) {
  struct Case {
    float p1[2], p2[2], q1[2], q2[2];
    int expected;
  };
  // Each segment's ends must lie on opposite sides of the other. The second case meets half of
  // that: q's ends straddle y = 0, but both ends of p are left of x = 2.
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},      // an X
      {{0, 0}, {1, 0}, {2, 1}, {2, -1}, 0},     // would cross beyond p2
      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, 0},      // parallel
      {{0, 0}, {2, 0}, {1, 1}, {1, 3}, 0},      // same side
      {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 1},     // a plus
  };
  for (const Case& k : cases) EXPECT_EQ(Segments_cross(k.p1, k.p2, k.q1, k.q2), k.expected);
}

TEST(BoxIntersect, OverlapOrEmpty) {
  const Bounds a{{0, 0, 0}, {2, 2, 2}}, b{{1, -1, 1}, {3, 1, 5}}, far{{5, 5, 5}, {6, 6, 6}};
  const Bounds ab = Bounds_intersect(a, b);
  // Bounds_get numbers the three minima 0 to 2 and the three maxima 3 to 5. On x the larger
  // minimum is 1 and the smaller maximum 2.
  const float expected[6] = {1, 0, 1, 2, 1, 2};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Bounds_get(ab, k), expected[k]);
  const Bounds none = Bounds_intersect(a, far);
  // Disjoint boxes give the inverted infinite box, not the raw result of min 5 and max 2.
  EXPECT_TRUE(std::isinf(none.min.x) && none.min.x > 0 && std::isinf(none.max.x) && none.max.x < 0);
  // Boxes sharing just a corner still intersect, in a box of zero size, so the comparison must not
  // treat equal limits as empty.
  const Bounds touching = Bounds_intersect(a, Bounds{{2, 2, 2}, {3, 3, 3}});
  EXPECT_EQ(touching.min.x, 2.0f);
  EXPECT_EQ(touching.max.x, 2.0f);
}

TEST(PoissonProjectionAxis, SmallestExtentWithTiesToXThenZ) {
  const float flat_z[6] = {0, 0, 0, 1, 1, 0}, flat_y[6] = {0, 0, 0, 1, 0, 1}, flat_x[6] = {0, 0, 0, 0, 1, 1};
  const float cube[6] = {0, 0, 0, 1, 1, 1}, yz_tie[6] = {0, 0, 0, 2, 1, 1};
  // Every extent is minus infinity here, a three-way tie, which goes to x like the cube's.
  float empty[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  EXPECT_EQ(Poisson_projection_axis(flat_z), 2u);
  EXPECT_EQ(Poisson_projection_axis(flat_y), 1u);
  EXPECT_EQ(Poisson_projection_axis(flat_x), 0u);
  EXPECT_EQ(Poisson_projection_axis(cube), 0u);
  EXPECT_EQ(Poisson_projection_axis(yz_tie), 2u);
  EXPECT_EQ(Poisson_projection_axis(empty), 0u);
}

// Large enough for the parallel per-triangle pass and, with an inclusion
// outline, for the centroid filter above 180,000 candidates.
TEST(PoissonSamplerClip, MarkingDoesNotDependOnWorkerCount) {
  const TriMesh m = test::TriMesh_grid(320, 320, 0.03125f);  // 204,800 triangles over 10 x 10
  CurveSet outer, hole;
  // The outline's bounds leave out a strip of 0.01 on each side, less than one 0.03125 cell, so no
  // cell lies wholly outside them.
  outer.add({{0.01f, 0.02f}, {9.99f, 0.01f}, {9.98f, 9.99f}, {5.0f, 7.0f}, {0.02f, 9.98f}});
  hole.add(kHole);
  for (int with_inclusion : {1, 0}) {
    SCOPED_TRACE(with_inclusion);
    const ClipShape shapes[2] = {{outer.get(), 0}, {hole.get(), 1}};
    PoissonSamplerOptions o;
    PoissonSamplerOptions_init(&o);
    // Skipping the first entry leaves the hole alone, which runs the marking without an inclusion.
    o.clip_shapes = with_inclusion ? shapes : shapes + 1;
    o.clip_shape_count = with_inclusion ? 2 : 1;
    Context a, b;
    test::Load(a.get(), m);
    test::Load(b.get(), m);
    ASSERT_EQ(PoissonSampler_clip(a.get(), &o), 1);
    // A failed ASSERT inside the lambda leaves the lambda and not the test, so the comparisons
    // below still run.
    test::Serially([&] { ASSERT_EQ(PoissonSampler_clip(b.get(), &o), 1); });
    // Compared without tolerance: the sum has to come out bit for bit the same however the work
    // was split.
    EXPECT_EQ(a->marked_area, b->marked_area);
    EXPECT_EQ(a->marked_key, b->marked_key);
    // Must stop the test on a mismatch, because memcmp below reads a's count of elements from both
    // lists.
    ASSERT_EQ(a->marked_triangles.count, b->marked_triangles.count);
    EXPECT_EQ(std::memcmp(a->marked_triangles.data, b->marked_triangles.data, 4 * a->marked_triangles.count), 0);
    if (with_inclusion) {
      // Above 180,000 candidates only triangles whose centroid is kept stay.
      for (uint64_t i = 0; i < a->marked_triangles.count; ++i) {
        const uint32_t t = static_cast<uint32_t>(a->marked_triangles.data[i]);
        float cu = 0, cv = 0;
        for (int k = 0; k < 3; ++k) {
          cu += m.points[m.corners[3 * t + k]].x;
          cv += m.points[m.corners[3 * t + k]].y;
        }
        ASSERT_EQ(PoissonSamplerContext_point_inside_clip(a.get(), cu / 3.0f, cv / 3.0f), 1) << t;
      }
    }
  }
}

}  // namespace
}  // namespace brim
