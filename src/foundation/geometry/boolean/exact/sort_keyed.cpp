// Stable sort of keyed records: comparison sorts below 256 records, above
// them a parallel LSD radix sort over the key's varying bits only; keys of
// more than 32 varying bits are bucketed by their top bits first instead.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/geometry/boolean/exact/gbx_sort.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/heap/heap.h"

namespace gbx {

namespace {

constexpr uint64_t kRadixFrom = 256;
constexpr uint64_t kInsertionUpTo = 32;
constexpr uint64_t kPartMin = 8192;
constexpr uint64_t kMaxParts = 64;
constexpr int kDigitBits = 11;
// Keys of more than 32 varying bits are split first by up to 12 of their
// top varying bits, aiming at buckets of kBucketAim records; each bucket
// then takes a pass by up to kBucketDigitBits of its own top varying bits
// and an insertion sort.
constexpr int kWideDigitBits = 12;
constexpr uint64_t kBucketAim = 256;
constexpr int kBucketDigitBits = 12;
constexpr uint64_t kPackGrain = 16384;

void insertion_sort(KeyedRecord* r, uint64_t n) {
  for (uint64_t i = 1; i < n; ++i) {
    const KeyedRecord x = r[i];
    uint64_t j = i;
    for (; j > 0 && r[j - 1].key > x.key; --j) r[j] = r[j - 1];
    r[j] = x;
  }
}

// Stable merge sort of r[0, n) with tmp of n records, for n below 256.
void merge_sort(KeyedRecord* r, KeyedRecord* tmp, uint64_t n) {
  if (n <= kInsertionUpTo) {
    insertion_sort(r, n);
    return;
  }
  const uint64_t half = n / 2;
  merge_sort(r, tmp, half);
  merge_sort(r + half, tmp, n - half);
  if (r[half - 1].key <= r[half].key) return;
  std::memcpy(tmp, r, half * sizeof(KeyedRecord));
  uint64_t i = 0, j = half, k = 0;
  while (i < half && j < n) r[k++] = r[j].key < tmp[i].key ? r[j++] : tmp[i++];
  while (i < half) r[k++] = tmp[i++];
}

// The bits of a key under a mask, packed low in the mask's order: one shift
// and mask per run of consecutive mask bits. The keys' varying bits come in
// a few runs (vertex and edge ids packed side by side), and the bit-extract
// instruction is microcoded, dozens of cycles, on some processors the
// engine runs on.
struct BitRuns {
  struct Run {
    uint64_t mask;
    uint8_t shift, at;
  };
  Run runs[64];
  int count = 0;
  explicit BitRuns(uint64_t m) {
    int at = 0;
    while (m) {
      const int start = __builtin_ctzll(m);
      const uint64_t shifted = m >> start;
      const int length = shifted == ~uint64_t{0} ? 64 : __builtin_ctzll(~shifted);
      const uint64_t low = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
      runs[count++] = {low, static_cast<uint8_t>(start), static_cast<uint8_t>(at)};
      at += length;
      m &= length == 64 ? 0 : ~(low << start);
    }
  }
  uint32_t gather(uint64_t key) const {
    uint64_t r = 0;
    for (int i = 0; i < count; ++i) r |= ((key >> runs[i].shift) & runs[i].mask) << runs[i].at;
    return static_cast<uint32_t>(r);
  }
};

// Stable sort of the s records at src into dst, on the calling thread;
// src is scratch. One stable pass by the bucket's top varying bits, about
// one digit value per record, leaves the records nearly sorted: then one
// insertion sort finishes them. A bucket's radix passes over all its
// varying bits cost a full histogram each, and a merge sort's compares
// mispredict. A digit value shared by many records sorts on its own.
void sort_bucket(KeyedRecord* src, KeyedRecord* dst, uint64_t s) {
  if (s <= kInsertionUpTo) {
    std::memcpy(dst, src, s * sizeof(KeyedRecord));
    insertion_sort(dst, s);
    return;
  }
  uint64_t any = 0, all = ~uint64_t{0};
  for (uint64_t i = 0; i < s; ++i) {
    any |= src[i].key;
    all &= src[i].key;
  }
  uint64_t rest = any ^ all;
  if (rest == 0) {
    std::memcpy(dst, src, s * sizeof(KeyedRecord));
    return;
  }
  const int wanted = std::min(kBucketDigitBits, 64 - __builtin_clzll(s));
  const int bits = std::min(wanted, __builtin_popcountll(rest));
  uint64_t mask = 0;
  for (int b = 0; b < bits; ++b) {
    const uint64_t high = uint64_t{1} << (63 - __builtin_clzll(rest));
    mask |= high;
    rest &= ~high;
  }
  const uint32_t buckets = 1u << bits;
  const BitRuns digit(mask);
  uint32_t count[uint64_t{1} << kBucketDigitBits];
  std::fill(count, count + buckets, 0u);
  for (uint64_t i = 0; i < s; ++i) ++count[digit.gather(src[i].key)];
  uint32_t total = 0, most = 0;
  for (uint32_t d = 0; d < buckets; ++d) {
    const uint32_t c = count[d];
    most = std::max(most, c);
    count[d] = total;
    total += c;
  }
  for (uint64_t i = 0; i < s; ++i) dst[count[digit.gather(src[i].key)]++] = src[i];
  if (most <= kInsertionUpTo) {
    // Records of different digits are in order already: each insertion
    // moves a record past at most the others of its digit.
    insertion_sort(dst, s);
    return;
  }
  // After the moves each cursor stands at its digit's end.
  for (uint32_t d = 0; d < buckets; ++d) {
    const uint64_t begin = d == 0 ? 0 : count[d - 1], len = count[d] - begin;
    if (len <= kInsertionUpTo) {
      insertion_sort(dst + begin, len);
    } else {
      std::memcpy(src + begin, dst + begin, len * sizeof(KeyedRecord));
      sort_bucket(src + begin, dst + begin, len);
    }
  }
}

// Owns one block of the engine heap; throws when it cannot be had.
struct HeapBlock {
  void* p;
  HeapBlock(uint64_t count, size_t size, bool zero)
      : p(zero ? brim::Heap_calloc_array(count, size) : brim::Heap_alloc_array(count, size)) {
    if (!p) throw std::bad_alloc();
    if (!zero) prefer_large_pages(p, count * size);
  }
  ~HeapBlock() { brim::Heap_free(p); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
};

// The radix passes over a fixed split into parts. Each pass moves every
// record from src to dst, stable: per-part histograms, offsets by bucket then
// part, and each part moves its records in order.
class RadixPasses {
 public:
  RadixPasses(uint64_t n, uint64_t parts, KeyedRecord* a, KeyedRecord* b, uint64_t* counts)
      : n_(n), parts_(parts), per_((n + parts - 1) / parts), src_(a), dst_(b), counts_(counts) {}

  template <class Digit>
  void pass(uint32_t buckets, Digit digit) {
    auto each_part = [&](auto&& fn) {
      if (parts_ == 1) {
        fn(uint64_t{0});
        return;
      }
      parallel_range(parts_, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t j = lo; j < hi; ++j) fn(j);
      });
    };
    each_part([&](uint64_t j) {
      uint64_t* row = counts_ + j * buckets;
      std::fill(row, row + buckets, uint64_t{0});
      const uint64_t end = std::min(n_, (j + 1) * per_);
      for (uint64_t i = j * per_; i < end; ++i) ++row[digit(src_[i])];
    });
    uint64_t total = 0;
    for (uint32_t d = 0; d < buckets; ++d)
      for (uint64_t j = 0; j < parts_; ++j) {
        uint64_t& c = counts_[j * buckets + d];
        const uint64_t k = c;
        c = total;
        total += k;
      }
    each_part([&](uint64_t j) {
      uint64_t* row = counts_ + j * buckets;
      const uint64_t end = std::min(n_, (j + 1) * per_);
      for (uint64_t i = j * per_; i < end; ++i) dst_[row[digit(src_[i])]++] = src_[i];
    });
    std::swap(src_, dst_);
  }

  KeyedRecord* result() const { return src_; }

 private:
  uint64_t n_, parts_, per_;
  KeyedRecord* src_;
  KeyedRecord* dst_;
  uint64_t* counts_;
};

}  // namespace

void sort_keyed(HeapVector<KeyedRecord>& records) {
  const uint64_t n = records.size();
  if (n < 2) return;
  KeyedRecord* data = records.data();
  if (n < kRadixFrom) {
    KeyedRecord tmp[kRadixFrom];
    merge_sort(data, tmp, n);
    return;
  }

  uint64_t any = 0, all = ~uint64_t{0};
  for (uint64_t i = 0; i < n; ++i) {
    any |= data[i].key;
    all &= data[i].key;
  }
  const uint64_t varying = any ^ all;
  if (varying == 0) return;

  // The parts depend on the thread count, but every pass is stable, so the
  // order does not.
  uint64_t parts = std::min<uint64_t>({kMaxParts, 2 * (uint64_t{brim::Parallel_thread_count()} + 1), n / kPartMin});
  if (parts < 2) parts = 1;
  HeapBlock other(n, sizeof(KeyedRecord), false);
  HeapBlock counts(parts * (uint64_t{1} << kWideDigitBits), sizeof(uint64_t), false);
  RadixPasses passes(n, parts, data, static_cast<KeyedRecord*>(other.p), static_cast<uint64_t*>(counts.p));

  const int m = __builtin_popcountll(varying);
  if (m > 32) {
    // Wide keys: one stable pass by the top varying bits splits the records
    // into buckets of a few hundred, then each bucket is sorted on its own
    // by the bits that vary inside it, in cache. The records end in data.
    int top_bits = 1;
    while (top_bits < kWideDigitBits && (n >> (top_bits + 1)) >= kBucketAim) ++top_bits;
    uint64_t top = 0, rest = varying;
    for (int b = 0; b < top_bits; ++b) {
      const uint64_t high = uint64_t{1} << (63 - __builtin_clzll(rest));
      top |= high;
      rest &= ~high;
    }
    const uint32_t buckets = 1u << top_bits;
    const BitRuns top_digit(top);
    passes.pass(buckets, [&top_digit](const KeyedRecord& r) { return top_digit.gather(r.key); });
    // After the pass the last part's cursors stand at the buckets' ends.
    const uint64_t* ends = static_cast<const uint64_t*>(counts.p) + (parts - 1) * buckets;
    KeyedRecord* from = passes.result();
    auto each_bucket = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t d = lo; d < hi; ++d) {
        const uint64_t begin = d == 0 ? 0 : ends[d - 1];
        sort_bucket(from + begin, data + begin, ends[d] - begin);
      }
    };
    if (parts > 1)
      parallel_range(buckets, 64, each_bucket);
    else
      each_bucket(0, 0, buckets);
    return;
  } else {
    // Gather the varying bits, run by run, lowest first, into scratch.
    struct Run {
      int start, length, at;
    };
    Run runs[32];
    int run_count = 0, packed_bits = 0;
    for (int s = 0; s < 64;) {
      if (!((varying >> s) & 1)) {
        ++s;
        continue;
      }
      int e = s;
      while (e < 64 && ((varying >> e) & 1)) ++e;
      runs[run_count++] = {s, e - s, packed_bits};
      packed_bits += e - s;
      s = e;
    }
    auto pack = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint64_t key = data[i].key;
        uint32_t packed = 0;
        for (int r = 0; r < run_count; ++r) {
          const uint64_t mask = runs[r].length == 64 ? ~uint64_t{0} : (uint64_t{1} << runs[r].length) - 1;
          packed |= static_cast<uint32_t>(((key >> runs[r].start) & mask) << runs[r].at);
        }
        data[i].scratch = packed;
      }
    };
    if (n >= kPackGrain + 1) parallel_range(n, kPackGrain, pack);
    else pack(0, 0, n);
    const int q = (m + kDigitBits - 1) / kDigitBits;
    const int w = (m + q - 1) / q;
    for (int k = 0; k < q; ++k) {
      const int from = k * w;
      const int width = std::min(w, m - from);
      const uint32_t mask = (1u << width) - 1;
      passes.pass(1u << width, [from, mask](const KeyedRecord& r) { return (r.scratch >> from) & mask; });
    }
  }
  if (passes.result() != data) brim::Parallel_memcpy(data, passes.result(), n * sizeof(KeyedRecord));
}

}  // namespace gbx
