// The chunk protocol's pieces: the cancellation exception, how the chunked
// forms cut their range, and the two integer scans.
#include "foundation/geometry/boolean/parallel/parallel.h"

namespace brim_parallel {

const char* operation_cancelled::what() const noexcept { return "operation cancelled"; }

uint64_t chunk_count_for(uint64_t n, uint64_t grain, uint32_t threads) {
  if (n == 0) return 0;
  const uint64_t cap = 4 * uint64_t{std::max<uint32_t>(threads, 1)};
  const uint64_t c = std::max<uint64_t>(std::min(ceil_div(n, grain), cap), 1);
  // c chunks of ceil(n / c) items may cover n in fewer chunks: (9, 2) on one
  // thread asks for 4 chunks of 3, and 3 of them already hold all 9.
  return ceil_div(n, ceil_div(n, c));
}

uint64_t chunk_count(uint64_t n, uint64_t grain) { return chunk_count_for(n, grain, brim::Parallel_thread_count()); }

namespace {

// Running sums wrap like the 32-bit integers they are.
struct InclusiveSum {
  const int* in;
  int* out;
  uint32_t run;

  // The loops run on a local copy of the sum: the arrays may alias the
  // member, which would otherwise go through memory on every item.
  InclusiveSum fresh() const { return {in, out, 0}; }
  void pre_pass(uint64_t lo, uint64_t hi) {
    uint32_t r = run;
    for (uint64_t i = lo; i < hi; ++i) r += static_cast<uint32_t>(in[i]);
    run = r;
  }
  void final_pass(uint64_t lo, uint64_t hi) {
    uint32_t r = run;
    for (uint64_t i = lo; i < hi; ++i) {
      r += static_cast<uint32_t>(in[i]);
      out[i] = static_cast<int>(r);
    }
    run = r;
  }
  void absorb(const InclusiveSum& b) { run += b.run; }
};

struct ExclusiveSum {
  uint64_t* values;
  uint64_t run;

  ExclusiveSum fresh() const { return {values, 0}; }
  void pre_pass(uint64_t lo, uint64_t hi) {
    uint64_t r = run;
    for (uint64_t i = lo; i < hi; ++i) r += values[i];
    run = r;
  }
  void final_pass(uint64_t lo, uint64_t hi) {
    uint64_t r = run;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t v = values[i];
      values[i] = r;
      r += v;
    }
    run = r;
  }
  void absorb(const ExclusiveSum& b) { run += b.run; }
};

}  // namespace

int inclusive_scan(IndexRange range, int init, const int* in, int* out) {
  InclusiveSum body{in, out, static_cast<uint32_t>(init)};
  scan(range, body);
  return static_cast<int>(body.run);
}

uint64_t exclusive_scan(uint64_t* first, uint64_t* last) {
  ExclusiveSum body{first, 0};
  scan(IndexRange{0, static_cast<uint64_t>(last - first), kInlineItems}, body);
  return body.run;
}

}  // namespace brim_parallel
