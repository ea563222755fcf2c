// Resampling at a spacing, adaptively and by count: the numeric cases, the
// guards against spacings too small to number, ids at source points, and
// the by-count positions against Blender's Resample Curve node.
#include "curves/resample/curve_resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "api/shapeforge.h"
#include "curves/handle/curves_handle.h"
#include "blender_resample_count.h"
#include "curves/arc_length/arc_length.h"
#include "curves/attributes/curve_attributes.h"
#include "curves/edit/curve_edit_fixtures.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurveXs;
using test::CurveSpec;
using test::ExpectNear;
using test::ExpectSameShape;
using test::Ints;
using test::Line;
using test::OwnedCurves;
using test::Points;
using test::UnitSquare;


// Builds small curve sets, resamples them and compares the result with hand-worked positions, or
// with a stored table for the Blender cases. The three groups cover a fixed spacing along the
// whole curve, a spacing fitted to each source segment and its bend, and a fixed number of samples
// per curve. The spacing table goes through the public handle API with its last argument 0, while
// the other tests call the internal functions and pass 1 to Curves_resample for the adaptive way.
// Unusable spacings and counts must give back the source unchanged, not an empty set.
TEST(CurveResampleUniform, SpacingTable) {
  struct Case {
    const char* name;
    CurveSpec curve;
    // On a closed curve the spacing only picks a sample count, and the samples are then spread
    // evenly. That count is held at three or more, so spacing 7 on a perimeter of 4 gives the same
    // result as 1.5.
    float spacing;
    // For an open curve, 1 adds the curve's end unless a sample already stands there: length 9 at
    // spacing 3 ends in a single 9, while length 10 gets 10 after 9. It adds nothing to a closed
    // curve.
    int keep_end;
    // Positions for the closed cases come from walking the perimeter: at 8/3 the walk has passed
    // two sides and gone 2/3 along the top, so x = 1 - 2/3 = 1/3.
    std::vector<Vec3> points;
    // The flag expected on the output, not the input: the closed curve without length collapses to
    // one point and comes back open.
    int closed;
  } cases[] = {
      {"length 9, spacing 3", Line(9, 2), 3, 0, {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}}, 0},
      {"length 9, spacing 3, end kept", Line(9, 2), 3, 1, {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {9, 0, 0}}, 0},
      {"length 10, spacing 3, end kept", Line(10, 2), 3, 1,
       {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {9, 0, 0}, {10, 0, 0}}, 0},
      {"closed unit square, spacing 1", UnitSquare(1), 1, 0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1},
      // floor(4 / 1.5) = 2: three samples at thirds of the length, in order.
      {"closed, two spacings only", UnitSquare(1), 1.5f, 0, {{0, 0, 0}, {1, 1.0f / 3, 0}, {1.0f / 3, 1, 0}}, 1},
      {"closed, longer than its length", UnitSquare(1), 7.0f, 1, {{0, 0, 0}, {1, 1.0f / 3, 0}, {1.0f / 3, 1, 0}}, 1},
      {"zero length, several points", {{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, 1}, 1, 1, {{2, 2, 2}}, 0},
      {"one point", {{{4, 0, 0}}}, 1, 1, {{4, 0, 0}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c{k.curve};
    ::Curves* h = Vevuvez_Curves_resample(reinterpret_cast<::Curves*>(c.get()), k.spacing, k.keep_end, 0);
    ASSERT_NE(h, nullptr);
    const Curves* out = reinterpret_cast<const Curves*>(h);
    ASSERT_EQ(Curves_curve_count(out), 1u);
    const auto p = Points(out);
    ASSERT_EQ(p.size(), k.points.size());
    for (size_t i = 0; i < p.size(); ++i) ExpectNear(p[i], k.points[i], 1e-6f);
    EXPECT_EQ(Curves_is_closed(out, 0), k.closed);
    // The resampled set comes back without frame tangents filled in.
    EXPECT_EQ(VectorArray_length(&out->frame_tangents), 0u);
    // The API call returned a separate object that the caller has to release; the source stays
    // with its OwnedCurves wrapper.
    Vevuvez_release_curves(h);
  }
}

TEST(CurveResampleUniform, NoUsableSpacingCopiesTheSource) {
  // One open and one closed curve, so the copy has to keep both the offsets and the closed flags.
  OwnedCurves c{Line(10, 3), UnitSquare(1)};
  // NaN is listed apart from zero and negatives because every ordered comparison with it is false,
  // so a check such as d <= 0 alone would let it through.
  for (float spacing : {0.0f, -2.0f, std::nanf(""),
                        // Far below the lengths: floor(L / d) passes the int32 offsets.
                        1e-6f}) {
    SCOPED_TRACE(spacing);
    // Stretches the open line to x = 4000. At spacing 1e-6 that asks for about 4e9 samples, well
    // above the int32 limit of 2147483647.
    VectorArray_set(&c->positions, 2, Vec3{4e3f, 0, 0});
    OwnedCurves out;
    Curves_resample_uniform(c.get(), spacing, 1, out.get());
    ExpectSameShape(out.get(), c.get());
    // The adaptive way has to apply the same guards, so the same spacings go through it as well.
    Curves_resample(c.get(), spacing, 1, 1, out.get());
    ExpectSameShape(out.get(), c.get());
  }
}

TEST(CurveResampleUniform, ChannelsAreInterpolatedAndAttributesCarried) {
  OwnedCurves c{Line(2, 3)};
  // The per-point arrays have to exist before radius.data is written by index below.
  ASSERT_TRUE(Curves_ensure_point_arrays(c.get()));
  // Radii 1, 3, 5 at x = 0, 1, 2.
  for (int i = 0; i < 3; ++i) c->radius.data[i] = float(1 + 2 * i);
  AttributeEntry* a = Curves_get_or_add_attribute(c.get(), "w", kAttributeFloat, kCurvesDomainPoint);
  for (int i = 0; i < 3; ++i) static_cast<float*>(a->data)[i] = float(10 * i);
  OwnedCurves out;
  Curves_resample_uniform(c.get(), 0.5f, 1, out.get());
  // Length 2 holds four spacings of 0.5, which makes five samples; the kept end is the fifth and
  // is not added twice.
  ASSERT_EQ(Curves_point_count(out.get()), 5u);
  // Sample 1 lies at x = 0.5, halfway between radii 1 and 3.
  EXPECT_FLOAT_EQ(out->radius.data[1], 2.0f);
  const AttributeEntry* w = Curves_find_attribute(out.get(), "w", kCurvesDomainPoint);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->count, 5u);
  // Sample 3 lies at x = 1.5, halfway between the values 10 and 20.
  EXPECT_NEAR(static_cast<const float*>(w->data)[3], 15.0f, 1e-4f);  // from the closest source location
}

TEST(CurveResampleUniform, SamplesOnSourcePointsKeepTheirIds) {
  OwnedCurves c{Line(2, 3), {{{2, 0, 0}, {2, 2, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  // Point 2 ends the first curve and point 3 starts the second at the same place; giving them one
  // id joins the curves there.
  c->point_ids.data[3] = c->point_ids.data[2];  // a junction
  // Five points hold the ids so far, so ids made for new samples start at 5 and cannot clash with
  // one in use.
  c->next_point_id = 5;
  OwnedCurves out;
  Curves_resample_uniform(c.get(), 0.5f, 1, out.get());
  // 0 .5 1 1.5 2 | 2 2.5 3 3.5 4(end)
  ASSERT_EQ(Curves_point_count(out.get()), 10u);
  const std::vector<int32_t> ids = Ints(out->point_ids);
  // Samples 4 and 5 are the last of the first curve and the first of the second.
  EXPECT_EQ(ids[4], ids[5]);  // both samples on the junction share its id
  std::set<int32_t> distinct(ids.begin(), ids.end());
  // Ten samples with one shared pair leave nine ids, so each sample between source points must
  // have received an id of its own.
  EXPECT_EQ(distinct.size(), 9u);
}

TEST(CurveResampleAdaptive, SegmentsGetSamplesByLengthAndBend) {
  OwnedCurves line{Line(10, 2)};
  OwnedCurves out;
  Curves_resample(line.get(), 3, 0, 1, out.get());
  // ceil(10 / 3) = 4 samples for the segment, 2.5 apart: the spacing is an upper limit here, not
  // an exact step.
  EXPECT_EQ(CurveXs(out.get()), (std::vector<float>{0, 2.5f, 5, 7.5f}));
  Curves_resample(line.get(), 3, 1, 1, out.get());
  EXPECT_EQ(CurveXs(out.get()), (std::vector<float>{0, 2.5f, 5, 7.5f, 10}));
  // A right angle bends 0.5, one smoothing pass leaves 0.25 at the corner:
  // each side of 3 gets ceil(1.75 * 3) = 6 samples.
  OwnedCurves bent{{{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}}}};
  Curves_resample(bent.get(), 1, 1, 1, out.get());
  // Two sides of six samples each, plus the kept end.
  EXPECT_EQ(Curves_point_count(out.get()), 13u);
  // Sample 6 is the first of the second side. The zero tolerance demands the source corner itself,
  // which sampling by segment must not cut.
  ExpectNear(VectorArray_get(&out->positions, 6), Vec3{3, 0, 0}, 0.0f);
  ExpectNear(VectorArray_get(&out->positions, 7), Vec3{3, 0.5f, 0}, 1e-6f);
  // A curve of no length but three points: one sample per segment.
  OwnedCurves flat{{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1}};
  Curves_resample(flat.get(), 1, 1, 1, out.get());
  // The closing segment counts too, hence three samples. Uniform resampling collapses such a curve
  // to one point instead.
  EXPECT_EQ(Curves_point_count(out.get()), 3u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  // Open and closed single points.
  OwnedCurves one{{{{5, 0, 0}}}, {{{6, 0, 0}}, 1}};
  Curves_resample(one.get(), 1, 0, 1, out.get());
  // An open point has no segment, so without the kept end its curve stays in the set with no
  // points; the closed one still gives one sample.
  EXPECT_EQ(test::Ints(out->offsets), (std::vector<int32_t>{0, 0, 1}));
  Curves_resample(one.get(), 1, 1, 1, out.get());
  // Keeping the end gives the open point back and must not add a second sample to the closed one.
  EXPECT_EQ(test::Ints(out->offsets), (std::vector<int32_t>{0, 1, 2}));
}

TEST(CurveResampleByCount, CountTable) {
  struct Case {
    const char* name;
    CurveSpec curve;
    // Samples per curve. An open curve of length L steps by L / (count - 1), so 8 / 4 = 2; a
    // closed one steps by L / count, so 4 / 5 = 0.8, and its third sample at 1.6 is (1, 0.6). A
    // curve without length gives one point whatever the count.
    int32_t count;
    std::vector<Vec3> points;
    int closed;
  } cases[] = {
      {"open, 5", Line(8, 3), 5, {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}, {8, 0, 0}}, 0},
      {"closed, 5, no repeat", UnitSquare(1), 5,
       {{0, 0, 0}, {0.8f, 0, 0}, {1, 0.6f, 0}, {0.6f, 1, 0}, {0, 0.8f, 0}}, 1},
      {"open, 1", Line(8, 3), 1, {{0, 0, 0}}, 0},
      {"zero length", {{{3, 3, 3}, {3, 3, 3}}}, 4, {{3, 3, 3}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c{k.curve};
    OwnedCurves out;
    Curves_resample_by_count(c.get(), k.count, 1, out.get());
    const auto p = Points(out.get());
    ASSERT_EQ(p.size(), k.points.size());
    for (size_t i = 0; i < p.size(); ++i) ExpectNear(p[i], k.points[i], 1e-6f);
    EXPECT_EQ(Curves_is_closed(out.get(), 0), k.closed);
  }
  OwnedCurves c{Line(8, 3)};
  // Counts below one cannot be met and leave the curves as they were.
  for (int32_t count : {0, -3}) {
    OwnedCurves out;
    Curves_resample_by_count(c.get(), count, 1, out.get());
    ExpectSameShape(out.get(), c.get());
  }
}

TEST(CurveResampleByCount, SetsWithoutChannelsSampleTheSamePositionsWithDefaults) {
  OwnedCurves full{{{{0, 0, 0}, {1, 2, 0}, {3, 2, 1}}}, UnitSquare(1)};
  OwnedCurves bare;
  ASSERT_TRUE(Curves_copy(full.get(), bare.get()));
  // Empties the optional channels and leaves the positions, so the sampler has to cope with arrays
  // shorter than the point count.
  PodArray_clear(AsPod(&bare->radius));
  PodArray_clear(AsPod(&bare->roll));
  VectorArray_clear(&bare->normals);
  VectorArray_clear(&bare->colors);
  OwnedCurves a, b;
  Curves_resample_by_count(full.get(), 7, 1, a.get());
  Curves_resample_by_count(bare.get(), 7, 1, b.get());
  ExpectSameShape(a.get(), b.get());
  for (uint64_t i = 0; i < Curves_point_count(b.get()); ++i) {
    // The output arrays are filled even though the source had none, here with the default 1.
    EXPECT_EQ(b->radius.data[i], 1.0f);
    EXPECT_EQ(b->colors.y.data[i], 1.0f);
  }
}

TEST(CurveResampleByCount, MatchesBlendersResampleCurveNode) {
  namespace bc = test::blender_count;
  OwnedCurves c;
  VectorArray p;
  VectorArray_init(&p);
  for (const bc::Polyline& l : bc::kLines) {
    // One scratch array serves all lines; it is cleared for each and freed after the loop, so the
    // set cannot depend on its storage.
    VectorArray_clear(&p);
    for (int i = 0; i < l.n; ++i) VectorArray_push(&p, Vec3{l.xyz[3 * i], l.xyz[3 * i + 1], l.xyz[3 * i + 2]});
    Curves_add_curve(c.get(), &p, l.closed);
  }
  VectorArray_free(&p);
  // Used only for the source lengths that scale the tolerance below.
  const ArcLengthCache* cache = Curves_arc_length_cache(c.get());
  ASSERT_NE(cache, nullptr);
  for (size_t k = 0; k < sizeof(bc::kCounts) / sizeof(bc::kCounts[0]); ++k) {
    const int count = bc::kCounts[k];
    SCOPED_TRACE(count);
    OwnedCurves out;
    Curves_resample_by_count(c.get(), count, 1, out.get());
    // Exactly count points per curve is what lets i / count name the source curve in the loop
    // below: with count 5, sample 12 belongs to curve 2.
    ASSERT_EQ(Curves_point_count(out.get()), uint64_t(count) * Curves_curve_count(c.get()));
    for (uint64_t i = 0; i < Curves_point_count(out.get()); ++i) {
      // The tolerance grows with the curve's length, as float error does, but never drops below
      // 1e-5 for short curves.
      const float tol = 1e-5f * std::fmax(cache->curves[i / uint64_t(count)].length, 1.0f);
      // Expected positions lie flat as x, y, z, curve after curve, in the order in which the lines
      // were added.
      const float* e = bc::kExpected[k] + 3 * i;
      ExpectNear(VectorArray_get(&out->positions, i), Vec3{e[0], e[1], e[2]}, tol, "point");
    }
  }
}

}  // namespace
}  // namespace brim
