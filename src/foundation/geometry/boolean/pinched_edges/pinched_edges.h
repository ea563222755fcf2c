// Pinched vertices and duplicate edges: the tables and list steps their
// passes share with the clean-up sequence. The passes are members of
// Solid::Impl (solid/solid.h).
#pragma once

#include <cstdint>

#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_boolean {

// A bitset in 64-bit words, all clear.
inline Vec<uint64_t> Bits_make(uint64_t n) {
  Vec<uint64_t> b;
  b.resize((n + 63) / 64, uint64_t{0});
  return b;
}
inline bool Bits_test(const Vec<uint64_t>& b, uint64_t i) { return (b[i >> 6] >> (i & 63)) & 1u; }
inline void Bits_set(Vec<uint64_t>& b, uint64_t i) { b[i >> 6] |= uint64_t{1} << (i & 63); }

// End vertex -> the smallest halfedge of the current fan reaching it. A
// plain list while small (most fans are), an open-addressing table once it
// outgrows kListMax.
class EndVertexMap {
 public:
  static constexpr uint64_t kListMax = 32;
  void clear();
  // Records h for v, keeping the smaller halfedge when v is present.
  void record(int v, int h);
  // The halfedge recorded for v, -1 when none.
  int find(int v) const;
  bool hashed() const { return !slots_.empty(); }

 private:
  void rehash(uint64_t slot_count);
  void insert_hashed(int v, int h);
  struct Entry {
    int v, h;
  };
  Vec<Entry> list_;
  Vec<Entry> slots_;  // v = -1 when empty
  uint64_t used_ = 0;
};

// Sorts a report or candidate list ascending: a serial stable sort up to
// kSerialSortMax entries, else the parallel radix sort.
constexpr uint64_t kSerialSortMax = 10000;
void Reports_sort(Vec<uint64_t>& list);
// Keeps one copy of each value of a sorted list, in one serial pass.
void Reports_unique_serial(Vec<uint64_t>& list);
// The same in blocks of kUniqueBlock entries, each compacted by a parallel
// scan above kSerialSortMax entries; serial below.
constexpr uint64_t kUniqueBlock = 65536;
void Reports_unique(Vec<uint64_t>& list);

}  // namespace brim_boolean
