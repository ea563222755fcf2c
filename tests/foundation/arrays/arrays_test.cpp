// Kernel arrays: exact growth, the shrink rule, shared storage, and the 3x3
// inverse.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <vector>

#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_boolean {
namespace {

Vec<int> Counting(uint64_t n) {
  Vec<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(KernelVec, ResizeShrinksOnlyBelowHalfOfMoreThanSixteen) {
  struct Case {
    uint64_t from, to, capacity;
  };
  const Case cases[] = {
      {20, 0, 0},    // 0 < 10 and 20 > 16: storage freed
      {16, 10, 16},  // 16 elements are never shrunk
      {100, 50, 100},
      {100, 49, 49},
      {10, 30, 30},  // growth is exact
  };
  for (const Case& c : cases) {
    Vec<int> v = Counting(c.from);
    v.resize(c.to);
    EXPECT_EQ(v.size(), c.to);
    EXPECT_EQ(v.capacity(), c.capacity) << c.from << " -> " << c.to;
    if (c.capacity == 0) {
      EXPECT_EQ(v.data(), nullptr);
    }
    for (uint64_t i = 0; i < std::min(c.from, c.to); ++i) ASSERT_EQ(v[i], int(i));
  }
}

TEST(KernelVec, ResizeWithValueFillsOnlyAddedElements) {
  for (uint64_t grow : {uint64_t{5}, uint64_t{50000}}) {  // serial and pooled fills
    Vec<int> v = Counting(10);
    v.resize(10 + grow, -3);
    for (uint64_t i = 0; i < 10; ++i) ASSERT_EQ(v[i], int(i));
    for (uint64_t i = 10; i < 10 + grow; ++i) ASSERT_EQ(v[i], -3);
  }
  Vec<int> v = Counting(10);
  v.resize(8, 99);
  v.resize(10, 99);
  EXPECT_EQ(v[7], 7);
  EXPECT_EQ(v[8], 99) << "regrown elements are added ones";
  v.set_size(4);
  EXPECT_EQ(v.size(), 4u);
}

TEST(KernelVec, PushBackStartsAt128AndDoubles) {
  Vec<uint64_t> v;
  v.push_back(1);
  EXPECT_EQ(v.capacity(), 128u);
  for (uint64_t i = 1; i < 129; ++i) v.push_back(i + 1);
  EXPECT_EQ(v.capacity(), 256u);
  for (uint64_t i = 0; i < 129; ++i) ASSERT_EQ(v[i], i + 1);
  // A value read from the array itself survives the move.
  Vec<uint64_t> w(128);
  std::iota(w.begin(), w.end(), uint64_t{0});
  w.push_back(w[5]);
  EXPECT_EQ(w.back(), 5u);
}

TEST(KernelVec, CopiesAndReservesKeepTheContents) {
  Vec<int> big = Counting(30000);  // pooled copy
  Vec<int> copy(big);
  EXPECT_EQ(copy.capacity(), 30000u);
  for (uint64_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], int(i));
  copy.reserve(40000);
  EXPECT_EQ(copy.capacity(), 40000u);
  EXPECT_EQ(copy.size(), 30000u);
  EXPECT_EQ(copy[29999], 29999);
  copy.shrink_to_fit();
  EXPECT_EQ(copy.capacity(), 30000u);
  Vec<int> moved(std::move(copy));
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(moved.size(), 30000u);
}

// Raises this thread's cancel flag for the scope: the loop layer then throws
// operation_cancelled from every pooled copy and fill.
class ArmedCancel {
 public:
  ArmedCancel() : prev_(brim::Parallel_set_cancel_flag(&flag_)) {}
  ~ArmedCancel() { brim::Parallel_set_cancel_flag(prev_); }
  ArmedCancel(const ArmedCancel&) = delete;
  ArmedCancel& operator=(const ArmedCancel&) = delete;

 private:
  std::atomic<uint32_t> flag_{1};
  const std::atomic<uint32_t>* prev_;
};

struct CancelledStep {
  const char* name;
  uint64_t size;  // elements of the vector before the step
  std::function<void(Vec<int>&)> step;
  uint64_t probe;  // elements of the block the step would have made
};

// Every step that copies into a new block through the loop layer: above
// 10,000 elements when growing, above 1,000,000 when shrinking.
std::vector<CancelledStep> Cancelled_steps() {
  return {
      {"copy", 30000, [](Vec<int>& v) { const Vec<int> c(v); }, 30000},
      {"reserve", 30000, [](Vec<int>& v) { v.reserve(40000); }, 40000},
      {"resize_grow", 30000, [](Vec<int>& v) { v.resize(40000); }, 40000},
      {"resize_grow_with_value", 30000, [](Vec<int>& v) { v.resize(40000, 7); }, 40000},
      {"push_back_at_capacity", 30000, [](Vec<int>& v) { v.push_back(1); }, 60000},
      {"resize_shrink", 2500000, [](Vec<int>& v) { v.resize(1200000); }, 1200000},
  };
}

// A cancelled step throws, leaves the vector as it was, and frees the new
// block: were it kept, every round would leave one more block behind and
// the probe allocation of the same size would keep landing elsewhere.
TEST(KernelVec, CancelledCopiesLeaveTheVectorAndFreeTheNewBlock) {
  for (const CancelledStep& c : Cancelled_steps()) {
    SCOPED_TRACE(c.name);
    Vec<int> v = Counting(c.size);
    const int* data = v.data();
    const uint64_t capacity = v.capacity();
    std::set<const void*> probes;
    for (int round = 0; round < 64; ++round) {
      {
        ArmedCancel cancel;
        EXPECT_THROW(c.step(v), brim_parallel::operation_cancelled);
      }
      ASSERT_EQ(v.size(), c.size);
      ASSERT_EQ(v.capacity(), capacity);
      ASSERT_EQ(v.data(), data);
      const Vec<int> probe(c.probe);
      probes.insert(probe.data());
    }
    for (uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], int(i));
#if !BRIM_HEAP_SYSTEM  // the C runtime under a sanitizer holds freed blocks back; its leak check covers this
    EXPECT_LE(probes.size(), 4u);
#endif
  }
}

TEST(KernelSharedVec, CopiesShareUntilAWriterAsksForItsOwn) {
  Vec<int> src = Counting(20);
  src.reserve(40);
  SharedVec<int> a(src);
  EXPECT_EQ(a.view().capacity(), 20u) << "a deep copy holds exactly the size";
  SharedVec<int> b = a;
  EXPECT_EQ(a.owners(), 2);
  EXPECT_EQ(a.data(), b.data());
  b.make_unique();
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(a.owners(), 1);
  EXPECT_EQ(b.owners(), 1);
  b.vec()[0] = 100;
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b[0], 100);

  // A sole owner keeps its storage and spare capacity.
  b.vec().reserve(64);
  const int* before = b.data();
  b.make_unique();
  EXPECT_EQ(b.data(), before);
  EXPECT_EQ(b.view().capacity(), 64u);

  b.release();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.owners(), 0);
}

TEST(KernelSmallVectors, InverseOfIdentityAndOfASingularMatrix) {
  const linalg::double3x3 id{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const linalg::double3x3 inv = linalg::inverse3(id);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(inv.col[c][r], r == c ? 1.0 : 0.0);

  // Columns are stored as columns: m * inverse(m) is the identity.
  const linalg::double3x3 m{{{2, 0, 1}, {1, 3, 0}, {0, 1, 4}}};
  const linalg::double3x3 mi = linalg::inverse3(m);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m.col[k][r] * mi.col[c][k];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-14);
    }

  const linalg::double3x3 singular{{{1, 2, 3}, {1, 2, 3}, {0, 1, 5}}};
  const linalg::double3x3 bad = linalg::inverse3(singular);
  bool non_finite = false;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) non_finite |= !std::isfinite(bad.col[c][r]);
  EXPECT_TRUE(non_finite);
}

}  // namespace
}  // namespace brim_boolean
