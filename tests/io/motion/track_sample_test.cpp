// Track sampling against a numpy reference, the evenly spaced search
// against the binary search, clip bounds, blending into poses and the
// joints' world transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "io/motion/motion.h"
#include "io/motion/motion_oracle.h"

namespace brim {
namespace {

// Frees the clip on every way out of a test body, including the early returns behind a failed
// ASSERT or a skip for a missing oracle.
struct ClipGuard {
  AnimClip clip;
  ClipGuard() { AnimClip_init(&clip); }
  ~ClipGuard() { AnimClip_free(&clip); }
};

// Each time adds a gap of at least 0.05 to the one before, so the keys strictly increase. n must
// be at least 1, because q[0] is written without a check.
std::vector<float> UnevenTimes(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> gap(0.05f, 1.0f);
  std::vector<float> q(n);
  q[0] = -0.5f;
  for (int i = 1; i < n; ++i) q[i] = q[i - 1] + gap(rng);
  return q;
}

// Kind 1 holds rotations and kind 3 weights. Interpolation 0 is step, 1 is linear (slerp for
// four-component rotations) and 2 is cubic.
struct KindCase {
  const char* what;
  uint8_t kind, interpolation;
  uint16_t components;
};

// Every interpolation against numpy at 10^5 times, half of them exactly on
// keys or outside the key range.
TEST(MotionTrackSample, EveryKindMatchesNumpy) {
  const KindCase cases[] = {
      {"step", 0, 0, 3}, {"linear", 0, 1, 3}, {"linear weights", 3, 1, 5}, {"slerp", 1, 1, 4},
      {"cubic", 2, 2, 3}, {"cubic rotation", 1, 2, 4},
  };
  constexpr int kKeys = 25, kSamples = 100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The seed differs per case, for example 49 for linear and 50 for slerp, yet is fixed, so a
    // failure repeats with the same keys and values.
    std::mt19937 rng(42 + c.interpolation * 7 + c.kind);
    std::normal_distribution<float> normal;
    const std::vector<float> q = UnevenTimes(rng, kKeys);
    // A cubic key stores three elements, with its value in the middle between two tangents; the
    // other interpolations store the value alone.
    const int per = c.interpolation == 2 ? 3 : 1;
    std::vector<float> values(size_t(kKeys) * per * c.components);
    for (float& v : values) v = normal(rng);
    if (c.kind == 1) {  // unit rotations, as the importer writes them
      // Only the value element is normalized, and the tangents stay as drawn. For cubic key 2 the
      // value starts at float (2 * 3 + 1) * 4 = 28.
      for (int k = 0; k < kKeys; ++k) Quat_normalize(&values[(size_t(k) * per + (per == 3 ? 1 : 0)) * 4]);
    }
    ClipGuard g;
    ASSERT_NE(AnimClip_add_track(&g.clip, 0, c.kind, c.interpolation, c.components, kKeys, q.data(), values.data()),
              nullptr);
    AnimClip_finish(&g.clip);
    const AnimTrack& track = g.clip.tracks[0];
    // A zero inverse step selects the binary search, so this pins down which of the two searches
    // is being compared with numpy.
    ASSERT_EQ(track.inverse_step, 0.0f);

    std::uniform_real_distribution<float> span(q.front() - 1.0f, q.back() + 1.0f);
    std::uniform_int_distribution<int> pick(0, kKeys - 1);
    std::vector<float> times(kSamples);
    // Even indexes land exactly on a key, where a wrong choice of segment shows up in step tracks.
    // Odd ones reach one unit past either end and so cover the clamping too.
    for (int i = 0; i < kSamples; ++i) times[i] = i % 2 ? span(rng) : q[pick(rng)];
    // The oracle gets one flat array, so the order is a contract with its "sample" mode: five
    // header numbers, key times, values, then sample times. The slerp case starts 1, 4, 25, 1,
    // 100000. Widening float to double is exact, so both sides work from the same inputs.
    std::vector<double> in = {double(c.interpolation), double(c.components), double(kKeys),
                              double(c.kind == 1 && c.components == 4), double(kSamples)};
    in.insert(in.end(), q.begin(), q.end());
    in.insert(in.end(), values.begin(), values.end());
    in.insert(in.end(), times.begin(), times.end());
    const std::vector<double> want = test::RunMotionOracle("sample", in);
    BRIM_NEED_ORACLE(want);
    ASSERT_EQ(want.size(), size_t(kSamples) * c.components);
    int bad = 0;
    std::vector<float> out(c.components);
    for (int i = 0; i < kSamples; ++i) {
      AnimTrack_sample(&track, times[i], out.data());
      for (int j = 0; j < c.components; ++j) {
        const double w = want[size_t(i) * c.components + j];
        // The negated comparison also counts a NaN result as bad, which a plain "greater than"
        // would let through. The bound is absolute near zero and relative for large values: 2e-5
        // at w = 0, 8e-5 at w = 3.
        if (!(std::fabs(out[j] - w) <= 2e-5 * (1.0 + std::fabs(w)))) ++bad;
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// The inverse step finds the same segment as the binary search, so the two
// paths agree bit for bit, also where rounding puts a time next to a key.
TEST(MotionTrackSample, EvenSearchEqualsBinarySearchBitForBit) {
  for (uint8_t interpolation : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(interpolation));
    constexpr int kKeys = 241;
    std::vector<float> q(kKeys);
    // The keys run from 0.25 to 10.25. Most multiples of 1/24 are not exact in float, so
    // neighbouring gaps differ slightly and AnimClip_finish still has to accept them as even.
    for (int i = 0; i < kKeys; ++i) q[i] = 0.25f + float(i) / 24.0f;
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<float> values(size_t(kKeys) * 4 * (interpolation == 2 ? 3 : 1));
    for (float& v : values) v = normal(rng);
    ClipGuard g;
    ASSERT_NE(AnimClip_add_track(&g.clip, 0, 1, interpolation, 4, kKeys, q.data(), values.data()), nullptr);
    AnimClip_finish(&g.clip);
    const AnimTrack& even = g.clip.tracks[0];
    ASSERT_FLOAT_EQ(even.inverse_step, 24.0f);
    // A copy by value: both tracks describe the same keys, and clearing the inverse step here
    // leaves the clip's own track on the even search.
    AnimTrack uneven = even;
    uneven.inverse_step = 0.0f;
    std::uniform_real_distribution<float> span(q.front() - 0.5f, q.back() + 0.5f);
    std::uniform_int_distribution<int> pick(0, kKeys - 1);
    for (int i = 0; i < 100000; ++i) {
      float x = span(rng);
      if (i % 3 == 0) x = q[pick(rng)];
      // Takes the float right beside a key, above it for odd i and below it for even i (i = 1 up,
      // i = 4 down). An index computed by multiplication is most likely to be off by one there.
      if (i % 3 == 1) x = std::nextafter(q[pick(rng)], i % 2 ? 1e9f : -1e9f);
      float a[4], b[4];
      AnimTrack_sample(&even, x, a);
      AnimTrack_sample(&uneven, x, b);
      // Comparing bytes is stricter than comparing floats, as it also tells 0 from -0.
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << x;
    }
  }
}

TEST(MotionTrackSample, HandCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {  // one key: its value everywhere; a cubic key gives its value, not a tangent
    const float t[1] = {2.0f};
    const float linear[3] = {1, 2, 3};
    const float cubic[9] = {7, 7, 7, 1, 2, 3, 9, 9, 9};
    for (const auto& [interp, values] : {std::pair<uint8_t, const float*>{1, linear}, {2, cubic}, {0, linear}}) {
      ClipGuard g;
      ASSERT_NE(AnimClip_add_track(&g.clip, 0, 0, interp, 3, 1, t, values), nullptr);
      AnimClip_finish(&g.clip);
      for (float x : {-5.0f, 2.0f, 9.0f, nan}) {
        float out[3];
        AnimTrack_sample(&g.clip.tracks[0], x, out);
        EXPECT_EQ(out[0], 1.0f) << int(interp) << " " << x;
        EXPECT_EQ(out[2], 3.0f);
      }
    }
  }
  {  // interior key, repeated time, NaN time
    // Two keys share time 1, and the later one wins there, giving 30. Time 0.5 still blends
    // towards the earlier one: 10 + 0.5 * (20 - 10) = 15.
    const float t[5] = {0, 1, 1, 2, 3};
    const float v[5] = {10, 20, 30, 40, 50};
    ClipGuard g;
    ASSERT_NE(AnimClip_add_track(&g.clip, 0, 3, 1, 1, 5, t, v), nullptr);
    AnimClip_finish(&g.clip);
    const AnimTrack& track = g.clip.tracks[0];
    const struct {
      float x, want;
    } rows[] = {{2.0f, 40}, {1.0f, 30}, {0.5f, 15}, {2.5f, 45}, {-1.0f, 10}, {7.0f, 50}, {nan, 10}};
    for (const auto& r : rows) {
      float out;
      AnimTrack_sample(&track, r.x, &out);
      EXPECT_EQ(out, r.want) << r.x;
    }
    // The step interpolation at a NaN time also takes the first key.
    AnimTrack step = track;
    step.interpolation = 0;
    float out;
    AnimTrack_sample(&step, nan, &out);
    EXPECT_EQ(out, 10.0f);
  }
  {  // Linear rotations (0,0,0,1) to (0,0,0,-1) never flip.
    const float t[2] = {0, 1};
    // The two ends have dot product -1 and are the same rotation. Blending them component by
    // component would give w = 0 at the midpoint; taking the shorter arc keeps w at 1.
    const float v[8] = {0, 0, 0, 1, 0, 0, 0, -1};
    ClipGuard g;
    ASSERT_NE(AnimClip_add_track(&g.clip, 0, 1, 1, 4, 2, t, v), nullptr);
    float out[4];
    AnimTrack_sample(&g.clip.tracks[0], 0.5f, out);
    EXPECT_EQ(out[3], 1.0f);
  }
}

TEST(MotionClip, FinishSetsBoundsAndInverseSteps) {
  // The second set has gaps of about 1, 1.1 and 0.9, which is too uneven for an inverse step.
  const float even[4] = {0, 1, 2, 3}, uneven[4] = {0, 1, 2.1f, 3}, two[2] = {-1, 5};
  const float v[4] = {0, 0, 0, 0};
  ClipGuard g;
  ASSERT_NE(AnimClip_add_track(&g.clip, 0, 3, 1, 1, 4, even, v), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 1, 3, 1, 1, 4, uneven, v), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 2, 3, 1, 1, 2, two, v), nullptr);
  AnimClip_finish(&g.clip);
  EXPECT_FLOAT_EQ(g.clip.tracks[0].inverse_step, 1.0f);
  EXPECT_EQ(g.clip.tracks[1].inverse_step, 0.0f);
  // Two keys are trivially even, but the inverse step stays zero for them and the binary search is
  // used.
  EXPECT_EQ(g.clip.tracks[2].inverse_step, 0.0f);
  // The bounds span all tracks: the smallest first key is -1 and the largest last key is 5, both
  // from the third track.
  EXPECT_EQ(g.clip.start, -1.0f);
  EXPECT_EQ(g.clip.end, 5.0f);

  ClipGuard empty;
  AnimClip_finish(&empty.clip);
  EXPECT_EQ(empty.clip.start, 0.0f);
  EXPECT_EQ(empty.clip.end, 0.0f);
  // No keys, no components or a null array: nothing is added.
  EXPECT_EQ(AnimClip_add_track(&empty.clip, 0, 0, 1, 3, 0, even, v), nullptr);
  EXPECT_EQ(AnimClip_add_track(&empty.clip, 0, 0, 1, 0, 4, even, v), nullptr);
  EXPECT_EQ(AnimClip_add_track(&empty.clip, 0, 0, 1, 1, 4, nullptr, v), nullptr);
  EXPECT_EQ(empty.clip.track_count, 0u);
  EXPECT_EQ(empty.clip.tracks, nullptr);
  // The track array grows past its first eight.
  for (uint32_t i = 0; i < 20; ++i) ASSERT_NE(AnimClip_add_track(&empty.clip, i, 3, 1, 1, 4, even, v), nullptr);
  EXPECT_EQ(empty.clip.track_count, 20u);
  // Capacity doubles from 8 through 16 to 32 to hold 20 tracks.
  EXPECT_EQ(empty.clip.track_capacity, 32u);
  EXPECT_EQ(empty.clip.tracks[19].target, 19u);
}

// The motion starts zeroed because Motion_skeleton_init releases what it already holds, and the
// destructor may run before any init has succeeded.
struct MotionGuard {
  ObjectsIOMotion motion{};
  ~MotionGuard() { ObjectsIO_motion_free(&motion); }
};

TEST(MotionSkeleton, InitNamesAndWeightGroups) {
  MotionGuard m;
  // Zero joints counts as success and still yields non-null arrays.
  ASSERT_EQ(Motion_skeleton_init(&m.motion, 0), 1);
  EXPECT_NE(m.motion.parents, nullptr);
  EXPECT_NE(m.motion.names, nullptr);
  EXPECT_NE(m.motion.rest_poses, nullptr);
  ASSERT_EQ(Motion_skeleton_init(&m.motion, 3), 1);  // releases the first
  EXPECT_EQ(m.motion.joint_count, 3u);
  for (uint32_t j = 0; j < 3; ++j) {
    // A fresh joint is a root (parent -1) with an identity rotation, unit scale and no name.
    EXPECT_EQ(m.motion.parents[j], -1);
    EXPECT_EQ(m.motion.rest_poses[j].rotation[3], 1.0f);
    EXPECT_EQ(m.motion.rest_poses[j].scale[1], 1.0f);
    EXPECT_EQ(m.motion.names[j], nullptr);
  }
  EXPECT_EQ(Motion_set_joint_name(&m.motion, 1, "arm"), 1);
  EXPECT_STREQ(m.motion.names[1], "arm");
  EXPECT_EQ(Motion_set_joint_name(&m.motion, 1, nullptr), 1);
  EXPECT_EQ(m.motion.names[1], nullptr);
  // Index 3 equals the joint count, one past the last joint, so the call reports failure.
  EXPECT_EQ(Motion_set_joint_name(&m.motion, 3, "out"), 0);

  const float half = 0.5f;
  int32_t bits;
  // Initial weights are passed as the raw bits of floats in int32_t values. Converting 0.5f by
  // value would give 0, so the bits are copied instead.
  std::memcpy(&bits, &half, 4);
  const int32_t initial[2] = {bits, bits};
  // The return value is the new group's index, so 0 here means the first group and not a failure.
  // A null array starts the weights at zero.
  EXPECT_EQ(Motion_add_weight_group(&m.motion, -1, 3, nullptr), 0);
  EXPECT_EQ(Motion_add_weight_group(&m.motion, 7, 2, initial), 1);
  EXPECT_EQ(Motion_add_weight_group(&m.motion, -1, 0, nullptr), 2);
  EXPECT_EQ(m.motion.weight_group_count, 3u);
  // There is one offset more than there are groups, and group g covers offsets[g] up to offsets[g
  // + 1]. Sizes 3, 2 and 0 give 0, 3, 5, 5, so the empty group has equal ends.
  const uint32_t offsets[4] = {0, 3, 5, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.motion.group_offsets[i], offsets[i]);
  EXPECT_EQ(m.motion.group_owners[1], 7);
  EXPECT_EQ(m.motion.default_weights[0], 0.0f);
  EXPECT_EQ(m.motion.default_weights[4], 0.5f);
}

TEST(MotionPose, CopyBlendAndSkip) {
  MotionGuard m;
  ASSERT_EQ(Motion_skeleton_init(&m.motion, 2), 1);
  m.motion.rest_poses[1].translation[0] = 2.0f;
  ASSERT_EQ(Motion_add_weight_group(&m.motion, -1, 2, nullptr), 0);
  ASSERT_EQ(Motion_add_weight_group(&m.motion, -1, 70, nullptr), 1);

  ClipGuard g;
  const float t[2] = {0, 1};
  // Both keys are equal, so the sampled value does not depend on time and the results below show
  // the blend weight alone.
  const float move[6] = {4, 0, 0, 4, 0, 0};
  // Three components do not make a quaternion, so this rotation track is skipped and joint 1 keeps
  // its identity rotation.
  const float rot3[6] = {1, 0, 0, 1, 0, 0};
  const float w2[6] = {1, 1, 1, 1, 1, 1};  // 3 weights for a group of 2: skipped
  std::vector<float> w70(140, 0.25f);
  ASSERT_NE(AnimClip_add_track(&g.clip, 1, 0, 1, 3, 2, t, move), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 1, 1, 1, 3, 2, t, rot3), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 0, 3, 1, 3, 2, t, w2), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 1, 3, 1, 70, 2, t, w70.data()), nullptr);
  ASSERT_NE(AnimClip_add_track(&g.clip, 5, 0, 1, 3, 2, t, move), nullptr);  // no joint 5
  AnimClip_finish(&g.clip);

  SkelPose pose;
  SkelPose_init(&pose);
  ASSERT_EQ(AnimTrack_pose_copy(&pose, &m.motion), 1);
  EXPECT_EQ(pose.joint_count, 2u);
  EXPECT_EQ(pose.weight_count, 72u);
  // A blend weight of zero leaves the rest pose as it was.
  AnimClip_blend(&pose, &m.motion, &g.clip, 0.5f, 0.0f);
  EXPECT_EQ(pose.poses[1].translation[0], 2.0f);
  AnimClip_blend(&pose, &m.motion, &g.clip, 0.5f, 0.5f);
  // Halfway from the rest value 2 to the track's 4.
  EXPECT_EQ(pose.poses[1].translation[0], 3.0f);
  EXPECT_EQ(pose.poses[1].rotation[3], 1.0f);
  EXPECT_EQ(pose.weights[0], 0.0f);
  // Index 2 is the first weight of the second group, after the two of the first: 0 + 0.5 * 0.25 =
  // 0.125.
  EXPECT_EQ(pose.weights[2], 0.125f);
  AnimTrack_sample_all(&pose, &m.motion, &g.clip, 0.5f);
  EXPECT_EQ(pose.poses[1].translation[0], 4.0f);
  EXPECT_EQ(pose.weights[71], 0.25f);
  ASSERT_EQ(AnimTrack_pose_copy(&pose, &m.motion), 1);  // back to rest
  EXPECT_EQ(pose.poses[1].translation[0], 2.0f);
  EXPECT_EQ(pose.weights[71], 0.0f);
  SkelPose_free(&pose);
  EXPECT_EQ(pose.poses, nullptr);
}

// A chain of three joints: world transforms equal the products of the
// local matrices, computed here in double from the closed form.
TEST(MotionPose, WorldTransformsAreParentProducts) {
  MotionGuard m;
  ASSERT_EQ(Motion_skeleton_init(&m.motion, 3), 1);
  // Joint 0 keeps the parent -1 from init, and each other parent comes before its child in the
  // array.
  m.motion.parents[1] = 0;
  m.motion.parents[2] = 1;
  std::vector<JointPose> poses(3);
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> sc(0.5f, 2.0f);
  double local[3][4][4];
  for (int j = 0; j < 3; ++j) {
    JointPose& p = poses[j];
    for (int k = 0; k < 3; ++k) p.translation[k] = normal(rng), p.scale[k] = sc(rng);
    for (int k = 0; k < 4; ++k) p.rotation[k] = normal(rng);
    // The closed form below holds only for unit quaternions.
    Quat_normalize(p.rotation);
    const double x = p.rotation[0], y = p.rotation[1], z = p.rotation[2], w = p.rotation[3];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    // Scale multiplies the rotation's columns, so it acts before the rotation, and translation
    // fills the last column.
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        local[j][a][b] = a == 3 ? (b == 3 ? 1.0 : 0.0) : b == 3 ? p.translation[a] : r[a][b] * p.scale[b];
  }
  double world[4][4];
  std::memcpy(world, local[0], sizeof world);
  std::vector<Xform3x4> out(3);
  Skel_world_transforms(&m.motion, poses.data(), out.data());
  for (int j = 0; j < 3; ++j) {
    // One running matrix is enough because each joint's parent is the joint just before it. A
    // branching skeleton would need a stored world matrix per joint.
    if (j > 0) {
      // The product needs its own zeroed matrix, since every entry of a row in the result reads
      // the whole old row of world.
      double next[4][4] = {};
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
          for (int k = 0; k < 4; ++k) next[a][b] += world[a][k] * local[j][k][b];
      std::memcpy(world, next, sizeof world);
    }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 4; ++b) EXPECT_NEAR(out[j].m[a][b], world[a][b], 1e-5 * (1 + std::fabs(world[a][b])));
  }
}

}  // namespace
}  // namespace brim
