// The weld's key sort before and after it moved onto the runtime's counting
// sort pass (Parallel_bucket_scan_write), on the keys a weld of 1M and 10M
// points sorts: a 27-bit cell key above a 32-bit point index (shift 32), and
// a 45-bit key sorted from bit 0 (shift 0).
//
// "Before" is the weld's earlier sort, kept here as the peer: per-part
// histograms over 2 x threads parts, taken from a buffer the caller holds.
// "After" is weld::Radix_sort. Both sort the same keys on one thread (every
// loop inline) and on the pool (all its threads); each iteration sorts a
// fresh copy, and only the sort is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/weld/weld_radix.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;
constexpr uint64_t kBlock = 16384;
constexpr uint64_t kSerialBelow = 32768;

// The earlier weld sort, as it stood.
int Before_sort(weld::RadixKeys* k, uint32_t shift, uint32_t bits, std::vector<uint64_t>& hist_buffer) {
  const uint64_t n = k->count;
  if (n < 2 || bits == 0) return 1;
  uint64_t parts = 1;
  if (n >= kSerialBelow) parts = std::min<uint64_t>(2 * uint64_t{Parallel_thread_count()}, (n + kBlock - 1) / kBlock);
  const uint64_t per = (n + parts - 1) / parts;
  parts = (n + per - 1) / per;
  hist_buffer.resize(parts * kBuckets);
  uint64_t* hist = hist_buffer.data();
  for (uint32_t low = shift; low < shift + bits; low += kDigitBits) {
    const uint32_t width = std::min(kDigitBits, shift + bits - low);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    const uint64_t* keys = k->keys;
    auto each_part = [&](auto&& body) {
      if (parts == 1) {
        body(0);
        return;
      }
      Parallel_for(0, parts, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t p = lo; p < hi; ++p) body(p);
      });
    };
    each_part([&](uint64_t p) {
      uint64_t* h = hist + p * kBuckets;
      std::fill(h, h + kBuckets, 0);
      const uint64_t end = std::min(n, (p + 1) * per);
      for (uint64_t i = p * per; i < end; ++i) ++h[(keys[i] >> low) & mask];
    });
    uint64_t total = 0;
    bool constant = false;
    for (uint32_t b = 0; b <= mask; ++b) {
      uint64_t in_bucket = 0;
      for (uint64_t p = 0; p < parts; ++p) {
        const uint64_t c = hist[p * kBuckets + b];
        hist[p * kBuckets + b] = total;
        total += c;
        in_bucket += c;
      }
      if (in_bucket == n) constant = true;
    }
    if (constant) continue;
    uint64_t* out_keys = k->spare_keys;
    uint32_t* out_index = k->spare_index;
    const uint32_t* index = k->index;
    each_part([&](uint64_t p) {
      uint64_t* h = hist + p * kBuckets;
      const uint64_t end = std::min(n, (p + 1) * per);
      for (uint64_t i = p * per; i < end; ++i) {
        const uint64_t at = h[(keys[i] >> low) & mask]++;
        out_keys[at] = keys[i];
        if (index) out_index[at] = index[i];
      }
    });
    std::swap(k->keys, k->spare_keys);
    std::swap(k->index, k->spare_index);
  }
  return 1;
}

struct KeySet {
  std::vector<uint64_t> keys;
  uint32_t shift, bits;
};

// Cell keys of 27 bits above the point index, or 45-bit keys at bit 0.
KeySet Make_keys(uint64_t n, bool index_in_low_half) {
  KeySet s;
  s.keys.resize(n);
  s.shift = index_in_low_half ? 32 : 0;
  s.bits = index_in_low_half ? 27 : 45;
  const uint64_t mask = (uint64_t{1} << s.bits) - 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t r = SplitMix64_at(0x5eed, i) & mask;
    s.keys[i] = index_in_low_half ? (r << 32 | i) : r;
  }
  return s;
}

const KeySet& Keys_of(uint64_t n, bool index_in_low_half) {
  static KeySet cache[4];
  KeySet& s = cache[(n == 1000000 ? 0 : 2) + (index_in_low_half ? 1 : 0)];
  if (s.keys.empty()) s = Make_keys(n, index_in_low_half);
  return s;
}

void Sort(benchmark::State& state, bool after, uint64_t n, bool index_in_low_half, bool inline_loops) {
  const KeySet& s = Keys_of(n, index_in_low_half);
  std::vector<uint64_t> keys(n), spare(n), hist;
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(keys.data(), s.keys.data(), n * sizeof(uint64_t));
    state.ResumeTiming();
    weld::RadixKeys k{keys.data(), spare.data(), nullptr, nullptr, n};
    const int ok = after ? weld::Radix_sort(&k, s.shift, s.bits) : Before_sort(&k, s.shift, s.bits, hist);
    if (!ok) std::abort();
    benchmark::DoNotOptimize(k.keys[n / 2]);
  }
  Parallel_set_serial(was);
  state.counters["keys"] = double(n);
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

}  // namespace

int main(int argc, char** argv) {
  struct Case {
    const char* name;
    uint64_t n;
    bool index_in_low_half;
  };
  std::vector<bench_ratio::Ratio> rows;
  for (const Case& c : {Case{"1M_cells", 1000000, true}, Case{"1M_keys45", 1000000, false},
                        Case{"10M_cells", 10000000, true}, Case{"10M_keys45", 10000000, false}}) {
    for (const bool inline_loops : {true, false}) {
      const std::string tail = std::string(c.name) + (inline_loops ? "_1thread" : "_pooled");
      for (const bool after : {false, true}) {
        benchmark::RegisterBenchmark((std::string("Sort/") + (after ? "after_" : "before_") + tail).c_str(), Sort,
                                     after, c.n, c.index_in_low_half, inline_loops)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      rows.push_back({tail + ": after vs before", "Sort/after_" + tail + "/real_time",
                      "Sort/before_" + tail + "/real_time", false});
    }
  }
  return bench_ratio::RatioMain(argc, argv, std::move(rows));
}
