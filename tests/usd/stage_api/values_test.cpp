// Values at a time code: samples held and interpolated, layer time
// offsets, value blocks, quaternions along the short arc, array edits and
// their cache, conversions, primvars with indices, dictionaries and
// relationship targets mapped through reference prefixes.
#include <cmath>
#include <limits>
#include <thread>

#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/stage_api/stage_fixture.h"

namespace brim {
namespace {

// The root layer is stronger than its sublayers, which are listed strongest first, so an opinion
// here beats mid, shifted and weak. Most tests read the same prim /A, and some rely on an
// attribute having no default (i, f) or on a weaker layer also speaking (f, blk, edited), so check
// every layer before adding an opinion.
constexpr const char* kRoot = R"(#usda 1.0
(
    subLayers = [
        @mid.usda@,
        @shifted.usda@ (offset = 10; scale = 2),
        @weak.usda@
    ]
)
def Xform "A"
{
    float f.timeSamples = {
        1: 10,
        3: 30,
    }
    int i.timeSamples = {
        1: 10,
        3: 30,
    }
    float both = 5
    float both.timeSamples = {
        1: 10,
    }
    float blk = None
    int[] edited = edit [write 9 to [3]]
    quatf q.timeSamples = {
        0: (1, 0, 0, 0),
        1: (-0.70710678, 0, 0, -0.70710678),
    }
    float[] arr.timeSamples = {
        0: [0, 0, 0],
        2: [2, 4, 6],
    }
    float[] arr2.timeSamples = {
        0: [0, 0],
        2: [2, 4, 2],
    }
    float3[] ten = [(0, 1, 2), (3, 4, 5), (6, 7, 8), (9, 10, 11), (12, 13, 14), (15, 16, 17), (18, 19, 20), (21, 22, 23), (24, 25, 26), (27, 28, 29)]
    float3[] primvars:c = [(1, 0, 0), (0, 1, 0)] (
        interpolation = "vertex"
    )
    int[] primvars:c:indices = [1, 0, 1]
    float[] primvars:d = [7] (
        elementSize = 3
    )
    int[] primvars:d:indices = None
    float withData = 1 (
        customData = {
            int n = 4
            string s = "text"
        }
    )
    matrix4d m.timeSamples = {
        0: ( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1) ),
        2: ( (3, 0, 0, 0), (0, 3, 0, 0), (0, 0, 3, 0), (4, 6, 8, 1) ),
    }
    bool flag = 1
    token tok = "hello"
}
def Xform "Inst" (
    references = @asset.usda@</Asset>
)
{
}
)";

// An edit with no array of its own. It sits between the write in the root layer and the plain list
// in the weakest one, so reading edited has to compose three layers.
constexpr const char* kMid = R"(#usda 1.0
over "A"
{
    int[] edited = edit [append 4]
}
)";

// With the offset 10 and scale 2 given in the root layer, these samples appear at stage times 10 +
// 2 * 1 = 12 and 10 + 2 * 3 = 16.
constexpr const char* kShifted = R"(#usda 1.0
over "A"
{
    float late.timeSamples = {
        1: 10,
        3: 30,
    }
}
)";

// Opinions that mostly have to lose: blk = 3 lies under a block, and f = 99 lies under samples and
// shows only when samples are skipped. The list for edited is the base that the stronger edits
// work on.
constexpr const char* kWeak = R"(#usda 1.0
over "A"
{
    float blk = 3
    int[] edited = [1, 2, 3]
    float f = 99
}
)";

// The four targets of r cover one mapping case each: a prim, a property on it, a path outside the
// referenced prim, and a path inside it where no prim exists.
constexpr const char* kAsset = R"(#usda 1.0
def Xform "Asset"
{
    rel r = [</Asset/Child>, </Asset/Child.attr>, </Elsewhere/X>, </Asset/Missing>]
    float inputs:x.connect = </Asset/Child.attr>
    def Xform "Child"
    {
        float attr = 1
    }
}
)";

// Writes all five layers anew for each test, because gtest builds a new fixture object every time.
// The tests then open the stage themselves from root.
struct ValueStage : ::testing::Test {
  StageFolder folder{"values"};
  std::string root;
  void SetUp() override {
    folder.put("mid.usda", kMid);
    folder.put("shifted.usda", kShifted);
    folder.put("weak.usda", kWeak);
    folder.put("asset.usda", kAsset);
    root = folder.put("root.usda", kRoot);
  }
};

// Between the samples 1: 10 and 3: 30, time 2 gives 10 + 0.5 * 20 = 20 and time 1.5 gives 15.
// Times outside the range take the nearest end, and times exactly on a sample take it as it is;
// neither sets the interpolated flag.
TEST_F(ValueStage, FloatSamplesInterpolateAndHoldTheEnds) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  struct Case {
    double time;
    float value;
    uint32_t flags;
  } cases[] = {
      {2, 20, kBrimUsdValueFlagSampled | kBrimUsdValueFlagInterpolated},
      {0.5, 10, kBrimUsdValueFlagSampled},
      {7, 30, kBrimUsdValueFlagSampled},
      {1, 10, kBrimUsdValueFlagSampled},
      {3, 30, kBrimUsdValueFlagSampled},
      {1.5, 15, kBrimUsdValueFlagSampled | kBrimUsdValueFlagInterpolated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    BrimUsdValue v;
    ASSERT_TRUE(s.read("/A", "f", c.time, &v));
    EXPECT_EQ(v.value_type, uint32_t(kBrimUsdTypeFloat));
    EXPECT_EQ(v.flags, c.flags);
    EXPECT_EQ(v.count, 1u);
    float f = 0;
    ASSERT_EQ(BrimUsdValue_to_floats(&v, &f, 1), 1u);
    EXPECT_EQ(f, c.value);
  }
}

// Integers do not blend, so the value steps only when the next sample is reached. Time 2.999 rules
// out rounding to the nearest sample, which would give 30.
TEST_F(ValueStage, IntSamplesHoldTheEarlierOne) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "i", 2, &v));
  EXPECT_EQ(v.flags, kBrimUsdValueFlagSampled);
  int32_t i = 0;
  ASSERT_EQ(BrimUsdValue_to_ints(&v, &i, 1), 1u);
  EXPECT_EQ(i, 10);
  ASSERT_TRUE(s.read("/A", "i", 2.999, &v));
  BrimUsdValue_to_ints(&v, &i, 1);
  EXPECT_EQ(i, 10);
}

TEST_F(ValueStage, LayerOffsetAndScaleMapStageTime) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  // Stage time 14 is layer time (14 - 10) / 2 = 2.
  EXPECT_EQ(s.doubles("/A", "late", 14), std::vector<double>{20});
  // Layer time (12 - 10) / 2 = 1, exactly on the first sample.
  EXPECT_EQ(s.doubles("/A", "late", 12), std::vector<double>{10});
  EXPECT_EQ(s.doubles("/A", "late", 2), std::vector<double>{10});  // layer time -4: held
  const double* times = nullptr;
  ASSERT_EQ(BrimUsdStage_time_samples(s.stage, s.prim("/A"), s.token("late"), &times), 2u);
  // Sample times are reported in stage time, with the layer offset and scale already applied.
  EXPECT_EQ(times[0], 12.0);
  EXPECT_EQ(times[1], 16.0);
  const double* again = nullptr;
  EXPECT_EQ(BrimUsdStage_time_samples(s.stage, s.prim("/A"), s.token("late"), &again), 2u);
  // The same pointer comes back, so the list is kept after the first query and not rebuilt for
  // each caller.
  EXPECT_EQ(again, times);
  // The strongest opinion with samples, unshifted.
  ASSERT_EQ(BrimUsdStage_time_samples(s.stage, s.prim("/A"), s.token("f"), &times), 2u);
  EXPECT_EQ(times[0], 1.0);
  // A marker address that is only compared, not read through. It shows that an attribute without
  // samples leaves the caller's pointer as it was.
  const double* untouched = reinterpret_cast<const double*>(uintptr_t(8));
  EXPECT_EQ(BrimUsdStage_time_samples(s.stage, s.prim("/A"), s.token("blk"), &untouched), 0u);
  EXPECT_EQ(untouched, reinterpret_cast<const double*>(uintptr_t(8)));
  // A null out pointer is accepted for a property that does not exist.
  EXPECT_EQ(BrimUsdStage_time_samples(s.stage, s.prim("/A"), s.token("nothing_here"), nullptr), 0u);
}

TEST_F(ValueStage, FlagsOneReadsTheDefault) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  // The attribute has a default of 5 and a sample of 10 at time 1. Flags 0 prefers the sample;
  // flags 1 skips it.
  EXPECT_EQ(s.doubles("/A", "both", 1, 0), std::vector<double>{10});
  EXPECT_EQ(s.doubles("/A", "both", 1, 1), std::vector<double>{5});
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "both", 1, &v, 1));
  // No sampled flag: the value came from the default even though a time was passed.
  EXPECT_EQ(v.flags, 0u);
  // Samples only and flags 1: a weaker default still answers.
  EXPECT_EQ(s.doubles("/A", "f", 2, 1), std::vector<double>{99});
  // i has samples only, in every layer that mentions it, so with samples skipped there is nothing
  // to read and the call fails.
  EXPECT_FALSE(s.read("/A", "i", 2, &v, 1));
}

// A block counts as an answer: the read succeeds and reports the blocked flag with no data,
// instead of going on to the 3 in the weakest layer. Callers therefore have to look at the flag or
// the count before using data.
TEST_F(ValueStage, StrongestBlockStopsTheSearch) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "blk", 0, &v));
  EXPECT_EQ(v.flags & kBrimUsdValueFlagBlocked, kBrimUsdValueFlagBlocked);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.data, nullptr);
  float f = -1;
  // Converting a blocked value writes nothing, so the caller's own fallback in f survives.
  EXPECT_EQ(BrimUsdValue_to_floats(&v, &f, 1), 0u);
  EXPECT_EQ(f, -1);
}

// The layer text gives the real part first, while the value stores it last. The second sample has
// a negative real part, so its dot product with the identity is about -0.707 and one side must be
// negated to take the shorter way round.
TEST_F(ValueStage, QuaternionsTakeTheShortArcUnnormalised) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "q", 0.5, &v));
  EXPECT_EQ(v.flags, kBrimUsdValueFlagSampled | kBrimUsdValueFlagInterpolated);
  float q[4];
  ASSERT_EQ(BrimUsdValue_to_floats(&v, q, 4), 4u);
  // Storage order (x, y, z, w): the second sample, negated, is 90 degrees
  // about Z, so half way is 45 degrees about Z.
  const double half = 22.5 * 3.14159265358979323846 / 180;
  EXPECT_NEAR(q[0], 0, 1e-6);
  EXPECT_NEAR(q[1], 0, 1e-6);
  EXPECT_NEAR(q[2], std::sin(half), 1e-6);
  EXPECT_NEAR(q[3], std::cos(half), 1e-6);
  // Nearly equal quaternions blend linearly and stay unnormalised.
  const double p[4] = {0, 0, 0, 1}, r[4] = {0, 0, 0.001, 1}, big[4] = {0, 0, 0, 2};
  double out[4];
  // The dot product is 1, so the result is the plain average: z is (0 + 0.001) / 2 and w stays 1.
  BrimUsdQuat_slerp(p, r, 0.5, out, 0);
  EXPECT_DOUBLE_EQ(out[2], 0.0005);
  EXPECT_DOUBLE_EQ(out[3], 1.0);
  // A dot product of 2 is outside the range of acos, so this pair also has to take the linear way:
  // (1 + 2) / 2 = 1.5.
  BrimUsdQuat_slerp(p, big, 0.5, out, 0);
  EXPECT_DOUBLE_EQ(out[3], 1.5);  // not renormalised
  // q against -q: the result is q itself, not a collapse through zero.
  const double a[4] = {0.5, 0.5, 0.5, 0.5}, na[4] = {-0.5, -0.5, -0.5, -0.5};
  // Without the sign flip, the average of these two would be the zero quaternion, which is no
  // rotation at all.
  BrimUsdQuat_slerp(a, na, 0.5, out, 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 0.5, 1e-7);
}

// Each of the 16 numbers blends alone: the diagonal goes from 1 to 3 and gives 2, and the last row
// goes from (0, 0, 0, 1) to (4, 6, 8, 1) and gives (2, 3, 4, 1). Elements 12 to 14 are that last
// row, so storage is row by row.
TEST_F(ValueStage, MatricesInterpolateByComponent) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  const std::vector<double> m = s.doubles("/A", "m", 1);
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[0], 2.0);
  EXPECT_EQ(m[5], 2.0);
  EXPECT_EQ(m[12], 2.0);
  EXPECT_EQ(m[13], 3.0);
  EXPECT_EQ(m[14], 4.0);
  EXPECT_EQ(m[15], 1.0);
}

TEST_F(ValueStage, ArrayEditsApplyWeakestFirstAndAreCached) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "edited", 0, &v));
  // The flags hold neither a sampled bit nor any sign that edits were applied; the caller sees a
  // plain array.
  EXPECT_EQ(v.flags, kBrimUsdValueFlagArray);
  EXPECT_EQ(v.value_type, uint32_t(kBrimUsdTypeInt));
  ASSERT_EQ(v.count, 4u);
  // [1, 2, 3], then append 4, then write 9 to [3]; the other order would
  // skip the write (no element 3 yet) and give [1, 2, 3, 4].
  const int32_t* e = static_cast<const int32_t*>(v.data);
  EXPECT_EQ(std::vector<int32_t>(e, e + 4), (std::vector<int32_t>{1, 2, 3, 9}));
  BrimUsdValue again;
  ASSERT_TRUE(s.read("/A", "edited", 5, &again));
  // The time differs but the pointer does not: edited has no samples, so one composed result
  // serves all times.
  EXPECT_EQ(again.data, v.data);
}

// Two threads that both miss the edit cache each store their own result:
// the later one replaces the entry and the earlier one stays valid.
TEST_F(ValueStage, ArrayEditRaceReplacesAndKeepsBothResults) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue first;
  ASSERT_TRUE(s.read("/A", "edited", 0, &first));
  // Counts the buffers the stage owns before the second result is made, so that the test can tell
  // an added buffer from a reused one.
  const size_t owned = s.stage->owned_buffers.size();
  // The second thread looked before the first one stored its result.
  const uint64_t key = uint64_t(BrimUsdStage_lookup_property(s.stage, s.prim("/A"), s.token("edited")) -
                                s.stage->properties.data()) |
                       (uint64_t(5) << 60);
  // Erasing the entry puts the stage in the state a thread sees when its lookup missed. The key
  // above is built by hand from the property's index and a 5 in the top four bits; if the stage
  // changes how it forms keys, nothing is erased and this assertion fails.
  ASSERT_EQ(s.stage->value_cache.erase(key), 1u);
  BrimUsdValue second;
  ASSERT_TRUE(s.read("/A", "edited", 0, &second));
  EXPECT_NE(second.data, first.data);
  // One buffer more, and none given up: replacing the cache entry must not free the array that an
  // earlier caller may still be reading.
  EXPECT_EQ(s.stage->owned_buffers.size(), owned + 1);
  BrimUsdValue third;
  ASSERT_TRUE(s.read("/A", "edited", 0, &third));
  EXPECT_EQ(third.data, second.data);
  // Reads through the first pointer after its entry was replaced.
  const int32_t* a = static_cast<const int32_t*>(first.data);
  EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{1, 2, 3, 9}));
}

TEST_F(ValueStage, InterpolatedArraysLiveForFourMoreAndHoldOnMismatch) {
  // A new thread begins with fresh thread-local state, so reads made by earlier tests cannot
  // influence which buffers are handed out here.
  std::thread t([&] {
    OpenStage s(root);
    ASSERT_EQ(s.result, 1);
    BrimUsdValue first;
    ASSERT_TRUE(s.read("/A", "arr", 1, &first));
    EXPECT_EQ(first.flags, kBrimUsdValueFlagArray | kBrimUsdValueFlagSampled | kBrimUsdValueFlagInterpolated);
    const float* a = static_cast<const float*>(first.data);
    // Time 1 is half way between [0, 0, 0] and [2, 4, 6].
    EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{1, 2, 3}));
    std::vector<const void*> seen{first.data};
    // Three further interpolated reads, which together with the first should fill four different
    // buffers while the first result stays intact.
    for (double time : {0.5, 1.5, 1.75}) {
      BrimUsdValue v;
      ASSERT_TRUE(s.read("/A", "arr", time, &v));
      EXPECT_NE(v.flags & kBrimUsdValueFlagInterpolated, 0u);
      seen.push_back(v.data);
    }
    EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{1, 2, 3})) << "overwritten too early";
    for (size_t i = 0; i < seen.size(); ++i)
      for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]);
    BrimUsdValue fifth;
    // The fifth interpolated read writes into the first buffer again, so from here on a no longer
    // shows [1, 2, 3]. A caller that needs a result beyond three more interpolated reads has to
    // copy it.
    ASSERT_TRUE(s.read("/A", "arr", 0.25, &fifth));
    EXPECT_EQ(fifth.data, first.data);  // the ring has come round
    // Counts differ: the earlier sample holds.
    BrimUsdValue held;
    // The samples of arr2 have two and three elements, so there is no partner for the last one,
    // and the two-element array at time 0 is returned without the interpolated flag.
    ASSERT_TRUE(s.read("/A", "arr2", 1, &held));
    EXPECT_EQ(held.flags, kBrimUsdValueFlagArray | kBrimUsdValueFlagSampled);
    EXPECT_EQ(held.count, 2u);
  });
  // A failing ASSERT inside the lambda returns only from the lambda, so the join is still reached.
  // Destroying a thread that was not joined would end the whole program.
  t.join();
}

// The interpolation scratch that cannot grow refuses: the earlier sample
// holds, and nothing is thrown.
TEST_F(ValueStage, ScratchThatCannotGrowHoldsTheEarlierSample) {
  // The new thread matters here: with fresh thread-local state, scratch space kept per thread has
  // to be allocated during the read, which gives the refusal something to hit.
  std::thread t([&] {
    OpenStage s(root);
    ASSERT_EQ(s.result, 1);
    BrimUsdValue v;
    {
      // The scope covers the read alone, so that opening the stage and the later checks get their
      // memory as usual.
      test::HeapFailScope fail(1);
      ASSERT_TRUE(s.read("/A", "arr", 1, &v));
      // Proves that the read really asked for memory. Without this the test could pass while the
      // refusal path was not reached.
      EXPECT_TRUE(fail.refused());
    }
    EXPECT_EQ(v.flags, kBrimUsdValueFlagArray | kBrimUsdValueFlagSampled);
    const float* a = static_cast<const float*>(v.data);
    EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{0, 0, 0}));
    // Memory back: the next read interpolates.
    ASSERT_TRUE(s.read("/A", "arr", 1, &v));
    EXPECT_EQ(v.flags & kBrimUsdValueFlagInterpolated, kBrimUsdValueFlagInterpolated);
  });
  t.join();
}

TEST(UsdStageValues, LerpRefusesMismatchedPairs) {
  BrimUsdValue a, b, out;
  float fa = 1, fb = 3;
  a.value_type = b.value_type = kBrimUsdTypeFloat;
  a.count = b.count = 1;
  std::memcpy(a.inline_data, &fa, 4);
  std::memcpy(b.inline_data, &fb, 4);
  a.data = a.inline_data;
  b.data = b.inline_data;
  // 1 + 0.25 * (3 - 1) = 1.5.
  ASSERT_EQ(BrimUsdValue_lerp(&a, &b, 0.25, &out), 1);
  EXPECT_EQ(*static_cast<const float*>(out.data), 1.5f);
  // A single number is stored in the result itself, so it does not depend on a or b staying alive.
  EXPECT_EQ(out.data, out.inline_data);
  // Each refusal starts from a fresh copy of b with one thing changed, so only that difference can
  // be the cause.
  BrimUsdValue c = b;
  c.value_type = kBrimUsdTypeDouble;
  EXPECT_EQ(BrimUsdValue_lerp(&a, &c, 0.5, &out), 0);
  c = b;
  c.flags = kBrimUsdValueFlagBlocked;
  EXPECT_EQ(BrimUsdValue_lerp(&a, &c, 0.5, &out), 0);
  c = b;
  c.flags = kBrimUsdValueFlagArray;
  // Both counts are 1, yet a single value and an array of one do not mix.
  EXPECT_EQ(BrimUsdValue_lerp(&a, &c, 0.5, &out), 0);
  BrimUsdValue i = a, j = b;
  i.value_type = j.value_type = kBrimUsdTypeInt;
  // The two sides match here; integers are refused because of their type.
  EXPECT_EQ(BrimUsdValue_lerp(&i, &j, 0.5, &out), 0);
  // Half precision interpolates through doubles.
  BrimUsdValue h = a, k = b;
  h.value_type = k.value_type = kBrimUsdTypeHalf;
  const uint16_t h1 = BrimUsdCrate_float_to_half(1), h3 = BrimUsdCrate_float_to_half(3);
  std::memcpy(h.inline_data, &h1, 2);
  std::memcpy(k.inline_data, &h3, 2);
  ASSERT_EQ(BrimUsdValue_lerp(&h, &k, 0.5, &out), 1);
  EXPECT_EQ(BrimUsdValue_element(kBrimUsdScalarHalf, out.data, 0), 2.0);
}

TEST(UsdStageValues, CopyCarriesTheInlinePointer) {
  BrimUsdValue a;
  a.value_type = kBrimUsdTypeAssetPath;
  a.count = 1;
  a.data = a.inline_data;
  const uint32_t words[2] = {5, 6};
  std::memcpy(a.inline_data, words, 8);
  a.aux = uint64_t(uintptr_t(a.inline_data + 4));
  std::vector<BrimUsdValue> copies(3, a);
  // Growing the vector may move the elements to new memory. A pointer copied bit for bit would
  // still aim at the old place, so each copy has to point into its own inline bytes.
  copies.push_back(a);
  for (const BrimUsdValue& c : copies) {
    EXPECT_EQ(c.data, c.inline_data);
    // aux can also point into the inline bytes, and must keep its offset of 4 there, which is the
    // second word, 6.
    EXPECT_EQ(c.aux, uint64_t(uintptr_t(c.inline_data + 4)));
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(uintptr_t(c.aux)), 6u);
  }
  const float outside = 2;
  BrimUsdValue view;
  view.data = &outside;
  BrimUsdValue copy(view);
  // A pointer to memory outside the value is copied unchanged: the copy is another view of the
  // same number, and the memory has to outlive both.
  EXPECT_EQ(copy.data, &outside);
}

TEST_F(ValueStage, ToFloatsByCapacity) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "ten", 0, &v));
  ASSERT_EQ(v.count, 10u);
  float out[31];
  // One slot more than the 30 floats of the value, all preset to -1, so that a write past the
  // given capacity shows.
  std::fill(out, out + 31, -1.0f);
  // Capacity counts single numbers, not vectors: 12 floats are the first four of the ten vectors.
  EXPECT_EQ(BrimUsdValue_to_floats(&v, out, 12), 12u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(out[k], float(k));
  EXPECT_EQ(out[12], -1.0f);
  EXPECT_EQ(BrimUsdValue_to_floats(&v, out, 30), 30u);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(out[k], float(k));
  EXPECT_EQ(out[30], -1.0f);
  double d[4];
  // A capacity of 4 may end in the middle of a vector: (0, 1, 2) and then the 3 of the next one.
  EXPECT_EQ(BrimUsdValue_to_doubles(&v, d, 4), 4u);
  EXPECT_EQ(d[3], 3.0);
  int32_t n[40];
  // With room to spare, the result is the number actually written, 10 * 3 = 30.
  EXPECT_EQ(BrimUsdValue_to_ints(&v, n, 40), 30u);
  EXPECT_EQ(n[29], 29);
  // Text and boolean values.
  ASSERT_TRUE(s.read("/A", "tok", 0, &v));
  // A token has one component but no numeric value, so nothing is converted. Its data is a token
  // id, as the next check reads it.
  EXPECT_EQ(BrimUsdValue_to_floats(&v, out, 4), 0u);
  EXPECT_EQ(s.text(*static_cast<const uint32_t*>(v.data)), "hello");
  ASSERT_TRUE(s.read("/A", "flag", 0, &v));
  EXPECT_EQ(BrimUsdValue_to_ints(&v, n, 4), 1u);
  EXPECT_EQ(n[0], 1);
  EXPECT_EQ(BrimUsdValueType_components(kBrimUsdTypeVec3f), 3u);
  EXPECT_EQ(BrimUsdValueType_components(kBrimUsdTypeToken), 1u);
  // A dictionary is not made of a fixed number of scalars, hence 0.
  EXPECT_EQ(BrimUsdValueType_components(kBrimUsdTypeDictionary), 0u);
}

// Floats beyond int32 and NaN have no truncation: NaN gives 0, the rest
// saturate (the test runs under UBSan in the sanitizer build).
TEST(UsdStageValues, ToIntsSaturatesAndMapsNaNToZero) {
  // Casting a double to int32 is undefined when the truncated value does not fit, so the range has
  // to be tested before the cast. Values that fit drop their fraction towards zero: 2.7 gives 2
  // and -2.7 gives -2.
  const double in[] = {std::numeric_limits<double>::quiet_NaN(), 3e9, -3e9, 2.7, -2.7,
                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       2147483647.0, -2147483648.0, 2147483647.5};
  // Matches the inputs by position. The first five entries are used again for the float inputs
  // below, so both lists must start in the same order. The lowest int is written as a subtraction
  // because 2147483648 alone does not fit an int.
  const int32_t expect[] = {0, 2147483647, -2147483647 - 1, 2, -2, 2147483647, -2147483647 - 1, 2147483647,
                            -2147483647 - 1, 2147483647};
  BrimUsdValue v;
  v.value_type = kBrimUsdTypeDouble;
  v.flags = kBrimUsdValueFlagArray;
  v.count = 10;
  v.data = in;
  int32_t out[10];
  ASSERT_EQ(BrimUsdValue_to_ints(&v, out, 10), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(out[k], expect[k]) << k;
  const float fin[] = {std::numeric_limits<float>::quiet_NaN(), 3e9f, -3e9f, 2.7f, -2.7f};
  v.value_type = kBrimUsdTypeFloat;
  v.count = 5;
  v.data = fin;
  ASSERT_EQ(BrimUsdValue_to_ints(&v, out, 5), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], expect[k]) << k;
}

TEST_F(ValueStage, PrimvarsWithIndicesAndABlockedIndex) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdPrimvar pv;
  ASSERT_EQ(BrimUsdStage_read_primvar(s.stage, s.prim("/A"), s.token("primvars:c"), 0, 0, &pv), 1);
  // The value and its indices come back separately: two colours and [1, 0, 1], which stand for
  // three entries. Expanding them is left to the caller.
  EXPECT_EQ(pv.value.count, 2u);
  EXPECT_EQ(pv.value.value_type, uint32_t(kBrimUsdTypeVec3f));
  EXPECT_EQ(pv.indices.count, 3u);
  int32_t idx[3];
  ASSERT_EQ(BrimUsdValue_to_ints(&pv.indices, idx, 3), 3u);
  EXPECT_EQ(std::vector<int32_t>(idx, idx + 3), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(s.text(pv.interpolation), "vertex");
  // No elementSize is written for this primvar, so it reads as 1.
  EXPECT_EQ(pv.element_size, 1);
  EXPECT_EQ(s.text(pv.type_name), "float3[]");
  ASSERT_EQ(BrimUsdStage_read_primvar(s.stage, s.prim("/A"), s.token("primvars:d"), 0, 0, &pv), 1);
  EXPECT_EQ(pv.value.count, 1u);
  EXPECT_EQ(pv.element_size, 3);
  BrimUsdValue zero;
  // pv still holds the three indices of the first read, so this also shows that the call clears
  // them. The block is not passed on as a blocked flag; the caller sees no indices at all.
  EXPECT_EQ(std::memcmp(&pv.indices, &zero, sizeof zero), 0) << "a blocked index leaves the second value all zero";
  EXPECT_EQ(BrimUsdStage_read_primvar(s.stage, s.prim("/A"), s.token("primvars:none"), 0, 0, &pv), 0);
}

TEST_F(ValueStage, DictionariesDecodeOnceWithTheirEntries) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  BrimUsdValue v;
  ASSERT_EQ(BrimUsdStage_read_property_field(s.stage, s.prim("/A"), s.token("withData"), s.token("customData"), &v), 1);
  EXPECT_EQ(v.value_type, uint32_t(kBrimUsdTypeDictionary));
  ASSERT_EQ(v.count, 2u);
  const BrimUsdDictValue* d = static_cast<const BrimUsdDictValue*>(v.data);
  // The entries are told apart by key, so the test does not depend on their order.
  for (uint64_t k = 0; k < v.count; ++k) {
    const std::string key = s.text(d[k].key);
    if (key == "n") {
      int32_t n = 0;
      EXPECT_EQ(BrimUsdValue_to_ints(&d[k].value, &n, 1), 1u);
      EXPECT_EQ(n, 4);
      // Each entry's small value lives inside that entry, which is why the pointer must refer to
      // the array element and not to some temporary it was built from.
      EXPECT_EQ(d[k].value.data, d[k].value.inline_data);
    } else {
      EXPECT_EQ(key, "s");
      EXPECT_EQ(s.text(*static_cast<const uint32_t*>(d[k].value.data)), "text");
    }
  }
  BrimUsdValue again;
  ASSERT_EQ(BrimUsdStage_read_property_field(s.stage, s.prim("/A"), s.token("withData"), s.token("customData"), &again), 1);
  // The decoded entries are kept, and a second read hands out the same array.
  EXPECT_EQ(again.data, v.data);
  EXPECT_EQ(BrimUsdStage_read_property_field(s.stage, s.prim("/A"), s.token("withData"), s.token("kind"), &v), 0);
}

TEST_F(ValueStage, TargetsAreMappedThroughTheReferencePrefix) {
  OpenStage s(root);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  const int32_t inst = s.prim("/Inst");
  const int32_t child = s.prim("/Inst/Child");
  ASSERT_GT(child, 0);
  const BrimUsdTarget* t = nullptr;
  ASSERT_EQ(BrimUsdStage_relationship_targets(s.stage, inst, s.token("r"), &t), 4u);
  char buffer[64];
  // /Asset/Child is moved to /Inst/Child because the reference puts /Asset at /Inst.
  EXPECT_EQ(t[0].prim, child);
  // Property 0 means the target is the prim itself.
  EXPECT_EQ(t[0].property, 0u);
  BrimUsdStage_target_path(s.stage, &t[0], buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/Inst/Child");
  EXPECT_EQ(t[1].prim, child);
  EXPECT_EQ(s.text(t[1].property), "attr");
  BrimUsdStage_target_path(s.stage, &t[1], buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/Inst/Child.attr");
  EXPECT_EQ(t[2].prim, -1);  // outside the referenced prim: not moved, no prim
  BrimUsdStage_target_path(s.stage, &t[2], buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/Elsewhere/X");
  // The path is inside the referenced prim and is therefore moved, even though no prim is there.
  // An index of -1 alone does not tell this case from the previous one; the printed path does.
  EXPECT_EQ(t[3].prim, -1);
  BrimUsdStage_target_path(s.stage, &t[3], buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/Inst/Missing");
  // The result is the full length, 13 characters, even when the buffer is too small. With 4 bytes,
  // three characters and the terminator are written, so a caller can detect the cut and try again.
  EXPECT_EQ(BrimUsdStage_target_path(s.stage, &t[3], buffer, 4), 13u);
  EXPECT_STREQ(buffer, "/In");
  const BrimUsdTarget* again = nullptr;
  EXPECT_EQ(BrimUsdStage_relationship_targets(s.stage, inst, s.token("r"), &again), 4u);
  EXPECT_EQ(again, t);
  const BrimUsdTarget* c = nullptr;
  ASSERT_EQ(BrimUsdStage_attribute_connections(s.stage, inst, s.token("inputs:x"), &c), 1u);
  EXPECT_EQ(c[0].prim, child);
  EXPECT_EQ(s.text(c[0].property), "attr");
  // Connections are not targets, and a prim without the property has none.
  const BrimUsdTarget* untouched = nullptr;
  EXPECT_EQ(BrimUsdStage_relationship_targets(s.stage, inst, s.token("inputs:x"), &untouched), 0u);
  EXPECT_EQ(BrimUsdStage_attribute_connections(s.stage, inst, s.token("r"), &untouched), 0u);
  EXPECT_EQ(BrimUsdStage_relationship_targets(s.stage, s.prim("/A"), s.token("r"), &untouched), 0u);
  // None of the three empty answers wrote to the pointer.
  EXPECT_EQ(untouched, nullptr);
}

}  // namespace
}  // namespace brim
