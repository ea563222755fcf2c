// Lock-free disjoint sets for the boolean kernels.
//
// Any number of threads may call find and unite on one structure at once.
// Each element has one 64-bit word, the parent index in bits 0-31 and the
// rank in bits 32-62 (bit 63 stays clear), changed only by compare-and-swap
// of the whole word so parent and rank move together. Once all unites have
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

  // The raw word of element i, for callers that read ranks.
  uint64_t word(uint32_t i) const { return words_[i].load(std::memory_order_relaxed); }
  static uint32_t parent_of(uint64_t word) { return static_cast<uint32_t>(word); }
  static uint32_t rank_of(uint64_t word) { return static_cast<uint32_t>(word >> 32) & 0x7fffffffu; }

 private:
  std::vector<std::atomic<uint64_t>> words_;
};

}  // namespace brim_boolean
