// Lock-free disjoint sets for the boolean kernels.
//
// Any number of threads may call find and unite on one structure at once.
// Each element has one 64-bit word, the parent index in bits 0-31 and the
// rank in bits 32-62 and a lock flag in bit 63 (clear unless a caller takes
// it with try_lock), changed only by compare-and-swap or exchange of the
// whole word so parent, rank and lock move together. Once all unites have
// returned, the partition does not depend on timing (the representative of
// a set may), and a root of rank 0 is alone in its set. The structure owns
// its words and can be moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace brim_boolean {

class UnionFind {
 public:
  UnionFind() = default;
  // n singletons: parent i, rank 0. Parallel above 10,000 elements.
  explicit UnionFind(uint64_t n);

  uint64_t size() const { return words_.size(); }

  // The root of x's set; halves x's path on the way.
  uint32_t find(uint32_t x);
  // Merges the sets of a and b and returns a root of the merged set. The
  // lower rank goes under the higher; between equal ranks the larger index
  // goes under the smaller, whose rank grows.
  uint32_t unite(uint32_t a, uint32_t b);

  // Locks x's root: true when that root was unlocked and the flag was set
  // by this call. *root (may be null) gets the root tried.
  bool try_lock(uint32_t x, uint32_t* root = nullptr);
  // Clears i's lock flag.
  void unlock(uint32_t i);
  // Puts the locked root `loser` under the locked root `target` and
  // unlocks both in one exchange each; target's rank grows by 1 when the
  // two ranks were equal. Returns target.
  uint32_t link_and_unlock(uint32_t loser, uint32_t target);
  static constexpr uint64_t kLockBit = uint64_t{1} << 63;

  // The raw word of element i, for callers that read ranks.
  uint64_t word(uint32_t i) const { return words_[i].load(std::memory_order_relaxed); }
  static uint32_t parent_of(uint64_t word) { return static_cast<uint32_t>(word); }
  static uint32_t rank_of(uint64_t word) { return static_cast<uint32_t>(word >> 32) & 0x7fffffffu; }

 private:
  std::vector<std::atomic<uint64_t>> words_;
};

}  // namespace brim_boolean
