// Curve point filters. Curves are visited in ranges, on the pool for large
// sets; neighbouring curves can share a 16-bit word of the result, so the
// bits are set with an atomic OR on their word.
#include <atomic>
#include <cmath>

#include "curves/arc_length/arc_length.h"
#include "curves/filters/curve_filters.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Marks points of a curve set in a bit array according to a local property of their polyline. Each
// filter calls Start to size the result, visits curves or points, and sets bits through SetBit;
// the bits past the last point are masked once the visits are done. Bits are only ever added after
// Start, so the order in which curves are visited does not affect the result.
constexpr float kDegreesPerRadian = 57.295776f;

// Point 37 lands in word 2, bit 5. Relaxed order is enough because the workers exchange nothing
// but the bits themselves.
void SetBit(BitArray* out, uint64_t i) {
  std::atomic_ref<uint16_t> word(out->words[i >> 4]);
  word.fetch_or(static_cast<uint16_t>(1u << (i & 15)), std::memory_order_relaxed);
}

// out cleared to the point count; false when there is nothing to select.
bool Start(const Curves* c, BitArray* out) {
  if (!out) return false;
  // Dropping the old storage first keeps bits of an earlier result out of this one.
  BitArray_free(out);
  const uint64_t n = Curves_point_count(c);
  if (n == 0) return false;
  if (!BitArray_resize(out, n)) {
    BitArray_free(out);
    return false;
  }
  return true;
}

// body(first point, end point, closed) for every curve, on ranges of curves.
template <class Body>
void ForEachCurve(const Curves* c, BitArray* out, Body&& body) {
  const uint64_t k = Curves_curve_count(c);
  auto range = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      uint64_t f = 0, e = 0;
      if (Curves_point_range(c, i, &f, &e)) body(f, e, Curves_is_closed(c, i));
    }
  };
  if (k < kCurveFilterParallelCurves)
    range(0, 0, k);
  else
    Parallel_for(0, k, kCurveFilterGrain, range);
  BitArray_mask_tail(out);
}

// An open curve of four points gives 1, 2, 2, 1. The size test comes first, so a closed curve of
// one point still has no neighbours, while a closed pair counts its single partner twice.
int OwnNeighbours(uint64_t j, uint64_t n, int closed) {
  if (n < 2) return 0;
  if (closed) return 2;
  return j == 0 || j + 1 == n ? 1 : 2;
}

}  // namespace

// Equality is exact, without tolerance. Modes outside 0 to 4, negative ones included, act as at
// most.
int CurveFilter_compare(double value, double threshold, int32_t mode) {
  switch (mode) {
    case 0: return value == threshold;
    case 1: return !(value == threshold);
    case 2: return value > threshold;
    case 3: return value < threshold;
    case 4: return value >= threshold;
    default: return value <= threshold;
  }
}

void Curves_filter_bend_angle(const Curves* c, float angle, int32_t mode, BitArray* out) {
  if (!Start(c, out)) return;
  const VectorArray* p = &c->positions;
  ForEachCurve(c, out, [&](uint64_t f, uint64_t e, int closed) {
    const uint64_t n = e - f;
    if (!closed && n <= 2) return;
    // Adding n before the modulo keeps the previous index from wrapping below zero: j = 0 of 4
    // points gives 3. Open curves skip both ends, which lack one of the two segments.
    for (uint64_t j = closed ? 0 : 1; j < (closed ? n : n - 1); ++j) {
      const Vec3 at = VectorArray_get(p, f + j);
      const Vec3 a = Vec3_normalized(Vec3_sub(at, VectorArray_get(p, f + (j + n - 1) % n)));
      const Vec3 b = Vec3_normalized(Vec3_sub(VectorArray_get(p, f + (j + 1) % n), at));
      if (Vec3_length_sq(a) <= kCurvesLengthEpsilon || Vec3_length_sq(b) <= kCurvesLengthEpsilon) continue;
      // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN,
      // hence the clamp. The path (0,0,0), (1,0,0), (1,1,0) has dot product 0 and bends by 90
      // degrees.
      const float bend = std::acos(std::fmin(std::fmax(Vec3_dot(a, b), -1.0f), 1.0f)) * kDegreesPerRadian;
      if (CurveFilter_compare(bend, angle, mode)) SetBit(out, f + j);
    }
  });
}

void Curves_filter_boundary(const Curves* c, BitArray* out) {
  if (!Start(c, out)) return;
  ForEachCurve(c, out, [&](uint64_t f, uint64_t e, int closed) {
    if (closed || e - f < 2) return;
    SetBit(out, f);
    SetBit(out, e - 1);
  });
}

void Curves_filter_neighbor_count(const Curves* c, int32_t count, int32_t mode, BitArray* out) {
  if (!Start(c, out)) return;
  const double want = count;
  const uint64_t n = Curves_point_count(c);
  if (!Curves_has_point_ids(c)) {
    ForEachCurve(c, out, [&](uint64_t f, uint64_t e, int closed) {
      for (uint64_t j = 0; j < e - f; ++j)
        if (CurveFilter_compare(OwnNeighbours(j, e - f, closed), want, mode)) SetBit(out, f + j);
    });
    return;
  }
  // Junctions: every point of an id counts the neighbours of all of them.
  const uint64_t ids = static_cast<uint64_t>(c->next_point_id) + 1;
  HeapScope scope;
  auto* totals = scope.calloc_array<uint32_t>(ids);
  if (!totals) return;
  const uint64_t k = Curves_curve_count(c);
  auto id_of = [&](uint64_t p) { return p < c->point_ids.count ? static_cast<uint32_t>(c->point_ids.data[p]) : ~0u; };
  // Runs on one thread because curves sharing an id add to the same total. An open end meeting an
  // inner point of another curve gives 1 + 2 = 3 for both.
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    if (!Curves_point_range(c, i, &f, &e) || e - f < 2) continue;
    for (uint64_t j = 0; j < e - f; ++j) {
      const uint32_t id = id_of(f + j);
      if (id < c->next_point_id) totals[id] += static_cast<uint32_t>(OwnNeighbours(j, e - f, Curves_is_closed(c, i)));
    }
  }
  for (uint64_t p = 0; p < n; ++p) {
    const uint32_t id = id_of(p);
    // Points without a valid id, and points whose curves add nothing, are compared as 0 and can
    // still be selected.
    const uint32_t total = id < c->next_point_id ? totals[id] : 0;
    if (CurveFilter_compare(total, want, mode)) SetBit(out, p);
  }
  BitArray_mask_tail(out);
}

}  // namespace brim
