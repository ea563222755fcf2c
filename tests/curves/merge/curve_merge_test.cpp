// Merge: clusters, crossings and cuts of a curve network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/merge/curve_merge.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// Reads the id array directly, without asking whether the set has one, so callers assert
// Curves_has_point_ids first.
int32_t Id(const Curves* c, uint64_t point) { return c->point_ids.data[point]; }

// Compares each axis on its own with an inclusive bound, so it accepts a box around b rather than
// a sphere. A NaN coordinate makes it false.
bool Near(Vec3 a, Vec3 b, float eps = 1e-6f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

TEST(CurvesMerge, TwoCrossingCurvesGiveFourCurvesSharingTheMidpoint) {
  // The crossing's closest points are (0, 0, 0) on A and (0, 0, 0.0005) on B.
  OwnedCurves c{{{{-1, 0, 0}, {1, 0, 0}}}, {{{0, -1, 0.0005f}, {0, 1, 0.0005f}}}};
  OwnedCurves out;
  Curves_merge(c.get(), 0.01f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 4u);
  ASSERT_EQ(Curves_point_count(out.get()), 8u);
  ASSERT_TRUE(Curves_has_point_ids(out.get()));
  // The weld moves both closest points to their mean, (0 + 0.0005) / 2 = 0.00025 in z. Near's
  // default eps of 1e-6 is far smaller than that shift, so a point left on A or B at its unwelded
  // height would not be counted.
  const Vec3 mid{0, 0, 0.00025f};
  std::vector<uint64_t> inserted;
  for (uint64_t p = 0; p < 8; ++p)
    if (Near(VectorArray_get(&out->positions, p), mid)) inserted.push_back(p);
  ASSERT_EQ(inserted.size(), 4u);  // each of the four pieces ends there
  for (uint64_t p : inserted) EXPECT_EQ(Id(out.get(), p), Id(out.get(), inserted[0]));
  // The four outer ends keep ids of their own.
  std::vector<int32_t> ids(out->point_ids.data, out->point_ids.data + 8);
  // std::unique drops only adjacent repeats, so the ids must be sorted first. Four piece ends
  // share one id and four outer ends have their own, which leaves 5.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), 5);
  // The counter stands at the number of distinct ids, not at the number of points, although the
  // result has eight points.
  EXPECT_EQ(out->next_point_id, 5u);
  // A's pieces come first, in its own order.
  EXPECT_TRUE(Near(CurvePoints(out.get(), 0)[0], Vec3{-1, 0, 0}));
  EXPECT_TRUE(Near(CurvePoints(out.get(), 1)[1], Vec3{1, 0, 0}));
}

// One row of the merge table: source curves and tolerance go in, and geometry, closed flags and id
// groups are checked on the way out.
struct MergeCase {
  const char* name;
  std::vector<CurveSpec> curves;
  float tolerance;
  std::vector<std::vector<Vec3>> expected;  // every result curve's points
  // Runs parallel to expected and is read at the same index without a bounds check, so a row needs
  // one flag for each expected curve.
  std::vector<int> closed;
  // Groups of (curve, point) that share one id; every other point has an
  // id of its own.
  std::vector<std::vector<std::pair<int, int>>> shared;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MergeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

// Checks the geometry first and the ids second, because the id groups are written as (curve,
// point) pairs and make sense only once the curve and point counts are known to match.
TEST_P(MergeTable, CurvesAndIds) {
  const MergeCase& k = GetParam();
  OwnedCurves c;
  for (const CurveSpec& s : k.curves) {
    VectorArray p;
    VectorArray_init(&p);
    for (const Vec3& v : s.points) VectorArray_push(&p, v);
    Curves_add_curve(c.get(), &p, s.closed);
    // The temporary array belongs to this loop, which initialises and frees it once per source
    // curve.
    VectorArray_free(&p);
  }
  OwnedCurves out;
  Curves_merge(c.get(), k.tolerance, out.get());
  // This has to be a fatal check: the loop below indexes the result by the expected curve count.
  ASSERT_EQ(Curves_curve_count(out.get()), k.expected.size());
  std::vector<uint64_t> starts;
  for (uint64_t i = 0; i < k.expected.size(); ++i) {
    const std::vector<Vec3> got = CurvePoints(out.get(), i);
    // Keeps each curve's first flat point index so that a (curve, point) pair can be turned into a
    // point number. For the closed curve that opens at its junction the starts are 0 and 5, so the
    // pairs (0, 0), (0, 4) and (1, 1) mean points 0, 4 and 6.
    starts.push_back(static_cast<uint64_t>(out->offsets.data[i]));
    ASSERT_EQ(got.size(), k.expected[i].size()) << "curve " << i;
    for (size_t j = 0; j < got.size(); ++j)
      EXPECT_TRUE(Near(got[j], k.expected[i][j], 1e-5f)) << "curve " << i << " point " << j;
    EXPECT_EQ(Curves_is_closed(out.get(), i), k.closed[i]) << "curve " << i;
  }
  ASSERT_TRUE(Curves_has_point_ids(out.get()));
  // Counts how many result points carry each id.
  std::map<int32_t, int> seen;
  const uint64_t n = Curves_point_count(out.get());
  for (uint64_t p = 0; p < n; ++p) ++seen[Id(out.get(), p)];
  uint64_t grouped = 0;
  for (const auto& g : k.shared) {
    const int32_t id = Id(out.get(), starts[g[0].first] + g[0].second);
    for (const auto& [ci, pi] : g) EXPECT_EQ(Id(out.get(), starts[ci] + pi), id) << ci << "," << pi;
    // The loop above shows that the group's points agree. This count adds that no point outside
    // the group carries the same id.
    EXPECT_EQ(seen[id], static_cast<int>(g.size()));
    grouped += g.size();
  }
  // Each group adds one id and each ungrouped point adds one of its own. When an end cuts an
  // interior point there are 6 result points, 3 of them in one group, so 6 - 3 + 1 = 4 ids are
  // expected. A stray match between ungrouped points would lower the number.
  EXPECT_EQ(seen.size(), n - grouped + k.shared.size());
}

// Two rows show the limit for interior points. Both have middle points 0.3 apart under a tolerance
// of 0.5. With segments of length 1 the limit is half of that, 0.5, so they merge at y = 0.15;
// with segments of 0.4 it is 0.2, so they stay apart. A closed curve cut once starts and ends at
// the cut: points 0 1 2 3 touched at 2 become 2 3 0 1 2, one point more and no longer closed.
const MergeCase kMergeCases[] = {
    {"SharedEndsStayTwoCurves",
     {{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0.002f}, {2, 0, 0}}}},
     0.01f,
     {{{0, 0, 0}, {1, 0, 0.001f}}, {{1, 0, 0.001f}, {2, 0, 0}}},
     {0, 0},
     {{{0, 1}, {1, 0}}}},
    {"EndsBeyondToleranceStayApart",
     {{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0.02f}, {2, 0, 0}}}},
     0.01f,
     {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0.02f}, {2, 0, 0}}},
     {0, 0},
     {}},
    {"EndOnInteriorPointCutsTheOther",
     {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, {{{1, 0.004f, 0}, {1, 1, 0}}}},
     0.01f,
     // The weld takes the mean of the result's points: A's point twice, B's once.
     {{{0, 0, 0}, {1, 0.004f / 3, 0}}, {{1, 0.004f / 3, 0}, {2, 0, 0}}, {{1, 0.004f / 3, 0}, {1, 1, 0}}},
     {0, 0, 0},
     {{{0, 1}, {1, 0}, {2, 0}}}},
    {"EndBetweenTwoPointsJoinsNothing",
     {{{{0, 0, 0}, {2, 0, 0}}}, {{{1, 0.004f, 0}, {1, 1, 0}}}},
     0.01f,
     {{{0, 0, 0}, {2, 0, 0}}, {{1, 0.004f, 0}, {1, 1, 0}}},
     {0, 0},
     {}},
    {"ClosedCurveTouchedOnceOpensAtTheJunction",
     {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1}, {{{2, 0, 0}, {1, 1, 0.004f}}}},
     0.01f,
     {{{1, 1, 0.004f / 3}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0.004f / 3}}, {{2, 0, 0}, {1, 1, 0.004f / 3}}},
     {0, 0},
     {{{0, 0}, {0, 4}, {1, 1}}}},
    {"ClosedCurveTouchedNowhereStaysClosed",
     {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}, {{{5, 0, 0}, {6, 0, 0}}}},
     0.01f,
     {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{5, 0, 0}, {6, 0, 0}}},
     {1, 0},
     {}},
    {"OnePointCurveDroppedClosedPairOpens",
     {{{{3, 3, 3}}}, {{{0, 0, 0}, {1, 0, 0}}, 1}},
     0.01f,
     {{{0, 0, 0}, {1, 0, 0}}},
     {0},
     {}},
    {"ConsecutivePointsNeverMerge",
     {{{{0, 0, 0}, {0.001f, 0, 0}, {1, 0, 0}}}},
     0.01f,
     {{{0, 0, 0}, {0.001f, 0, 0}, {1, 0, 0}}},
     {0},
     {}},
    {"InteriorPointsMergeWithinHalfASegment",
     {{{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, {{{-1, 0.3f, 1}, {0, 0.3f, 0}, {1, 0.3f, 1}}}},
     0.5f,
     {{{-1, 0, 0}, {0, 0.15f, 0}}, {{0, 0.15f, 0}, {1, 0, 0}}, {{-1, 0.3f, 1}, {0, 0.15f, 0}}, {{0, 0.15f, 0}, {1, 0.3f, 1}}},
     {0, 0, 0, 0},
     {{{0, 1}, {1, 0}, {2, 1}, {3, 0}}}},
    {"InteriorPointsApartBeyondHalfASegment",
     {{{{-0.4f, 0, 0}, {0, 0, 0}, {0.4f, 0, 0}}}, {{{-0.4f, 0.3f, 1}, {0, 0.3f, 0}, {0.4f, 0.3f, 1}}}},
     0.5f,
     {{{-0.4f, 0, 0}, {0, 0, 0}, {0.4f, 0, 0}}, {{-0.4f, 0.3f, 1}, {0, 0.3f, 0}, {0.4f, 0.3f, 1}}},
     {0, 0},
     {}},
    {"SelfCrossingGetsNoPoint",
     {{{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, -1, 0}}}},
     0.01f,
     {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, -1, 0}}},
     {0},
     {}},
    // Tolerance 0: only the absolute floors count.
    {"ZeroToleranceMergesOnlyCoincidentPoints",
     {{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {2, 0, 0}}}, {{{2, 0, 1e-6f}, {3, 0, 1}}}},
     0.0f,
     {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}, {{2, 0, 1e-6f}, {3, 0, 1}}},
     {0, 0, 0},
     {{{0, 1}, {1, 0}}}},
    // One float step above z = 1: a squared gap of about 1.4e-14.
    {"ZeroToleranceTakesACrossingAtUnitScale",
     {{{{0, -1, 1}, {0, 1, 1}}}, {{{-1, 0, 1.00000012f}, {1, 0, 1.00000012f}}}},
     0.0f,
     {{{0, -1, 1}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}, {{-1, 0, 1}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 1}}},
     {0, 0, 0, 0},
     {{{0, 1}, {1, 0}, {2, 1}, {3, 0}}}},
    // The same step near 10^4 is about 1e-3: the floor no longer reaches.
    {"ZeroToleranceMissesTheSameCrossingNearTenThousand",
     {{{{10000, 9999, 10000}, {10000, 10001, 10000}}},
      {{{9999, 10000, 10000.0009765625f}, {10001, 10000, 10000.0009765625f}}}},
     0.0f,
     {{{10000, 9999, 10000}, {10000, 10001, 10000}}, {{9999, 10000, 10000.0009765625f}, {10001, 10000, 10000.0009765625f}}},
     {0, 0},
     {}},
    {"AToleranceTakesItNearTenThousand",
     {{{{10000, 9999, 10000}, {10000, 10001, 10000}}},
      {{{9999, 10000, 10000.0009765625f}, {10001, 10000, 10000.0009765625f}}}},
     0.01f,
     {{{10000, 9999, 10000}, {10000, 10000, 10000.00048828125f}},
      {{10000, 10000, 10000.00048828125f}, {10000, 10001, 10000}},
      {{9999, 10000, 10000.0009765625f}, {10000, 10000, 10000.00048828125f}},
      {{10000, 10000, 10000.00048828125f}, {10001, 10000, 10000.0009765625f}}},
     {0, 0, 0, 0},
     {{{0, 1}, {1, 0}, {2, 1}, {3, 0}}}},
    // Crossing at a fifth of a unit from both starts of two segments of
    // length 10: their midpoints lie 6.4 apart, beyond half of either.
    {"CrossingNearTheEndsOfTwoLongSegments",
     {{{{0, 0, 0}, {10, 0, 0}}}, {{{0.5f, -0.5f, 0}, {0.5f, 9.5f, 0}}}},
     0.0f,
     {{{0, 0, 0}, {0.5f, 0, 0}}, {{0.5f, 0, 0}, {10, 0, 0}}, {{0.5f, -0.5f, 0}, {0.5f, 0, 0}}, {{0.5f, 0, 0}, {0.5f, 9.5f, 0}}},
     {0, 0, 0, 0},
     {{{0, 1}, {1, 0}, {2, 1}, {3, 0}}}},
};

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MergeTable, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& i) { return std::string(i.param.name); });

TEST(CurvesMerge, EmptySourcesGiveEmptySets) {
  OwnedCurves none;
  OwnedCurves out;
  Curves_merge(none.get(), 0.1f, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  // A null source is accepted and gives the same result as a source without curves.
  Curves_merge(nullptr, 0.1f, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  Curves_merge(none.get(), 0.1f, nullptr);  // nothing to write: no crash
}

TEST(CurvesMerge, PointAndCurveAttributesFollowTheirSources) {
  OwnedCurves c{{{{-1, 0, 0}, {1, 0, 0}}}, {{{0, -1, 0}, {0, 1, 0}}}};
  AttributeEntry* pa = AttributeTable_add(&c->attributes, "w", kAttributeFloat, kCurvesDomainPoint, 4, 1);
  AttributeEntry* ca = AttributeTable_add(&c->attributes, "k", kAttributeFloat, kCurvesDomainCurve, 2, 1);
  ASSERT_TRUE(pa && ca);
  // The point values follow the flat point order, A's two points and then B's; kk holds one value
  // for each curve.
  const float w[4] = {10, 11, 20, 21}, kk[2] = {7, 8};
  std::copy(w, w + 4, static_cast<float*>(pa->data));
  std::copy(kk, kk + 2, static_cast<float*>(ca->data));
  OwnedCurves out;
  Curves_merge(c.get(), 0.01f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 4u);
  const AttributeEntry* op = AttributeTable_find(&out->attributes, "w", kCurvesDomainPoint);
  const AttributeEntry* oc = AttributeTable_find(&out->attributes, "k", kCurvesDomainCurve);
  ASSERT_TRUE(op && oc);
  // Guards the read of eight floats through v below.
  ASSERT_EQ(op->count, 8u);
  const float* v = static_cast<const float*>(op->data);
  // A crossing point takes the value of its segment's start point.
  EXPECT_EQ(std::vector<float>(v, v + 8), (std::vector<float>{10, 10, 10, 11, 20, 20, 20, 21}));
  // Each source curve is cut into two pieces, and both pieces repeat the value of the curve they
  // came from.
  const float* cv = static_cast<const float*>(oc->data);
  EXPECT_EQ(std::vector<float>(cv, cv + 4), (std::vector<float>{7, 7, 8, 8}));
}

// A union-find of the test's own for the brute-force clusters.
struct Clusters {
  std::vector<int> p;
  // Every element starts as its own root.
  explicit Clusters(int n) : p(n) { std::iota(p.begin(), p.end(), 0); }
  // Follows the parents to the root and stores it on the way back, so a lookup also shortens the
  // path and writes to p.
  int find(int x) { return p[x] == x ? x : p[x] = find(p[x]); }
  // Links root to root, so clusters grow through chains: joining 1 with 2 and 2 with 3 puts 1 and
  // 3 together. Joining two members of one cluster changes nothing.
  void join(int a, int b) { p[find(a)] = find(b); }
};

// Applies the joining rule to every pair of source points and requires the merge to group them in
// the same way. Only equality of ids is compared, so the numbering itself is free to differ.
TEST(CurvesMerge, PointPassEqualsAllPairsSearchOnRandomSets) {
  // Collinear runs along x: parallel segments never cross, so every shared
  // id comes from the point pass.
  std::mt19937 rng(61);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // The generator lives outside the loop, so the rounds continue one random sequence and work on
  // different sets.
  for (int round = 0; round < 8; ++round) {
    OwnedCurves c;
    std::vector<int> curve_of, first_of, last_of;
    std::vector<uint8_t> closed_of;
    const int curves = 120;
    for (int k = 0; k < curves; ++k) {
      VectorArray p;
      VectorArray_init(&p);
      // For u below 1 the cast yields 0 to 3, so a run has 2 to 5 points. Runs of two have ends
      // only; longer ones bring in the rule for interior points.
      const int count = 2 + static_cast<int>(u(rng) * 4);
      Vec3 at{u(rng), u(rng), u(rng)};
      const int first = static_cast<int>(Curves_point_count(c.get()));
      for (int j = 0; j < count; ++j) {
        VectorArray_push(&p, at);
        curve_of.push_back(k);
        // Steps lie between 0.005 and 0.055, on both sides of the 0.03 tolerance, so in some runs
        // half a segment is the tighter limit and in others the tolerance is.
        at.x += 0.005f + 0.05f * u(rng);
      }
      Curves_add_curve(c.get(), &p, 0);
      VectorArray_free(&p);
      for (int j = 0; j < count; ++j) first_of.push_back(first), last_of.push_back(first + count - 1);
    }
    const int n = static_cast<int>(Curves_point_count(c.get()));
    AttributeEntry* src = AttributeTable_add(&c->attributes, "src", kAttributeFloat, kCurvesDomainPoint, n, 1);
    ASSERT_TRUE(src);
    // Tags each point with its own index, which the merge carries into the result as an attribute.
    // A float holds these small integers exactly, so the cast back to int below recovers the
    // source point.
    for (int i = 0; i < n; ++i) static_cast<float*>(src->data)[i] = static_cast<float>(i);
    const float tol = 0.03f;
    std::vector<float> shortest(n, INFINITY);
    for (int i = 0; i + 1 < n; ++i)
      if (curve_of[i] == curve_of[i + 1]) {
        const Vec3 a = VectorArray_get(&c->positions, i), b = VectorArray_get(&c->positions, i + 1);
        const float len = Vec3_length(Vec3_sub(b, a));
        // A segment counts for both of its points, so an interior point ends up with the shorter
        // of its two neighbours. Infinity is only the starting value, since every run has at least
        // one segment.
        shortest[i] = std::min(shortest[i], len);
        shortest[i + 1] = std::min(shortest[i + 1], len);
      }
    Clusters brute(n);
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        // Neighbours on one curve are not joined directly, however close they are. They can still
        // share a cluster through a third point.
        if (curve_of[i] == curve_of[j] && j == i + 1) continue;
        const Vec3 a = VectorArray_get(&c->positions, i), b = VectorArray_get(&c->positions, j);
        const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        // A pair is skipped only when it lies beyond both limits. Here the squared tolerance is
        // about 0.0009, so the tiny absolute floor does not decide; it matters when the tolerance
        // is zero.
        if (d2 > double(tol) * tol && d2 > 1e-24) continue;
        const bool end = i == first_of[i] || i == last_of[i] || j == first_of[j] || j == last_of[j];
        const double m = std::min(shortest[i], shortest[j]);
        // A pair with a curve end in it joins anywhere within tolerance. Two interior points must
        // also be no further apart than half the shortest segment at either; the test is squared
        // to avoid a root. With a shortest segment of 0.02 the limit is 0.01, although the
        // tolerance allows 0.03.
        if (end || d2 <= 0.25 * m * m) brute.join(i, j);
      }
    OwnedCurves out;
    Curves_merge(c.get(), tol, out.get());
    const AttributeEntry* os = AttributeTable_find(&out->attributes, "src", kCurvesDomainPoint);
    ASSERT_TRUE(os && Curves_has_point_ids(out.get()));
    const uint64_t m = Curves_point_count(out.get());
    const float* sv = static_cast<const float*>(os->data);
    for (uint64_t a = 0; a < m; ++a)
      for (uint64_t b = a + 1; b < m; ++b) {
        const int sa = static_cast<int>(sv[a]), sb = static_cast<int>(sv[b]);
        if (sa == sb) continue;  // one source point at both ends of a cut
        EXPECT_EQ(Id(out.get(), a) == Id(out.get(), b), brute.find(sa) == brute.find(sb))
            << "round " << round << " points " << sa << ", " << sb;
      }
  }
}

TEST(CurvesMerge, SegmentClosestParams) {
  // The second segment crosses above x = 0.5, which is 1.5 / 2 = 0.75 along the first, and reaches
  // y = 0 after 1 of its 4 units, so t = 0.25. The gap is 2 in z, and gap2 is its square, 4.
  const SegmentClosest x = Segment_closest_params({-1, 0, 0}, {1, 0, 0}, {0.5f, -1, 2}, {0.5f, 3, 2});
  ASSERT_TRUE(x.found);
  EXPECT_NEAR(x.s, 0.75f, 1e-6f);
  EXPECT_NEAR(x.t, 0.25f, 1e-6f);
  EXPECT_NEAR(x.gap2, 4.0, 1e-9);
  // Parallel, degenerate and end-window cases find nothing.
  EXPECT_FALSE(Segment_closest_params({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}).found);
  // The first segment has zero length and so no direction.
  EXPECT_FALSE(Segment_closest_params({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}).found);
  // The crossing lies at s = 0.0005, close enough to the start to count as the end and not as a
  // crossing.
  EXPECT_FALSE(Segment_closest_params({0, 0, 0}, {1, 0, 0}, {0.0005f, -1, 0}, {0.0005f, 1, 0}).found);
  // The second segment starts exactly on the first, so t = 0 is refused even though s = 0.5 is
  // well inside. This agrees with the table case where an end between two points joins nothing.
  EXPECT_FALSE(Segment_closest_params({0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}).found);
}

}  // namespace
}  // namespace brim
