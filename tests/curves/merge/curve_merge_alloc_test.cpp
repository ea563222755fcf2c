// Merge when memory runs short: every refused allocation ends in the full
// network or in an unchanged copy of the source, never in a crash or in a
// network with a pass silently left out.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../curves_fixtures.h"
#include "curves/merge/curve_merge.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::OwnedCurves;

// What callers can see of a curve set, floats as bit patterns.
struct CurveState {
  std::vector<uint32_t> positions;
  std::vector<int32_t> offsets, closed, ids;
  uint32_t next_id = 0;
  std::vector<uint32_t> weights;
  bool operator==(const CurveState&) const = default;
};

std::vector<uint32_t> Bits(const float* v, uint64_t n) {
  std::vector<uint32_t> out(n);
  if (n) std::memcpy(out.data(), v, n * sizeof(float));
  return out;
}

CurveState StateOf(const Curves* c) {
  CurveState s;
  const uint64_t n = Curves_point_count(c);
  for (const FloatArray* a : {&c->positions.x, &c->positions.y, &c->positions.z}) {
    const std::vector<uint32_t> b = Bits(a->data, n);
    s.positions.insert(s.positions.end(), b.begin(), b.end());
  }
  s.offsets.assign(c->offsets.data, c->offsets.data + c->offsets.count);
  s.closed.assign(c->closed.data, c->closed.data + c->closed.count);
  s.ids.assign(c->point_ids.data, c->point_ids.data + c->point_ids.count);
  s.next_id = c->next_point_id;
  if (const AttributeEntry* w = AttributeTable_find(&c->attributes, "w", kCurvesDomainPoint))
    s.weights = Bits(static_cast<const float*>(w->data), w->count);
  return s;
}

// Two crossing lines, a closed square one of whose corners lies on a line's
// point, and an open curve whose end sits on the square: clusters,
// crossings, a closed loop cut at a junction and a point attribute.
void BuildFixture(OwnedCurves& c) {
  test::BuildCurves(c.get(), {{{{-2, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {2, 0, 0}}},
                              {{{0.5f, -1, 0.001f}, {0.5f, 1, 0.001f}}},
                              {{{-1, 0.002f, 0}, {-1, 1, 0}, {-3, 1, 0}, {-3, -1, 0}}, 1},
                              {{{-3, 1.001f, 0}, {-4, 2, 0}, {-5, 2, 0}}}});
  const uint64_t n = Curves_point_count(c.get());
  AttributeEntry* w = AttributeTable_add(&c->attributes, "w", kAttributeFloat, kCurvesDomainPoint, n, 1);
  ASSERT_TRUE(w);
  for (uint64_t i = 0; i < n; ++i) static_cast<float*>(w->data)[i] = 0.5f + static_cast<float>(i);
}

TEST(CurvesMergeMemory, EveryRefusedAllocationGivesTheNetworkOrTheSource) {
  OwnedCurves src;
  BuildFixture(src);
  const CurveState source = StateOf(src.get());
  CurveState full;
  {
    OwnedCurves out;
    ASSERT_EQ(Curves_merge(src.get(), 0.01f, out.get()), 1);
    full = StateOf(out.get());
    ASSERT_NE(full, source);
    ASSERT_FALSE(full.ids.empty());
  }
  int refused_rounds = 0, failures = 0;
  for (uint64_t n = 1; n < 100000; ++n) {
    OwnedCurves out;
    int result;
    bool refused;
    {
      test::HeapFailScope fail(n);
      result = Curves_merge(src.get(), 0.01f, out.get());
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(StateOf(out.get()) == full);
      break;
    }
    ++refused_rounds;
    SCOPED_TRACE(n);
    const CurveState got = StateOf(out.get());
    if (result == 1) {
      EXPECT_TRUE(got == full) << "a refusal was reported as the full network";
    } else if (result == 0) {
      ++failures;
      EXPECT_TRUE(got == source) << "a failure must leave the unchanged source";
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(Curves_point_count(out.get()), 0u);
    }
    EXPECT_TRUE(StateOf(src.get()) == source);
  }
  EXPECT_GT(refused_rounds, 10);
  EXPECT_GT(failures, 0);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The address space the process maps now, in bytes.
uint64_t MappedBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// About 2 GB of candidate pairs, since a few long segments widen the
// midpoint search for all of them. With 1 GiB of address space to spare the
// merge has to fail cleanly: the unchanged source, or no set at all.
void MergeUnderAnAddressLimit() {
  OwnedCurves c;
  const int total = 20011, per_curve = 2859;
  for (int start = 0, k = 0; start < total; start += per_curve, ++k) {
    VectorArray p;
    VectorArray_init(&p);
    for (int i = start; i < std::min(total, start + per_curve); ++i) {
      const float r = 1.0f + static_cast<float>(i) / per_curve;
      VectorArray_push(&p, Vec3{std::cos(0.01f * i) * r, 0.0005f * i, std::sin(0.01f * i) * r});
    }
    Curves_add_curve(c.get(), &p, k < 3 ? 1 : 0);
    VectorArray_free(&p);
  }
  const CurveState source = StateOf(c.get());
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = MappedBytes() + (uint64_t{1} << 30);
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  OwnedCurves out;
  const int result = Curves_merge(c.get(), 0.01f, out.get());
  if (result == 1) std::_Exit(4);  // the whole network cannot fit in the limit
  if (result == 0 && !(StateOf(out.get()) == source)) std::_Exit(5);
  if (result == -1 && Curves_point_count(out.get()) != 0) std::_Exit(6);
  std::_Exit(0);
}

TEST(CurvesMergeMemory, LargeMergeUnderAnAddressLimitFailsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MergeUnderAnAddressLimit(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace brim
