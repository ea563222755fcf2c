// The detangle contact stage: the eight-lane narrow phase against a double
// precision reference, the neighbour rules, degenerate pairs, pinned
// candidates, summed pushes, bias and reference directions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle_fixtures.h"
#include "curves/detangle/detangle_internal.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;

// One full contact pass over a curve set, every segment queried once.
struct ContactRun {
  OwnedCurves curves;
  DetangleSegments segs{};
  DetangleGrid grid{};
  // Holds one weight per curve point, not per segment; 0 pins a point. A test may fill it before
  // Run.
  std::vector<float> mobility;
  // Entries 0 to 2 hold x, y and z for the first end of each segment, entries 3 to 5 those for the
  // second end.
  std::vector<float> delta[6];
  std::vector<uint8_t> touched;
  std::vector<float> sums;
  ParallelSlots<DetangleBoundsRecord> records;
  ParallelSlots<DetangleWorkerSlot> worker;
  VectorArray reference;

  explicit ContactRun(std::initializer_list<CurveSpec> shapes) : curves(shapes) {
    VectorArray_init(&reference);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and so
    // can't be used in a constructor.
    EXPECT_EQ(records.init(1), 1);
    EXPECT_EQ(worker.init(1), 1);
    worker.at(0) = {};
  }
  ~ContactRun() {
    DetangleGrid_free(&grid);
    DetangleSegments_free(&segs);
    VectorArray_free(&reference);
  }
  // Builds the segments, then the grid over them, then runs the contact pass on the whole segment
  // range. A failed ASSERT in here leaves only Run, so the calling test goes on to its own checks.
  void Run(float separation, float stiffness, float bias = 0.0f, Vec3 direction = {0, 1, 0},
           bool use_reference = false) {
    ASSERT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
    // A preset survives only if it has exactly one entry per point. Two curves of two points need
    // four values; with any other size all points become fully mobile.
    if (mobility.size() != curves->positions.count) mobility.assign(curves->positions.count, 1.0f);
    ASSERT_EQ(DetangleGrid_reserve(&grid, segs.segment_count), 1);
    ASSERT_EQ(DetangleGrid_build(curves.get(), &segs, &grid, mobility.data(), separation, &records, 0), 1);
    const uint64_t n = segs.segment_count;
    // The arrays get their final size before the job takes their data pointers; a later resize
    // could leave the job with dangling pointers.
    for (auto& d : delta) d.assign(n, 0.0f);
    touched.assign(n, 0);
    sums.assign(n, 0.0f);
    DetangleContactJob job{};
    job.grid = &grid;
    job.segments = &segs;
    job.separation = separation;
    job.stiffness = stiffness;
    job.relaxation = 3.0f;
    for (int c = 0; c < 3; ++c) {
      job.delta0[c] = delta[c].data();
      job.delta1[c] = delta[3 + c].data();
    }
    job.workers = &worker;
    job.statistics = 1;
    job.touched = touched.data();
    job.penetration_sum = sums.data();
    job.mode = 1;
    job.bias = bias;
    job.direction[0] = direction.x;
    job.direction[1] = direction.y;
    job.direction[2] = direction.z;
    // Null selects the plain contact normals, so the member array matters only to a test that
    // fills it and passes use_reference.
    job.reference_directions = use_reference ? &reference : nullptr;
    Detangle_contact_pass(&job, 0, 0, n);
  }
  // What segment s received as the query, at its first end. A pair is seen once from each side, so
  // the other segment's share is found under its own index.
  Vec3 D0(uint32_t s) const { return Vec3{delta[0][s], delta[1][s], delta[2][s]}; }
  Vec3 D1(uint32_t s) const { return Vec3{delta[3][s], delta[4][s], delta[5][s]}; }
};

// ------------------------------------------------------------ narrow phase

struct RefLane {
  // When false, p and the pushes stay zero and the lane adds nothing to the expected sums.
  bool valid;
  double p;
  // Pushes on the two ends of the query only; the candidate's reaction isn't part of the result.
  double push0[3], push1[3];
};

// The narrow phase of one pair in double precision, from its definition.
RefLane ReferencePair(const DetangleSlot& q, const float k[10], double separation, double stiffness, double bias,
                      const double dir[3]) {
  double qp0[3], qp1[3], kp0[3], kp1[3], d1[3], d2[3], r[3];
  for (int c = 0; c < 3; ++c) {
    qp0[c] = q.p0[c];
    qp1[c] = q.p1[c];
    kp0[c] = k[c];
    kp1[c] = k[3 + c];
    d1[c] = qp1[c] - qp0[c];
    d2[c] = kp1[c] - kp0[c];
    r[c] = qp0[c] - kp0[c];
  }
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto clamp = [](double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
  const double a = dot(d1, d1), b = dot(d1, d2), g = dot(d1, r), e = dot(d2, d2), f = dot(d2, r);
  const double den = a * e - b * b;
  // Finds the closest points in three steps: s on the infinite lines, t for that s, then s again
  // for the clamped t. Parallel segments have den = 0 and start from s = 0. For x ranges 0..1 and
  // 0.5..1.5 on one line, t becomes 0 and the last step moves s to 0.5. The 1e-12 guards keep
  // zero-length segments from dividing by zero.
  double s = std::fabs(den) > 1e-12 ? clamp((b * f - g * e) / den) : 0;
  const double t = e > 1e-12 ? clamp((b * s + f) / e) : 0;
  s = a > 1e-12 ? clamp((t * b - g) / a) : 0;
  double D[3];
  for (int c = 0; c < 3; ++c) D[c] = (qp0[c] + s * d1[c]) - (kp0[c] + t * d2[c]);
  const double dist2 = dot(D, D);
  // A positive separation replaces the radii altogether; otherwise the contact distance is the sum
  // of both radii, interpolated at s and t.
  const double rho =
      separation > 0 ? separation : std::max(q.r0 + (q.r1 - q.r0) * s, 0.0) + std::max(k[6] + (k[7] - k[6]) * t, 0.0);
  RefLane out{};
  if (!(rho > 1e-7 && dist2 < rho * rho)) return out;
  // Contact is detected at rho, but the push aims 2 % beyond it. With rho 0.2 and distance 0.05, p
  // is 0.204 - 0.05 = 0.154. The floor under the root keeps the division by dist finite when the
  // segments meet.
  const double tau = 1.02 * rho, dist = std::sqrt(std::max(dist2, 1e-20));
  const double p = tau - dist;
  double n[3] = {D[0] / dist, D[1] / dist, D[2] / dist};
  // Below 5 % of rho the difference vector is too short to give a dependable direction, so the
  // normal comes from the segments themselves.
  if (dist2 <= std::max(1e-12, 0.0025 * rho * rho)) {
    // Nearly touching: the normal of both directions, or the midpoints'
    // difference when they are parallel.
    double v[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
    if (dot(v, v) <= 1e-12)
      for (int c = 0; c < 3; ++c) v[c] = (qp0[c] + d1[c] / 2) - (kp0[c] + d2[c] / 2);
    const double l = std::sqrt(dot(v, v));
    // If the midpoints coincide as well, n keeps its earlier value, which is practically zero;
    // this reference therefore gives no direction for identical segments.
    if (l * l > 1e-12)
      for (int c = 0; c < 3; ++c) n[c] = v[c] / l;
  }
  // Each end's mobility counts with the square of its share in the contact point: two free ends
  // met at s = 0.5 give 0.25 + 0.25 = 0.5.
  const double wq = (1 - s) * (1 - s) * q.w0 + s * s * q.w1;
  const double wc = (1 - t) * (1 - t) * k[8] + t * t * k[9];
  const double w = wq + wc;
  if (!(w > 1e-8 && p > 0)) return out;
  // The small extra term in the divisor softens the push and vanishes at stiffness 1.
  double lambda = stiffness * p / (w + 0.001 * (1 - stiffness));
  // An end moves by lambda times its mobility times its share, so this cap keeps either end from
  // moving farther than p before the bias is applied.
  lambda = std::min(lambda, p / std::max({q.w0 * (1 - s), q.w1 * s, 1e-6}));
  // The factor runs from 1 - bias for a push against dir to 1 + bias for one along it, given a
  // unit dir, and never drops below 0, so a bias can't reverse a push.
  const double beta = bias == 0 ? 1.0 : std::max(0.0, 1 + bias * dot(n, dir));
  out.valid = true;
  out.p = p;
  for (int c = 0; c < 3; ++c) {
    out.push0[c] = lambda * beta * q.w0 * (1 - s) * n[c];
    out.push1[c] = lambda * beta * q.w1 * s * n[c];
  }
  return out;
}

float Uniform(uint64_t* s, float lo, float hi) { return test::TangleUniform(s, lo, hi); }

struct NarrowCase {
  const char* name;
  // Zero switches the case to the radii of the segment ends.
  float separation;
  float bias;
};

class DetangleNarrowPhase : public ::testing::TestWithParam<NarrowCase> {};

// Random batches of eight: the pushes summed over the valid lanes agree with
// the double-precision reference to a few parts in a million.
TEST_P(DetangleNarrowPhase, AgreesWithADoublePrecisionReference) {
  const NarrowCase& nc = GetParam();
  uint64_t seed = 1234;
  // Indices 0 to 7 serve the candidates and 8 is the query's segment number, so no candidate
  // shares an index with the query.
  std::vector<DetangleSlot> slots(9);
  DetangleGrid grid{};
  grid.slots = slots.data();
  DetangleContactJob job{};
  job.grid = &grid;
  job.separation = nc.separation;
  job.stiffness = 0.7f;
  job.bias = nc.bias;
  const float dir[3] = {0.6f, 0.8f, 0.0f};
  std::memcpy(job.direction, dir, sizeof dir);
  const double ddir[3] = {dir[0], dir[1], dir[2]};
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    DetangleSlot q{};
    for (int c = 0; c < 3; ++c) {
      q.p0[c] = Uniform(&seed, -0.5f, 0.5f);
      q.p1[c] = Uniform(&seed, -0.5f, 0.5f);
    }
    q.r0 = Uniform(&seed, 0.1f, 0.4f);
    q.r1 = Uniform(&seed, 0.1f, 0.4f);
    q.w0 = Uniform(&seed, 0.1f, 1.0f);
    q.w1 = Uniform(&seed, 0.1f, 1.0f);
    q.segment = 8;
    DetangleCandidateBatch batch{};
    // Cycles through 1 to 8 lanes, 50 rounds each. Unused lanes stay zero, which describes a point
    // at the origin within reach of many queries, so a lane counted past the end would show up in
    // the contact count.
    batch.count = 1 + static_cast<uint32_t>(round % 8);
    for (uint32_t l = 0; l < batch.count; ++l) {
      // Row order matches the k argument of ReferencePair: 0 to 5 the end points, 6 and 7 the
      // radii, 8 and 9 the mobilities.
      for (int c = 0; c < 6; ++c) batch.row[c][l] = Uniform(&seed, -0.6f, 0.6f);
      batch.row[6][l] = Uniform(&seed, 0.1f, 0.4f);
      batch.row[7][l] = Uniform(&seed, 0.1f, 0.4f);
      batch.row[8][l] = Uniform(&seed, 0.0f, 1.0f);
      batch.row[9][l] = Uniform(&seed, 0.0f, 1.0f);
      batch.slot[l] = l;
      slots[l].segment = l;
    }
    double want0[3] = {0, 0, 0}, want1[3] = {0, 0, 0}, want_sum = 0;
    uint32_t want_count = 0;
    bool borderline = false;
    for (uint32_t l = 0; l < batch.count; ++l) {
      float lane[10];
      for (int c = 0; c < 10; ++c) lane[c] = batch.row[c][l];
      const RefLane ref = ReferencePair(q, lane, nc.separation, job.stiffness, nc.bias, ddir);
      // A pair within a hair of the contact distance may go either way in
      // single precision; such rounds are not compared.
      const RefLane nudged = ReferencePair(q, lane, nc.separation * 1.001, job.stiffness, nc.bias, ddir);
      borderline = borderline || ref.valid != nudged.valid;
      if (!ref.valid) continue;
      ++want_count;
      want_sum += ref.p;
      for (int c = 0; c < 3; ++c) {
        want0[c] += ref.push0[c];
        want1[c] += ref.push1[c];
      }
    }
    if (borderline) continue;
    DetangleContactAccumulator acc{};
    Detangle_narrow_phase(&job, &q, &batch, &acc);
    ASSERT_EQ(acc.count, want_count) << round;
    EXPECT_NEAR(acc.penetration_sum, want_sum, 1e-5 * (1 + want_sum)) << round;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(acc.delta0[c], want0[c], 2e-5) << round;
      EXPECT_NEAR(acc.delta1[c], want1[c], 2e-5) << round;
    }
    // Counts only rounds with at least one contact, so the final check fails if the test passes
    // merely by comparing empty results.
    compared += want_count > 0;
  }
  EXPECT_GT(compared, 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, DetangleNarrowPhase,
                         ::testing::Values(NarrowCase{"separation", 0.5f, 0.0f}, NarrowCase{"radii", 0.0f, 0.0f},
                                           NarrowCase{"separation_bias", 0.5f, 0.8f}),
                         [](const ::testing::TestParamInfo<NarrowCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ neighbour rules

struct NeighbourCase {
  const char* name;
  CurveSpec curve;
  // Expected flag per segment; its length must equal the segment count, which for a closed curve
  // is its number of points.
  std::vector<uint8_t> touched;
};

class DetangleNeighbours : public ::testing::TestWithParam<NeighbourCase> {};

// Every pair of these tiny curves lies within the separation; only pairs more
// than two segments apart along the curve (around the closing segment too)
// may touch.
TEST_P(DetangleNeighbours, SegmentsTwoOrFewerApartNeverCollide) {
  const NeighbourCase& c = GetParam();
  ContactRun run({c.curve});
  run.Run(1.0f, 1.0f);
  EXPECT_EQ(run.touched, c.touched);
}

// The points lie within about 0.23 of each other, far below the separation of 1 used in the test,
// so distance never decides the outcome.
const Vec3 kZig[] = {{0, 0, 0}, {0.1f, 0.05f, 0}, {0, 0.1f, 0}, {0.1f, 0.15f, 0}, {0, 0.2f, 0}};

// In the open curve only segments 0 and 3 are three apart. Closing the curve makes them adjacent,
// and with five segments the largest distance around the loop is still 2. Six segments give the
// pairs 0-3, 1-4 and 2-5, so all are touched.
INSTANTIATE_TEST_SUITE_P(
    Curves, DetangleNeighbours,
    ::testing::Values(
        NeighbourCase{"one_segment", {{kZig[0], kZig[1]}, 0}, {0}},
        NeighbourCase{"open_four_segments", {{kZig[0], kZig[1], kZig[2], kZig[3], kZig[4]}, 0}, {1, 0, 0, 1}},
        NeighbourCase{"closed_four_segments", {{kZig[0], kZig[1], kZig[2], kZig[3]}, 1}, {0, 0, 0, 0}},
        NeighbourCase{"closed_five_segments", {{kZig[0], kZig[1], kZig[2], kZig[3], kZig[4]}, 1}, {0, 0, 0, 0, 0}},
        NeighbourCase{"closed_six_segments",
                      {{kZig[0], kZig[1], kZig[2], kZig[3], kZig[4], Vec3{0.1f, 0.25f, 0}}, 1},
                      {1, 1, 1, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<NeighbourCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ degenerate pairs

TEST(DetangleContacts, CollinearSegmentsArePushedApartAlongTheirMidpoints) {
  // The closest points coincide and the cross product is zero, so the midpoints 0.5 and 1 decide:
  // segment 0 goes towards -x and segment 1 towards +x.
  ContactRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0.5f, 0, 0}, Vec3{1.5f, 0, 0}}, 0}});
  run.Run(0.2f, 1.0f);
  ASSERT_TRUE(run.touched[0] && run.touched[1]);
  EXPECT_LT(run.D0(0).x + run.D1(0).x, 0.0f);
  EXPECT_GT(run.D0(1).x + run.D1(1).x, 0.0f);
  EXPECT_EQ(run.D0(0).y, 0.0f);
  EXPECT_EQ(run.D0(0).z, 0.0f);
}

// Neither the cross product nor the midpoints give a direction here, so the pass needs a fallback.
// It must have opposite signs for the two queries, or both segments would move together and stay
// in contact.
TEST(DetangleContacts, IdenticalSegmentsTakeOppositePerpendicularPushes) {
  ContactRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}});
  run.Run(0.2f, 1.0f);
  ASSERT_TRUE(run.touched[0] && run.touched[1]);
  const Vec3 a = Vec3_add(run.D0(0), run.D1(0)), b = Vec3_add(run.D0(1), run.D1(1));
  EXPECT_GT(std::fabs(a.z), 0.0f);
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_FLOAT_EQ(a.z, -b.z);
}

// Crossing at both midpoints (s = t = 1/2) with the candidate pinned: the
// query takes the whole push, lambda = stiffness p / (W_q + 0.001 (1 - stiffness)).
TEST(DetangleContacts, PinnedCandidateLeavesTheWholePushToTheQuery) {
  const float d = 0.05f, sep = 0.2f, stiffness = 0.5f;
  ContactRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0.5f, d, -0.5f}, Vec3{0.5f, d, 0.5f}}, 0}});
  // Points are numbered across the curves in order, so entries 2 and 3 pin the crossing segment.
  run.mobility = {1, 1, 0, 0};
  run.Run(sep, stiffness);
  const double p = 1.02 * sep - d;
  const double lambda = stiffness * p / (0.5 + 0.001 * (1 - stiffness));
  EXPECT_NEAR(run.D0(0).y, -lambda * 0.5, 1e-5);
  EXPECT_NEAR(run.D1(0).y, -lambda * 0.5, 1e-5);
  EXPECT_EQ(run.D0(1).y, 0.0f);  // a pinned query moves nothing
  EXPECT_NEAR(run.worker[0].max_penetration, p, 1e-5);
}

// Four contacts with factor 3 scale the summed push by 10/16; no end moves
// farther than the deepest penetration.
TEST(DetangleContacts, FourContactsAreScaledByTenSixteenths) {
  std::vector<CurveSpec> shapes;
  const float xs[4] = {0.2f, 0.4f, 0.6f, 0.8f}, ds[4] = {0.05f, 0.07f, 0.09f, 0.11f};
  ContactRun four({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0},
                   {{Vec3{xs[0], ds[0], -1}, Vec3{xs[0], ds[0], 1}}, 0},
                   {{Vec3{xs[1], ds[1], -1}, Vec3{xs[1], ds[1], 1}}, 0},
                   {{Vec3{xs[2], ds[2], -1}, Vec3{xs[2], ds[2], 1}}, 0},
                   {{Vec3{xs[3], ds[3], -1}, Vec3{xs[3], ds[3], 1}}, 0}});
  four.mobility.assign(10, 1.0f);
  // Points 0 and 1 belong to the query; the other eight are the ends of the crossing segments.
  for (int k = 2; k < 10; ++k) four.mobility[k] = 0.0f;
  four.Run(0.2f, 1.0f);
  double want0 = 0, want1 = 0, pmax = 0;
  for (int k = 0; k < 4; ++k) {
    // A run with a single contact supplies the unscaled push of that crossing, and the four
    // results are added up.
    ContactRun one({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{xs[k], ds[k], -1}, Vec3{xs[k], ds[k], 1}}, 0}});
    one.mobility = {1, 1, 0, 0};
    one.Run(0.2f, 1.0f);
    want0 += one.D0(0).y;
    want1 += one.D1(0).y;
    pmax = std::max(pmax, 1.02 * 0.2 - ds[k]);
  }
  want0 *= 10.0 / 16.0;
  want1 *= 10.0 / 16.0;
  // The pushes point down, so std::max against -pmax limits their size. pmax comes from the
  // closest crossing: 0.204 - 0.05 = 0.154.
  EXPECT_NEAR(four.D0(0).y, std::max(want0, -pmax), 1e-5);
  EXPECT_NEAR(four.D1(0).y, std::max(want1, -pmax), 1e-5);
  EXPECT_LE(std::fabs(four.D0(0).y), pmax + 1e-6);
  EXPECT_LE(std::fabs(four.D1(0).y), pmax + 1e-6);
}

// bias 1 along +y: the lower segment's push (downwards) is dropped, the upper
// one's (upwards) doubled.
TEST(DetangleContacts, BiasDropsPushesAgainstTheDirectionAndDoublesThoseWithIt) {
  // The first segment lies below the second, so its normal is -y and its factor is 1 - 1 = 0; the
  // second has +y and 1 + 1 = 2.
  ContactRun plain({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0.5f, 0.05f, -0.5f}, Vec3{0.5f, 0.05f, 0.5f}}, 0}});
  plain.Run(0.2f, 0.5f);
  ContactRun biased({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0.5f, 0.05f, -0.5f}, Vec3{0.5f, 0.05f, 0.5f}}, 0}});
  biased.Run(0.2f, 0.5f, 1.0f, Vec3{0, 1, 0});
  EXPECT_LT(plain.D0(0).y, 0.0f);
  EXPECT_NEAR(biased.D0(0).y, 0.0f, 1e-6f * std::fabs(plain.D0(0).y));
  EXPECT_NEAR(biased.D1(0).y, 0.0f, 1e-6f * std::fabs(plain.D1(0).y));
  EXPECT_FLOAT_EQ(biased.D0(1).y, 2.0f * plain.D0(1).y);
  EXPECT_FLOAT_EQ(biased.D1(1).y, 2.0f * plain.D1(1).y);
}

// With reference directions and a bias, only the side that moves along +u
// (the higher segment index) is pushed, and it is pushed along +u.
TEST(DetangleContacts, ReferenceDirectionsPushOnlyTheSideAlongPlusU) {
  ContactRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0.5f, 0.05f, -0.5f}, Vec3{0.5f, 0.05f, 0.5f}}, 0}});
  // One direction per point, four in all. It is +z while the contact normal and the bias direction
  // lie along y, so a push along z can only stem from the reference.
  ASSERT_EQ(VectorArray_fill(&run.reference, 4, Vec3{0, 0, 1}), 1);
  run.Run(0.2f, 0.5f, 0.5f, Vec3{0, 1, 0}, true);
  EXPECT_EQ(run.D0(0).z, 0.0f);
  EXPECT_EQ(run.D1(0).z, 0.0f);
  EXPECT_GT(run.D0(1).z + run.D1(1).z, 0.0f);
  EXPECT_EQ(run.D0(1).x, 0.0f);
  EXPECT_EQ(run.D0(1).y, 0.0f);
}

}  // namespace
}  // namespace brim
