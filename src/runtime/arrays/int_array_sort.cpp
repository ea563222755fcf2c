// Unsigned sorting and de-duplication of integers: a comparison sort for
// short arrays, an LSD radix sort over the four bytes for longer ones.
#include <algorithm>
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr uint64_t kRadixMin = 256;

inline uint32_t* Unsigned(int32_t* p) { return reinterpret_cast<uint32_t*>(p); }
inline const uint32_t* Unsigned(const int32_t* p) { return reinterpret_cast<const uint32_t*>(p); }

void RadixSort(uint32_t* data, uint32_t* scratch, uint64_t n) {
  uint64_t hist[4][256] = {};
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = data[i];
    ++hist[0][v & 0xFF];
    ++hist[1][(v >> 8) & 0xFF];
    ++hist[2][(v >> 16) & 0xFF];
    ++hist[3][v >> 24];
  }
  uint32_t* src = data;
  uint32_t* dst = scratch;
  for (int pass = 0; pass < 4; ++pass) {
    const int shift = 8 * pass;
    uint64_t* h = hist[pass];
    // Every element shares this byte: the pass would not move anything.
    if (h[(src[0] >> shift) & 0xFF] == n) continue;
    uint64_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const uint64_t c = h[b];
      h[b] = sum;
      sum += c;
    }
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = src[i];
      dst[h[(v >> shift) & 0xFF]++] = v;
    }
    std::swap(src, dst);
  }
  if (src != data) std::memcpy(data, src, n * sizeof(uint32_t));
}

// Keeps the first of each run of equal elements.
void DropRepeats(IntArray* a) {
  if (a->count < 2) return;
  int32_t* d = a->data;
  uint64_t w = 1;
  for (uint64_t i = 1; i < a->count; ++i)
    if (d[i] != d[w - 1]) d[w++] = d[i];
  a->count = w;
}

// 1 when every element equals the first; *ascending tells whether the
// elements are already in non-decreasing unsigned order.
bool AllEqual(const IntArray* a, bool* ascending) {
  const uint32_t* d = Unsigned(a->data);
  bool equal = true, sorted = true;
  for (uint64_t i = 1; i < a->count; ++i) {
    equal &= d[i] == d[0];
    sorted &= d[i - 1] <= d[i];
  }
  *ascending = sorted;
  return equal;
}
}  // namespace

void IntArray_sort(IntArray* a) {
  const uint64_t n = a->count;
  if (n < 2) return;
  uint32_t* d = Unsigned(a->data);
  if (n < kRadixMin) {
    std::sort(d, d + n);
    return;
  }
  auto* scratch = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  if (!scratch) {
    // Without scratch the array is still sorted, in place.
    std::sort(d, d + n);
    return;
  }
  RadixSort(d, scratch, n);
  Heap_free(scratch);
}

void IntArray_sort_unique(IntArray* a) {
  if (a->count < 2) return;
  bool ascending = false;
  if (AllEqual(a, &ascending)) {
    a->count = 1;
    return;
  }
  if (!ascending) IntArray_sort(a);
  DropRepeats(a);
}

int IntArray_unique(const IntArray* a, IntArray* out) {
  if (a->count == 0) return PodArray_resize(AsPod(out), 0);
  bool ascending = false;
  if (AllEqual(a, &ascending)) {
    if (!PodArray_resize(AsPod(out), 1)) return 0;
    out->data[0] = a->data[0];
    return 1;
  }
  if (!PodArray_copy(AsPod(a), AsPod(out))) return 0;
  if (!ascending) IntArray_sort(out);
  DropRepeats(out);
  return 1;
}

}  // namespace brim
