// The report and candidate lists of the clean-up: sorting, removal of
// repeated values, and the end-vertex table of the duplicate-edge search.
#include <algorithm>
#include <utility>

#include "foundation/geometry/boolean/pinched_edges/pinched_edges.h"
#include "foundation/geometry/boolean/radix_sort/radix_sort.h"
#include "runtime/hash/hash.h"

namespace brim_boolean {

// Holds the list steps and the lookup table behind the pinch and duplicate-edge passes, with a
// serial path for short input and another for long. Reports are sorted first and then made unique,
// since both unique forms compare neighbours and miss repeats in an unsorted list. EndVertexMap
// serves one fan at a time: it starts as a list, moves its entries to a hash table when the list
// outgrows its limit, and returns to the list on clear.
void Reports_sort(Vec<uint64_t>& list) {
  if (list.size() <= kSerialSortMax) std::stable_sort(list.begin(), list.end());
  else parallel_sort_u64(list.data(), list.size());
}

void Reports_unique_serial(Vec<uint64_t>& list) {
  const uint64_t kept = static_cast<uint64_t>(std::unique(list.begin(), list.end()) - list.begin());
  list.resize(kept);
}

namespace {

// Compaction of one block into the list: an entry stays when it differs
// from its predecessor, the block's first when it differs from the last
// entry already kept.
struct UniqueScan {
  const uint64_t* block;
  uint64_t* out;
  const uint64_t* last_kept;  // null when nothing is kept yet
  // Entries kept so far; final_pass also uses it as the write index, so it must enter a range
  // holding the number kept before lo.
  uint64_t count;
  UniqueScan fresh() const { return {block, out, last_kept, 0}; }
  bool keeps(uint64_t i) const {
    if (i > 0) return block[i] != block[i - 1];
    return !last_kept || block[0] != *last_kept;
  }
  void pre_pass(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) count += keeps(i);
  }
  void final_pass(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i)
      if (keeps(i)) out[count++] = block[i];
  }
  void absorb(const UniqueScan& b) { count += b.count; }
};

constexpr uint64_t kCopyGrain = 10000;

}  // namespace

void Reports_unique(Vec<uint64_t>& list) {
  const uint64_t n = list.size();
  if (n <= kSerialSortMax) {
    Reports_unique_serial(list);
    return;
  }
  Vec<uint64_t> scratch(kUniqueBlock);
  uint64_t kept = 0;
  for (uint64_t b = 0; b < n; b += kUniqueBlock) {
    const uint64_t len = std::min(kUniqueBlock, n - b);
    // The block is compared from a copy because the compaction writes into the same list. At most
    // one entry is kept per entry read, so the writes do not reach blocks still to be copied.
    brim_parallel::copy(brim_parallel::ExecutionPolicy::Parallel, list.data() + b, list.data() + b + len,
                        scratch.data());
    // Carries the comparison over the block border: if 7 was kept last and the next block begins
    // with 7, that 7 is dropped.
    const uint64_t last = kept ? list[kept - 1] : 0;
    UniqueScan body{scratch.data(), list.data() + kept, kept ? &last : nullptr, 0};
    brim_parallel::scan(brim_parallel::IndexRange{0, len, kCopyGrain}, body);
    kept += body.count;
  }
  list.resize(kept);
}

void EndVertexMap::clear() {
  list_.resize(0);
  // Dropping the slots makes hashed() false, so the next fan starts with the list again.
  if (!slots_.empty()) slots_ = Vec<Entry>();
  used_ = 0;
}

// slot_count must be a power of two, as probing masks the hash with size - 1; 128 at first and
// doubling keep it so.
void EndVertexMap::rehash(uint64_t slot_count) {
  Vec<Entry> old = std::move(slots_);
  slots_ = Vec<Entry>();
  slots_.resize(slot_count, Entry{-1, -1});
  used_ = 0;
  for (const auto& e : old)
    if (e.v != -1) insert_hashed(e.v, e.h);
}

void EndVertexMap::insert_hashed(int v, int h) {
  // Keeps the table at most half full, so a probe for an absent vertex meets an empty slot and
  // ends. With 128 slots and 64 used, 2 * 65 > 128 and the table grows to 256. A vertex of -1 must
  // not be recorded, as it marks an empty slot.
  if (2 * (used_ + 1) > slots_.size()) rehash(2 * slots_.size());
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = brim::SplitMix64_mix(static_cast<uint64_t>(v)) & mask;; s = (s + 1) & mask) {
    if (slots_[s].v == v) {
      slots_[s].h = std::min(slots_[s].h, h);
      return;
    }
    if (slots_[s].v == -1) {
      slots_[s] = {v, h};
      ++used_;
      return;
    }
  }
}

void EndVertexMap::record(int v, int h) {
  if (hashed()) {
    insert_hashed(v, h);
    return;
  }
  for (auto& e : list_) {
    if (e.v == v) {
      e.h = std::min(e.h, h);
      return;
    }
  }
  list_.push_back({v, h});
  // The 33rd distinct vertex triggers the move to 128 slots.
  if (list_.size() > kListMax) {
    rehash(4 * kListMax);
    for (const auto& e : list_) insert_hashed(e.v, e.h);
    list_.resize(0);
  }
}

int EndVertexMap::find(int v) const {
  if (!hashed()) {
    for (const auto& e : list_)
      if (e.v == v) return e.h;
    return -1;
  }
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = brim::SplitMix64_mix(static_cast<uint64_t>(v)) & mask;; s = (s + 1) & mask) {
    if (slots_[s].v == v) return slots_[s].h;
    if (slots_[s].v == -1) return -1;
  }
}

}  // namespace brim_boolean
