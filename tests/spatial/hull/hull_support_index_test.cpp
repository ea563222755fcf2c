// The extreme-point index against a brute-force scan, in both of its
// layouts (the input order kept, or re-sorted into grid cells), ties going
// to the smaller input index.
#include <gtest/gtest.h>

#include <numeric>

#include "spatial/hull/hull_fixture.h"

namespace brim {
namespace {

using namespace hulltest;

// Ties an index to a scope. When the input order is kept, s.x points into the caller's own array,
// so the Points must be declared first and outlive this object. The destructor also runs after a
// failed build, so SupportIndex_build has to leave s in a state that can be freed.
struct Index {
  SupportIndex s;
  explicit Index(const Points& p) { ok = SupportIndex_build(&s, p.v.x.data, p.v.y.data, p.v.z.data, p.v.x.count); }
  ~Index() { SupportIndex_free(&s); }
  int ok = 0;
};

// Largest double projection, smaller index on ties.
std::pair<double, uint32_t> Brute(const std::vector<P3>& pts, const double d[3]) {
  double best = -HUGE_VAL;
  uint32_t index = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    // Coordinates are widened before multiplying, so all rounding is that of double. The query's
    // projection is compared with this sum for exact equality, which makes the precision and the
    // order of the terms part of the expected result.
    const double v = d[0] * static_cast<double>(pts[i][0]) + d[1] * static_cast<double>(pts[i][1]) +
                     d[2] * static_cast<double>(pts[i][2]);
    if (v > best) {
      best = v;
      index = static_cast<uint32_t>(i);
    }
  }
  return {best, index};
}

void ExpectQueriesMatch(const std::vector<P3>& pts, const SupportIndex& s) {
  std::vector<std::array<double, 3>> dirs;
  for (const P3& d : Sphere(200, 77)) dirs.push_back({d[0], d[1], d[2]});
  // Along an axis the projection reduces to one signed coordinate, so points sharing an extreme
  // coordinate tie exactly and the index rule is put to the test.
  for (int a = 0; a < 3; ++a) {
    for (double sign : {-1.0, 1.0}) {
      std::array<double, 3> d{0, 0, 0};
      d[a] = sign;
      dirs.push_back(d);
    }
  }
  for (const auto& d : dirs) {
    const auto want = Brute(pts, d.data());
    double proj = 0;
    uint32_t index = 0;
    float point[3];
    ASSERT_TRUE(SupportIndex_query(&s, d.data(), &proj, &index, point));
    EXPECT_EQ(index, want.second);
    EXPECT_EQ(proj, want.first);
    // In the re-sorted layout a point's slot differs from its input index; this catches a query
    // that reports the slot or takes the coordinates from the wrong place.
    EXPECT_EQ((P3{point[0], point[1], point[2]}), pts[index]);
  }
}

TEST(SupportIndex, ShuffledPointsAreRegriddedAndAnswerLikeAScan) {
  auto pts = Ball(50000, 41);
  // Ties: the axis extremes repeated at later indices.
  const std::vector<P3> copy = pts;
  for (int a = 0; a < 3; ++a) {
    size_t hi = 0;
    // Finds the first point with the largest coordinate on axis a. Its duplicate lands at index
    // 50000 + a, so a query along that positive axis must return the earlier index.
    for (size_t i = 0; i < copy.size(); ++i) hi = copy[i][a] > copy[hi][a] ? i : hi;
    pts.push_back(copy[hi]);
  }
  Points p(pts);
  Index idx(p);
  ASSERT_TRUE(idx.ok);
  ASSERT_NE(idx.s.input_index, nullptr) << "random order should be re-sorted";
  // A non-null input_index marks the re-sorted layout. Sorting a copy of it must give 0 to n - 1,
  // which shows that no point was lost or listed twice.
  std::vector<uint32_t> perm(idx.s.input_index, idx.s.input_index + pts.size());
  std::sort(perm.begin(), perm.end());
  std::vector<uint32_t> iota(pts.size());
  std::iota(iota.begin(), iota.end(), 0u);
  EXPECT_EQ(perm, iota);
  ExpectQueriesMatch(pts, idx.s);
}

// A re-sorted index is laid out the same with the pool or inline, and each
// leaf lists its points in input order; the pinned reruns repeat this at 1,
// 2 and 3 processors.
TEST(SupportIndexWorkerCount, RegriddedLayoutDoesNotDependOnTheWorkers) {
  const auto pts = Ball(200000, 45);
  Points p(pts);
  Index pooled(p);
  const int32_t was = Parallel_set_serial(1);
  Index inline_built(p);
  // Restored before the assertions, since a failed ASSERT returns at once and would leave later
  // tests running serially.
  Parallel_set_serial(was);
  ASSERT_TRUE(pooled.ok);
  ASSERT_TRUE(inline_built.ok);
  ASSERT_NE(pooled.s.input_index, nullptr);
  ASSERT_NE(inline_built.s.input_index, nullptr);
  ASSERT_EQ(pooled.s.leaf_count, inline_built.s.leaf_count);
  const uint64_t n = pts.size(), leaves = pooled.s.leaf_count;
  EXPECT_EQ(std::vector<uint32_t>(pooled.s.input_index, pooled.s.input_index + n),
            std::vector<uint32_t>(inline_built.s.input_index, inline_built.s.input_index + n));
  EXPECT_EQ(std::vector<uint32_t>(pooled.s.leaf_first, pooled.s.leaf_first + leaves + 1),
            std::vector<uint32_t>(inline_built.s.leaf_first, inline_built.s.leaf_first + leaves + 1));
  for (uint64_t l = 0; l < leaves; ++l) {
    // Leaf l fills the slots from leaf_first[l] up to, but not including, leaf_first[l + 1].
    // Starting one past the first slot compares neighbours within the leaf only; a leaf of one
    // point compares nothing.
    for (uint32_t i = pooled.s.leaf_first[l] + 1; i < pooled.s.leaf_first[l + 1]; ++i)
      ASSERT_LT(pooled.s.input_index[i - 1], pooled.s.input_index[i]) << "leaf " << l;
  }
}

TEST(SupportIndex, CoherentPointsKeepTheirOrder) {
  // 256-point clusters in sequence: every leaf is one tight cluster.
  std::vector<P3> pts;
  const auto centres = Ball(200, 42, 10.0f);
  const auto cluster = Ball(256, 43, 0.01f);
  for (const P3& c : centres) {
    for (const P3& q : cluster) pts.push_back({c[0] + q[0], c[1] + q[1], c[2] + q[2]});
  }
  Points p(pts);
  Index idx(p);
  ASSERT_TRUE(idx.ok);
  // A null input_index means that slots are input indices, and the shared x pointer shows that the
  // coordinates were not copied.
  EXPECT_EQ(idx.s.input_index, nullptr);
  EXPECT_EQ(idx.s.x, p.v.x.data);
  ExpectQueriesMatch(pts, idx.s);
}

TEST(SupportIndex, FlatAndTinySets) {
  std::vector<std::vector<P3>> sets;
  auto flat = Ball(20000, 44);
  for (P3& q : flat) q[2] = 0;
  sets.push_back(flat);
  sets.push_back({{1, 2, 3}});
  // Three equal points tie in every direction, so each query must answer index 0.
  sets.push_back({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  for (const auto& pts : sets) {
    Points p(pts);
    Index idx(p);
    ASSERT_TRUE(idx.ok);
    ExpectQueriesMatch(pts, idx.s);
  }
  SupportIndex empty;
  // The record is uninitialised here, so even a refused build must set it up: the query and the
  // free below both read it.
  EXPECT_FALSE(SupportIndex_build(&empty, nullptr, nullptr, nullptr, 0));
  const double d[3] = {1, 0, 0};
  double proj;
  uint32_t index;
  EXPECT_FALSE(SupportIndex_query(&empty, d, &proj, &index));
  SupportIndex_free(&empty);
  SupportIndex_free(nullptr);
}

// The hull grows its working buffers by the heap's doubling rule.
TEST(HullBufferGrowth, GrowsByDoublingAndFailsWithoutChange) {
  struct Case {
    uint64_t capacity;
    uint64_t needed;
    uint64_t want;
  };
  // Growth starts at 16 elements and doubles until the need fits: 16 -> 100 goes through 32 and 64
  // to 128. An existing capacity is doubled as it stands, so 24 becomes 48, not 32. Needing 0
  // allocates nothing.
  const Case cases[] = {{0, 1, 16}, {0, 16, 16}, {0, 17, 32}, {16, 16, 16}, {16, 100, 128}, {24, 25, 48}, {0, 0, 0}};
  for (const Case& c : cases) {
    void* buffer = c.capacity ? Heap_alloc(c.capacity * 8) : nullptr;
    uint64_t capacity = c.capacity;
    EXPECT_EQ(Heap_reserve_doubling(&buffer, &capacity, c.needed, 8), 1);
    EXPECT_EQ(capacity, c.want) << c.capacity << " -> " << c.needed;
    if (c.want) static_cast<char*>(buffer)[c.want * 8 - 1] = 1;  // the whole capacity is usable
    Heap_free(buffer);
  }
  void* buffer = Heap_alloc(16);
  void* const before = buffer;
  uint64_t capacity = 2;
  // UINT64_MAX / 4 elements of 8 bytes come to about 2^65 bytes, more than 64 bits can count. The
  // call must refuse rather than wrap to a smaller size, and the caller still owns the old buffer
  // of two elements.
  EXPECT_EQ(Heap_reserve_doubling(&buffer, &capacity, UINT64_MAX / 4, 8), 0);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(capacity, 2u);
  Heap_free(buffer);
}

}  // namespace
}  // namespace brim
