// Items of a mesh (faces, corners) listed under the points they touch, the
// shared core of the vertex-face and vertex-corner lists.
//
// `visit(lo, hi, emit)` walks the items [lo, hi) in order and calls
// emit(point, value) for each of their points below the point count. Both
// builders give the same lists: offsets of points + 1 entries and, under
// each point, its values in visit order.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/parallel/parallel.h"

namespace brim {

// One pass to count, one to place; `off[p]` serves as p's cursor while
// placing and is moved back to p's start afterwards.
template <class Visit>
void PointLists_build_serial(uint64_t items, uint64_t points, uint32_t* off, uint32_t* list, Visit&& visit) {
  std::memset(off, 0, (points + 1) * sizeof(uint32_t));
  visit(uint64_t{0}, items, [&](uint32_t p, uint32_t) { ++off[p + 1]; });
  for (uint64_t p = 0; p < points; ++p) off[p + 1] += off[p];
  visit(uint64_t{0}, items, [&](uint32_t p, uint32_t v) { list[off[p]++] = v; });
  for (uint64_t p = points; p > 0; --p) off[p] = off[p - 1];
  off[0] = 0;
}

// The parallel form: a stable bucket pass on the high bits of the point
// (at most 256 point ranges) writes (point, value) pairs range by range,
// then each range is listed point by point on its own. `pairs` holds one
// entry per emitted value; points >= 1. False, with nothing written to the
// lists, when the bucket table cannot be had.
template <class Visit>
[[nodiscard]] bool PointLists_build_bucketed(uint64_t items, uint64_t points, uint64_t* pairs, uint32_t* off,
                                             uint32_t* list, Visit&& visit) {
  constexpr uint32_t kMaxRanges = 256;
  constexpr uint64_t kMaxChunks = 64;
  uint32_t shift = 0;
  while (((points - 1) >> shift) >= kMaxRanges) ++shift;
  const uint32_t ranges = static_cast<uint32_t>(((points - 1) >> shift) + 1);
  uint64_t start[kMaxRanges + 1];
  const int ok = Parallel_bucket_scan_write(
      items, (items + kMaxChunks - 1) / kMaxChunks, ranges, start,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        visit(lo, hi, [&](uint32_t p, uint32_t) { ++row[p >> shift]; });
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        visit(lo, hi, [&](uint32_t p, uint32_t v) { pairs[row[p >> shift]++] = (uint64_t{p} << 32) | v; });
      });
  if (!ok) return false;

  Parallel_for(0, ranges, 1, [&](uint32_t, uint64_t rlo, uint64_t rhi) {
    for (uint64_t r = rlo; r < rhi; ++r) {
      const uint64_t first = r << shift;
      const uint64_t last = ((r + 1) << shift) < points ? (r + 1) << shift : points;
      if (first >= last) continue;
      const uint32_t begin = static_cast<uint32_t>(start[r]), end = static_cast<uint32_t>(start[r + 1]);
      // The range's own offsets count, then place, then move back, as in
      // the serial form; the entry after the range belongs to the next one.
      uint32_t* o = off + first;
      std::memset(o, 0, (last - first) * sizeof(uint32_t));
      for (uint32_t i = begin; i < end; ++i) ++o[(pairs[i] >> 32) - first];
      uint32_t run = begin;
      for (uint64_t p = 0; p < last - first; ++p) {
        const uint32_t c = o[p];
        o[p] = run;
        run += c;
      }
      for (uint32_t i = begin; i < end; ++i) list[o[(pairs[i] >> 32) - first]++] = static_cast<uint32_t>(pairs[i]);
      for (uint64_t p = last - first; p > 1; --p) o[p - 1] = o[p - 2];
      o[0] = begin;
    }
  });
  off[points] = static_cast<uint32_t>(start[ranges]);
  return true;
}

}  // namespace brim
