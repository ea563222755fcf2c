// The serial phases of the cables laid along sources: cable counts scaled
// under max_count, child radii per parent id against a brute force, plans
// in source order, and the near lists against a regrouping of the plans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_along/cable_cables_along.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Curves and the source snapshot taken from them, freed together. Add the lines first, then any
// attributes, then call snapshot, because the sources are built from the curves as they stand at
// that moment.
struct Strands {
  Curves c;
  // Zeroed so that the destructor passes a defined value to the free call even if snapshot was
  // never reached.
  CableSources src{};
  Strands() { Curves_init(&c); }
  ~Strands() {
    CableBuilder_sources_free(&src);
    Curves_free(&c);
  }
  // A straight curve along x of `length` at height y, `n` points.
  void line(float length, float y, int n, float radius) {
    for (int i = 0; i < n; ++i) {
      // With n = 1 the divisor becomes 1 instead of 0 and the single point lies at x = 0. With
      // length 4 and n = 21 the step is 0.2.
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{length * float(i) / float(n > 1 ? n - 1 : 1), y, 0}));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
  // A failed ASSERT returns only from this helper, not from the test that called it.
  void snapshot(int mode) {
    const float up[3] = {0, 1, 0};
    ASSERT_EQ(CableBuilder_sources_build(&c, mode, up, &src), 1);
  }
};

// The planning functions are given settings that went through CableAlong_effective_settings, not
// the raw fields. The full cover range makes the covered length equal the source's length.
CablesSectionSettings Settings(int32_t count, float density, int32_t max_count) {
  CablesSectionSettings s;
  CablesSectionSettings_init(&s);
  s.count = count, s.density = density, s.max_count = max_count;
  s.cover_range_min = 0.0f, s.cover_range_max = 1.0f;
  return CableAlong_effective_settings(s);
}

TEST(CableAlongCounts, ScaledUnderMaxCount) {
  Strands st;
  st.line(2, 0, 5, 0.01f), st.line(3, 1, 5, 0.01f), st.line(4, 2, 5, 0.01f);
  st.snapshot(2);
  uint32_t counts[3];
  CablesSectionSettings s = Settings(2, 0.0f, 2000);
  EXPECT_EQ(CableAlong_cable_counts(&st.src, &s, counts), 6u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(counts[k], 2u);
  s = Settings(2, 0.0f, 4);  // 2 x 4/6 = 1.33 each, rounded to 1
  EXPECT_EQ(CableAlong_cable_counts(&st.src, &s, counts), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(counts[k], 1u);
  // Density over the covered length, against the rule in double; the
  // total never above max_count.
  struct Case {
    int32_t count;
    float density, lo, hi;
    int32_t max_count;
  };
  // Worked cases on lengths 2, 3 and 4. Count 3 with density 7 asks for 17, 24 and 31, in all 72;
  // scaled by 10/72 they round to 2, 3 and 4, so 9 of the 10 allowed. Density 0.7 under a maximum
  // of 1 scales to 0.22, 0.33 and 0.44, which all round to 0. Count -3 with density 1 gives -1, 0
  // and 1, so only the last source gets a cable.
  for (const Case c : {Case{0, 1.3f, 0.0f, 1.0f, 2000}, Case{1, 2.6f, 0.25f, 0.75f, 2000}, Case{3, 7.0f, 0.0f, 1.0f, 10},
                       Case{0, 0.7f, 0.0f, 1.0f, 1}, Case{5, 0.0f, 0.0f, 1.0f, 0}, Case{-3, 1.0f, 0.0f, 1.0f, 100}}) {
    CablesSectionSettings raw;
    CablesSectionSettings_init(&raw);
    raw.count = c.count, raw.density = c.density, raw.max_count = c.max_count;
    raw.cover_range_min = c.lo, raw.cover_range_max = c.hi;
    s = CableAlong_effective_settings(raw);
    const uint32_t total = CableAlong_cable_counts(&st.src, &s, counts);
    double sum = 0, w[3];
    // The wanted number stays fractional here, since rounding before scaling would change the
    // result. 2 + k is the length of source k.
    for (int k = 0; k < 3; ++k) sum += w[k] = double(c.density) * (2 + k) * (c.hi - c.lo) + c.count;
    // Scaling only ever shrinks: a sum within max_count keeps the factor 1.
    const double f = sum > c.max_count ? c.max_count / sum : 1.0;
    int64_t run = 0;
    for (int k = 0; k < 3; ++k) {
      int64_t want = int64_t(std::floor(w[k] * f + 0.5));
      want = want < 0 ? 0 : want;
      // Rounding up on several sources can still pass the maximum, so later sources take only what
      // the earlier ones left.
      if (run + want > c.max_count) want = c.max_count - run;
      if (want < 0) want = 0;
      run += want;
      EXPECT_EQ(int64_t(counts[k]), want) << c.count << " " << c.density << " " << k;
    }
    EXPECT_EQ(int64_t(total), run);
    EXPECT_LE(int64_t(total), c.max_count < 0 ? 0 : c.max_count);
  }
}

TEST(CableAlongChildRadius, LargestFirstPointRadiusPerParent) {
  Strands st;
  st.line(2, 0, 5, 0.05f), st.line(2, 1, 5, 0.05f), st.line(2, 2, 5, 0.05f);  // three sources
  struct Child {
    int parent;  // source index, or -1 for an id no source has
    int points;
    int64_t flags;
    float radius;
  };
  // Source 0 expects 0.031 because the hidden child's 0.9 is ignored. Source 1 expects 0.02
  // because a one-point child and one flagged kCableFlagNoLayer are ignored while a rigid one
  // counts. The ignored radii are larger than the expected ones, so counting one by mistake would
  // show.
  const std::vector<Child> children = {{0, 4, 0, 0.011f},  {0, 4, 0, 0.031f},          {0, 4, kCableFlagHidden, 0.9f},
                                       {1, 1, 0, 0.8f},    {1, 3, kCableFlagNoLayer, 0.7f}, {1, 3, kCableFlagRigid, 0.02f},
                                       {-1, 4, 0, 0.5f},   {2, 3, 0, 0.004f}};
  for (const Child& ch : children) st.line(1, 5, ch.points, ch.radius);
  // Comes after every line has been added, so that the sources and the children all have
  // attributes. Child i is curve 3 + i.
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&st.c), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&st.c, &v), 1);
  for (int j = 0; j < 3; ++j) v.flags[j] = kCableFlagBase, v.layer[j] = 0, v.parent[j] = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const int j = int(3 + i);
    v.layer[j] = 1, v.flags[j] = children[i].flags;
    v.parent[j] = children[i].parent < 0 ? 12345 : v.id[children[i].parent];
    // A larger radius at the second point never counts.
    st.c.radius.data[st.c.offsets.data[j] + (children[i].points > 1 ? 1 : 0)] = children[i].points > 1 ? 5.0f : 0.8f;
    // Written after the line above, which for a one-point child hits this same point; the child's
    // listed radius is the one that stays.
    st.c.radius.data[st.c.offsets.data[j]] = children[i].radius;
  }
  st.snapshot(0);
  // Mode 0 must pick just the three base curves. Children taken as sources would raise the count
  // and shift the results.
  ASSERT_EQ(st.src.cable_count, 3u);
  float got[3] = {0, 0, 0};
  ASSERT_EQ(CableAlong_child_radius(&st.c, &st.src, got), 1);
  EXPECT_FLOAT_EQ(got[0], 0.031f);
  EXPECT_FLOAT_EQ(got[1], 0.02f);
  EXPECT_FLOAT_EQ(got[2], 0.004f);
  // Without the attributes: untouched.
  Strands plain;
  plain.line(2, 0, 5, 0.05f);
  plain.snapshot(2);
  float none[1] = {0};
  // Missing attributes are not an error: the call returns 1 and leaves the caller's 0 in place.
  EXPECT_EQ(CableAlong_child_radius(&plain.c, &plain.src, none), 1);
  EXPECT_EQ(none[0], 0.0f);
}

TEST(CableAlongPlans, SourceOrderAndFirstPlan) {
  Strands st;
  st.line(4, 0, 21, 0.02f), st.line(4, 1, 21, 0.02f), st.line(4, 2, 21, 0.02f);
  st.snapshot(2);
  CablesSectionSettings s = Settings(0, 1.0f, 2000);
  // Set on the already effective settings, so these values reach the planner as written.
  s.hang = 0.0f, s.dangle = 0.0f, s.length_range_min = 0.5f, s.length_range_max = 2.0f;
  uint32_t counts[3];
  const uint32_t T = CableAlong_cable_counts(&st.src, &s, counts);
  // Density 1 on length 4 gives 4 cables per source, 12 in all. The buffers and expectations below
  // rely on this number.
  ASSERT_EQ(T, 12u);
  CableAlongContext ctx{};
  // The up vector is the y axis, the same one that snapshot used to build the sources.
  ctx.settings = &s, ctx.sources = &st.src, ctx.up[1] = 1.0f;
  ctx.radius_min = s.radius_range_min, ctx.radius_max = s.radius_range_max;
  ctx.grip_min = s.grip_range_min, ctx.grip_max = s.grip_range_max;
  ctx.slack_min = s.slack_range_min, ctx.slack_max = s.slack_range_max;
  std::vector<CablePlan> plans(T);
  memset(plans.data(), 0, T * sizeof(CablePlan));
  // `first` has one entry more than there are sources: plans first[k] up to but not including
  // first[k + 1] belong to source k.
  std::vector<uint32_t> first(4), points(T);
  CableAlong_plan_cables(&ctx, counts, plans.data(), first.data(), points.data());
  EXPECT_EQ(first, (std::vector<uint32_t>{0, 4, 8, 12}));
  for (uint32_t p = 0; p < T; ++p) {
    // Plan 6, for example, is cable 2 of source 1.
    EXPECT_EQ(plans[p].source, p / 4);
    EXPECT_EQ(plans[p].index, p % 4);
    // A cable that could not be planned keeps its slot and reports 0 points, so the numbering of
    // the others does not shift.
    EXPECT_EQ(points[p] > 0, plans[p].planned == 1);
  }
}

// Random plans regrouped by brute force: for each source, the planned
// plans listing it, in plan order.
TEST(CableAlongNearLists, EqualARegroupingOfThePlans) {
  // A fixed seed, so a failure repeats with the same plans.
  uint64_t state = 99;
  auto next = [&](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the high bits, because the low bits of a generator modulo a power of two repeat after
    // short periods.
    return uint32_t((state >> 33) % n);
  };
  for (uint32_t sources : {1u, 5u, 40u}) {
    for (uint32_t T : {0u, 1u, 7u, 300u}) {
      std::vector<CablePlan> plans(T);
      if (T) memset(plans.data(), 0, T * sizeof(CablePlan));
      for (CablePlan& p : plans) {
        p.planned = next(4) != 0;
        p.source = next(sources);
        p.near_count = uint8_t(next(9));
        // The same source can come up twice in one plan, and the plan is then expected twice in
        // that source's list. With a single source, a plan with 5 near entries appears 5 times.
        for (uint32_t i = 0; i < p.near_count; ++i) p.near[i] = next(sources);
      }
      std::vector<uint32_t> first(sources + 2);
      // Allocated by the call and owned by the test, which frees it with Heap_free in each round.
      uint32_t* list = nullptr;
      ASSERT_EQ(CableAlong_near_lists(plans.data(), T, sources, first.data(), &list), 1);
      for (uint32_t k = 0; k < sources; ++k) {
        std::vector<uint32_t> want;
        for (uint32_t p = 0; p < T; ++p)
          if (plans[p].planned)
            for (uint32_t i = 0; i < plans[p].near_count; ++i)
              if (plans[p].near[i] == k) want.push_back(p);
        // Checked before the range is copied, since a reversed pair of bounds would make the
        // vector's constructor read outside the list.
        ASSERT_LE(first[k], first[k + 1]);
        const std::vector<uint32_t> got(list + first[k], list + first[k + 1]);
        EXPECT_EQ(got, want) << sources << " " << T << " " << k;
      }
      Heap_free(list);
    }
  }
}

}  // namespace
}  // namespace brim
