// Walker's alias table in Vose's form: constant-time draws with probability
// proportional to a weight per item.
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint64_t kAliasChunk = 16384;

// Scales u1 to a column below n. NaN and negative products land in column 0. Products too big for
// a uint64_t skip the cast, which would be undefined, and take the last column. Rounding can also
// lift the product to n itself, hence the final clamp; n must not be 0.
uint64_t Column(uint64_t n, float u1) {
  const float f = static_cast<float>(n) * u1;
  if (!(f >= 0.0f)) return 0;
  const uint64_t column = f < 1.8446744e19f ? static_cast<uint64_t>(f) : n;
  return column < n ? column : n - 1;
}

}  // namespace

// Scales the weights so that their mean is 1, then pairs items below 1 with items at or above 1
// until each column holds exactly one unit. With weights {1, 3} and total 4 the scaled values are
// 0.5 and 1.5; column 0 keeps 0.5 and aliases item 1, which drops to 1.0. Item 0 is then drawn
// with chance 1/2 * 0.5 = 0.25.
int AliasTable_build(const float* weights, uint64_t n, double total, FloatArray* probabilities,
                     IntArray* aliases) {
  if (!weights || !probabilities || !aliases || n == 0 || !(total > 0.0)) return 0;
  // Item indices are held in 32 bits in both work lists.
  if (n > 0xFFFFFFFFull) return 0;
  if (!PodArray_resize(AsPod(probabilities), n) || !PodArray_resize(AsPod(aliases), n)) return 0;
  HeapScope scope;
  uint32_t* small = scope.alloc_array<uint32_t>(n);
  uint32_t* large = scope.alloc_array<uint32_t>(n);
  if (!small || !large) return 0;
  // The probabilities array holds the scaled weights until each item is
  // settled.
  float* scaled = probabilities->data;
  int32_t* alias = aliases->data;
  const double dn = static_cast<double>(n);

  // Scale and count the small items per chunk, then split both lists in
  // index order.
  uint64_t small_count = Parallel_count_scan_write(
      n, kAliasChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t below = 0;
        for (uint64_t i = lo; i < hi; ++i) {
          scaled[i] = static_cast<float>(static_cast<double>(weights[i]) * dn / total);
          alias[i] = static_cast<int32_t>(i);
          below += scaled[i] < 1.0f;
        }
        return below;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first_small) {
        uint64_t s = first_small;
        // The items before lo that are not small number lo - first_small, so one prefix count
        // places both lists.
        uint64_t l = lo - first_small;
        for (uint64_t i = lo; i < hi; ++i) {
          if (scaled[i] < 1.0f) {
            small[s++] = static_cast<uint32_t>(i);
          } else {
            large[l++] = static_cast<uint32_t>(i);  // NaN included
          }
        }
      });
  uint64_t large_count = n - small_count;

  while (small_count > 0 && large_count > 0) {
    const uint32_t s = small[--small_count];
    const uint32_t l = large[--large_count];
    const float ss = scaled[s];
    scaled[s] = ss < 0.0f ? 0.0f : (ss > 1.0f ? 1.0f : ss);
    alias[s] = static_cast<int32_t>(l);
    // The large item gives up 1 - ss to fill the small item's column, and is then filed again by
    // what it has left.
    scaled[l] = (ss - 1.0f) + scaled[l];
    if (scaled[l] < 1.0f) {
      small[small_count++] = l;
    } else {
      large[large_count++] = l;
    }
  }
  // One list has run dry. What remains in the other should be 1 apart from rounding, so these
  // columns keep their own item outright.
  while (large_count > 0) {
    const uint32_t l = large[--large_count];
    scaled[l] = 1.0f;
    alias[l] = static_cast<int32_t>(l);
  }
  while (small_count > 0) {
    const uint32_t s = small[--small_count];
    scaled[s] = 1.0f;
    alias[s] = static_cast<int32_t>(s);
  }
  return 1;
}

uint32_t AliasTable_draw(const FloatArray* probabilities, const IntArray* aliases, uint64_t n, float u1, float u2) {
  if (n == 0) return 0;
  const uint64_t column = Column(n, u1);
  // Without tables of matching size the draw falls back to a uniform pick of the column.
  if (!probabilities || !aliases || !probabilities->data || !aliases->data || probabilities->count != n ||
      aliases->count != n) {
    return static_cast<uint32_t>(column);
  }
  // The strict compare means a probability of 0 is never kept, even at u2 = 0, while 1 is kept for
  // any u2 below 1.
  return probabilities->data[column] > u2 ? static_cast<uint32_t>(column)
                                          : static_cast<uint32_t>(aliases->data[column]);
}

}  // namespace brim
